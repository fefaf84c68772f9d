// What the server knows about one connection, apart from its socket: the
// peer address, and once a valid "LUS" has made it a chat session, whose
// session it is. The session (session.h) owns one and hands it to the
// request handler with every request; tests make their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "server/base/clock.h"

namespace pochta::server {

struct Client {
    // What ends the connection: the session (session.h); a test's own.
    class Ender {
      public:
        virtual void end(std::string_view reason) = 0;

      protected:
        ~Ender() = default;
    };

    std::uint64_t id = 0;
    std::string address;  // the peer's IP address as text, without the port
    bool spoke = false;   // a request has come on this connection ("LUS" must be the first)
    bool chat = false;    // a chat session (after a valid "LUS"), else a login link
    // Encrypted: TLS to this server, or to the balancer that relays it (its
    // PROXY header says so).
    bool tls = false;
    // Its place in the room (room.h) while it is there (kept here so that
    // leaving finds it at once); kNoMember else.
    static constexpr std::uint32_t kNoMember = UINT32_MAX;
    std::uint32_t member = kNoMember;
    std::u16string nick;  // the account's nick as signed up; set with `chat`
    std::u16string nickKey;
    // Ends the connection, for the operator's ban, deletion and kick; set by
    // the session, none where a test makes its own Client. A pointer, not a
    // std::function: a room holds one Client per user.
    Ender* end = nullptr;
    // When the last "SCH" and "AUS" were answered (none yet: the epoch).
    TimePoint lastChatLines{};
    TimePoint lastActiveUsers{};
    TimePoint joined{};  // when it became a chat session
};

}  // namespace pochta::server
