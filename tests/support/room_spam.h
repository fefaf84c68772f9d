// The room under spam, over real TCP, for the server's attack test
// (tests/server/tcp_attack_room_test.cpp) and bench/server_attack, which
// measures it with 2, 6 and 10 spammers. Spam accounts, two on each of their
// source addresses, each send lines faster than the server's line limit
// takes them (so they say lines at their limit), a good user says lines at a
// human pace, and a second user polls "SCH" every 5 s as the client does:
// which of the good user's lines did the poller see? One thread, sleeping
// between its sends (it burns no CPU); every link ends with it.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace pochta::server::testing {

struct RoomSpam {
    int spammers = 10;
    std::vector<std::string> spamSources;  // one per two spammers
    std::string goodSource;
    std::string readerSource;
    int goodLines = 20;
    std::chrono::milliseconds goodEvery{1500};
    std::chrono::milliseconds pollEvery{5000};
    // Sends per spammer per second: above the server's 5, so its limit paces them.
    int spamPerSecond = 8;
};

struct RoomSpamSeen {
    int said = 0;              // good lines said
    int seen = 0;              // of them, in some "SCH" reply the poller got
    int polls = 0;             // "SCH" replies the poller got
    std::size_t spamSent = 0;  // lines the spammers sent (the server took fewer)
    std::string lastReply;     // for a failure's message
};

// Signs every account up on the server at `address` (a fresh one: the nicks
// are spam0.., good, reader), opens their chat links and runs the room until
// the poller has polled once more after the last good line. Throws
// std::runtime_error when a sign-up, a login or a poll fails.
RoomSpamSeen runRoomSpam(const std::string& address, const RoomSpam& spam);

}  // namespace pochta::server::testing
