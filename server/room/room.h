// The chat sessions of this server in join order: who "AUS" lists, and how
// many sessions each account holds. The request handler keeps one and tells
// it when a session joins or leaves; the operator's commands read it. No
// socket and no store: a member is the session's Client.
//
// "AUS" lists each account once, at the place of its earliest session: that
// one is `listed`. A member's nick is kept as it goes on the wire (code page
// 1251), so that the reply is made by joining bytes, one pass over the room.
// An account has at most `sessionsPerAccount` sessions: a join beyond that
// takes the account's oldest off the room, for the caller to close.
//
// A session that leaves leaves a hole in its place, so that a room emptying
// at once (a network outage, a restart of a proxy) costs one pass per leave,
// not a shift of the whole list; the holes go once they are half the list,
// and the places are numbered anew (Client::member). Loop thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/room/client.h"

namespace pochta::server {

class Room {
  public:
    explicit Room(std::size_t sessionsPerAccount) : sessionsPerAccount_(sessionsPerAccount) {}

    // `client` (a chat session with its nick and key set) joins at the end.
    // Returns the ids of its account's oldest sessions beyond the bound,
    // already taken off the room, oldest first.
    std::vector<std::uint64_t> join(Client& client);
    // `client` leaves; false when it was not in the room (never joined, or
    // taken off by a newer session of its account).
    bool leave(Client& client);

    // The "AUS" reply's bytes: the code, then each listed nick and "~".
    std::string activeUsersBytes() const;
    // The member with that connection id, or none.
    Client* find(std::uint64_t id) const;
    // Calls f(Client&) for each member in join order.
    template <typename F>
    void forEach(F f) const {
        for (const Member& m : members_) {
            if (m.client != nullptr)
                f(*m.client);
        }
    }
    std::size_t size() const { return members_.size() - holes_; }

  private:
    struct Member {
        Client* client;        // valid while a member; none: a hole
        std::string wireNick;  // the nick in code page 1251
        bool listed;
    };
    void relist(std::u16string_view nickKey);
    void remove(std::size_t place);
    void compact();

    std::size_t sessionsPerAccount_;
    std::vector<Member> members_;  // in join order, and holes
    std::size_t holes_ = 0;
    std::unordered_map<std::u16string, std::uint32_t> accountSessions_;  // members by nick key
};

}  // namespace pochta::server
