/*
 * Keeps the members in a vector in join order, with holes where sessions left, plus a count of
 * sessions per nick key. join() appends, and when the account is over its bound it removes that
 * account's earliest members from the front. leave() turns a member's place into a hole. Both then
 * compact the vector and relist the account, so that its earliest remaining member is the listed
 * one. A Client's `member` field is its index into the vector, or kNoMember.
 */
#include "server/room/room.h"

#include <algorithm>

#include "protocol/cp1251.h"
#include "protocol/facts.h"
#include "protocol/message.h"

namespace pochta::server {

std::vector<std::uint64_t> Room::join(Client& client) {
    // A new key starts at zero through operator[], so the new member is listed only when its
    // account has no other session in the room.
    std::uint32_t& sessions = accountSessions_[client.nickKey];
    // The index is taken before push_back, so it equals the place the member gets.
    client.member = static_cast<std::uint32_t>(members_.size());
    members_.push_back({&client, encodeCp1251(client.nick), sessions == 0});
    ++sessions;
    std::vector<std::uint64_t> oldest;
    if (sessions <= sessionsPerAccount_)
        return oldest;
    // The scan starts at the front, so the oldest go first, and it stops once the count is back at
    // the bound. Example: with a bound of 2, sessions A1 and A2 present and A3 joining, the count
    // is 3, A1 is removed and the count drops to 2.
    for (std::size_t place = 0; sessions > sessionsPerAccount_; ++place) {
        const Client* member = members_[place].client;
        if (member != nullptr && member->nickKey == client.nickKey) {
            oldest.push_back(member->id);
            // remove() leaves a hole rather than erasing, so `place` keeps pointing at the right
            // members during the scan.
            remove(place);
            --sessions;
        }
    }
    compact();
    // The listed member may have been removed, so the earliest one left must be marked again.
    relist(client.nickKey);
    return oldest;
}

bool Room::leave(Client& client) {
    if (client.member == Client::kNoMember)
        return false;
    // This is read before remove() clears it.
    const bool listed = members_[client.member].listed;
    remove(client.member);
    compact();
    // The account's last session erases its count. Otherwise a listed leaver hands the listing to
    // the next earliest session.
    const auto count = accountSessions_.find(client.nickKey);
    if (count != accountSessions_.end() && --count->second == 0)
        accountSessions_.erase(count);
    else if (listed)
        relist(client.nickKey);
    return true;
}

std::string Room::activeUsersBytes() const {
    std::string bytes = encodeCp1251(code::AUS);
    // Sizes are summed first, one nick plus one separator per listed member, so the appends never
    // reallocate.
    std::size_t size = bytes.size();
    for (const Member& m : members_)
        size += m.listed ? m.wireNick.size() + 1 : 0;
    bytes.reserve(size);
    for (const Member& m : members_) {
        if (m.listed) {
            bytes += m.wireNick;
            bytes += static_cast<char>(kFieldSeparator);
        }
    }
    return bytes;
}

Client* Room::find(std::uint64_t id) const {
    // This is a linear scan that skips holes.
    const auto it = std::find_if(members_.begin(), members_.end(), [&](const Member& m) {
        return m.client != nullptr && m.client->id == id;
    });
    return it == members_.end() ? nullptr : it->client;
}

// The earliest session of the account is the one "AUS" lists.
void Room::relist(std::u16string_view nickKey) {
    bool first = true;
    for (Member& m : members_) {
        if (m.client != nullptr && m.client->nickKey == nickKey) {
            m.listed = first;
            first = false;
        }
    }
}

// Setting the client's place to kNoMember makes a later leave() of it return false. The swap frees
// the nick's memory.
void Room::remove(std::size_t place) {
    Member& m = members_[place];
    m.client->member = Client::kNoMember;
    m.client = nullptr;
    m.listed = false;
    std::string().swap(m.wireNick);
    ++holes_;
}

void Room::compact() {
    // Example: with 10 places, 5 holes return early and 6 holes compact. After erasing, every
    // client's index is renumbered.
    if (holes_ * 2 <= members_.size())
        return;
    std::erase_if(members_, [](const Member& m) { return m.client == nullptr; });
    holes_ = 0;
    for (std::size_t place = 0; place < members_.size(); ++place)
        members_[place].client->member = static_cast<std::uint32_t>(place);
}

}  // namespace pochta::server
