#include "server/limits/connection_table.h"

namespace pochta::server {

ConnectionTable::Admission ConnectionTable::open(std::uint64_t id, const std::string& address) {
    Admission admission;
    if (connections_ >= settings_.connections) {
        admission.verdict = Verdict::TooMany;
        return admission;
    }
    if (from(address) >= settings_.perAddress) {
        admission.verdict = Verdict::TooManyFromAddress;
        return admission;
    }
    if (loginLinks_ >= settings_.loginLinks) {
        const Address* most = nullptr;
        for (const auto& [_, a] : addresses_) {
            if (a.loginLinks.empty())
                continue;
            // The most login links; of equals, the one holding the oldest.
            if (most == nullptr || a.loginLinks.size() > most->loginLinks.size() ||
                (a.loginLinks.size() == most->loginLinks.size() &&
                 *a.loginLinks.begin() < *most->loginLinks.begin())) {
                most = &a;
            }
        }
        if (most != nullptr)
            admission.close = *most->loginLinks.begin();
    }
    Address& mine = addresses_[address];
    ++mine.connections;
    mine.loginLinks.insert(id);
    ++connections_;
    ++loginLinks_;
    return admission;
}

void ConnectionTable::joinedChat(std::uint64_t id, const std::string& address) {
    const auto it = addresses_.find(address);
    if (it != addresses_.end() && it->second.loginLinks.erase(id) > 0)
        --loginLinks_;
}

void ConnectionTable::closed(std::uint64_t id, const std::string& address) {
    const auto it = addresses_.find(address);
    if (it == addresses_.end())
        return;
    if (it->second.loginLinks.erase(id) > 0)
        --loginLinks_;
    --connections_;
    if (--it->second.connections == 0)
        addresses_.erase(it);
}

std::size_t ConnectionTable::from(const std::string& address) const {
    const auto it = addresses_.find(address);
    return it == addresses_.end() ? 0 : it->second.connections;
}

}  // namespace pochta::server
