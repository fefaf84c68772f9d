/*
 * Tracks open connections, in total and per address key, and the connections still logging in,
 * grouped by prefix key with their opening time. open() refuses on the total bound first, then on
 * the per-address bound. When the login links are full, it names a connection to close instead of
 * refusing. joinedChat() and closed() take a connection out of the login count, and closed() also
 * releases its address.
 */
#include "server/limits/connection_table.h"

#include "server/base/address_prefix.h"

namespace pochta::server {

ConnectionTable::Admission ConnectionTable::open(std::uint64_t id, const std::string& address,
                                                 TimePoint now) {
    Admission admission;
    if (connections_ >= settings_.connections) {
        admission.verdict = Verdict::TooMany;
        return admission;
    }
    const std::string key = addressKey(address);
    const auto mine = addresses_.find(key);
    if (mine != addresses_.end() && mine->second >= settings_.perAddress) {
        admission.verdict = Verdict::TooManyFromAddress;
        return admission;
    }
    if (loginLinks_ >= settings_.loginLinks) {
        // The newcomer is still admitted when a link to close is named, so loginLinks_ passes the
        // bound until that connection leaves login.
        admission.close = linkToClose(now);
        if (!admission.close) {
            admission.verdict = Verdict::TooManyLoginLinks;
            return admission;
        }
    }
    ++addresses_[key];
    prefixes_[prefixKey(address)].emplace(id, now);
    ++connections_;
    ++loginLinks_;
    return admission;
}

std::optional<std::uint64_t> ConnectionTable::linkToClose(TimePoint now) const {
    const LoginLinks* most = nullptr;
    for (const auto& [_, links] : prefixes_) {
        // The most login links; of equals, the one holding the oldest.
        if (most == nullptr || links.size() > most->size() ||
            (links.size() == most->size() && links.begin()->first < most->begin()->first)) {
            most = &links;
        }
    }
    // The chosen prefix's first entry must have been open for at least grace; otherwise nothing is
    // closed and the newcomer is refused.
    if (most == nullptr || now - most->begin()->second < settings_.grace)
        return std::nullopt;
    return most->begin()->first;
}

void ConnectionTable::leaveLogin(std::uint64_t id, const std::string& address) {
    const auto it = prefixes_.find(prefixKey(address));
    // erase returns 0 for an id no longer in login, e.g. after joinedChat, so closed() after
    // joinedChat does not decrement twice.
    if (it == prefixes_.end() || it->second.erase(id) == 0)
        return;
    --loginLinks_;
    if (it->second.empty())
        prefixes_.erase(it);
}

void ConnectionTable::joinedChat(std::uint64_t id, const std::string& address) {
    leaveLogin(id, address);
}

void ConnectionTable::closed(std::uint64_t id, const std::string& address) {
    const auto it = addresses_.find(addressKey(address));
    // An address that was never counted returns here without touching the login links.
    if (it == addresses_.end())
        return;
    leaveLogin(id, address);
    --connections_;
    if (--it->second == 0)
        addresses_.erase(it);
}

std::size_t ConnectionTable::from(const std::string& address) const {
    const auto it = addresses_.find(addressKey(address));
    return it == addresses_.end() ? 0 : it->second;
}

}  // namespace pochta::server
