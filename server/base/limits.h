// Every bound the server puts on what one peer, one address or one account
// may cost it, with its default. The command line (options.h) fills one
// Limits; the listener, the sessions, the password checks, the request
// handler and the log each read their part. The defaults are the server's
// own and are shown by --help; docs/operating.md says why each is what it is.
// A plain value; any thread.
#pragma once

#include <chrono>
#include <cstddef>

namespace pochta::server {

// The most --push-bytes-per-second allows (a gigabyte a second, more than a
// machine sends), which keeps the push budget's arithmetic exact.
inline constexpr std::size_t kMaxPushBytesPerSecond = 1'000'000'000;

struct Limits {
    // Connections. A peer address may hold `connectionsPerAddress` at once
    // (an office behind one NAT address shares it). Connections that are
    // not chat sessions yet (login links, and chat links before their "LUS")
    // are bounded apart: over `loginLinks` a new connection closes the oldest
    // login link older than `loginLinkGrace` of the prefix that holds the
    // most, or is refused when none is that old (connection_table.h).
    std::size_t connections = 10000;
    std::size_t connectionsPerAddress = 64;
    std::size_t loginLinks = 1000;
    std::chrono::milliseconds loginLinkGrace{30000};
    std::chrono::milliseconds loginIdle{15 * 60 * 1000};
    std::chrono::milliseconds chatIdle{30000};
    // Unsent bytes: each socket's kernel send buffer, and how long a reply
    // may wait for the peer to read before the connection is closed.
    std::size_t sendBufferBytes = 64 * 1024;
    std::chrono::milliseconds sendStall{10000};
    // What the room's pushes (the new "SCH" and "AUS" sent unasked) may send
    // in all, on top of the polls (push_budget.h): one "SCH" push a second
    // to a full room (about 4 KB to each of 19 500 sessions, 79 MB) with a
    // fifth to spare; "AUS", which grows with the room twice over, goes to
    // the polls above about 3 000 users (bench/RESULTS.md, "Live room").
    std::size_t pushBytesPerSecond = 96 * 1024 * 1024;

    // Password checks ("LOG" and "REG" hash on their own threads). At most
    // `checksPerAddress` from one address are in progress, at most
    // `checksQueued` wait in all; more are answered "busy, try again".
    std::size_t hashThreads = 1;
    // Threads (each with its own connection) that read a PostgreSQL store.
    std::size_t dbThreads = 2;
    std::size_t checksPerAddress = 2;
    std::size_t checksQueued = 8;
    // After `freeLoginFailures` failed logins of an address or a nick, its
    // next check waits `loginDelay`, doubling with every further failure up
    // to `loginDelayMax`. Failures are forgotten 15 minutes after the last.
    std::size_t freeLoginFailures = 3;
    std::chrono::milliseconds loginDelay{500};
    std::chrono::milliseconds loginDelayMax{16000};

    // Chat sessions. Refused "LUS" a minute per address and nick (over it
    // every "LUS" for that nick from there is refused), live chat sessions per account (a new
    // one closes the oldest), and the least time between two answered "SCH"
    // (and two answered "AUS") on one link.
    std::size_t refusedChatsPerAddress = 10;
    std::size_t chatSessionsPerAccount = 2;
    std::chrono::milliseconds pollInterval{1000};

    // Sign-ups: a minute per address, and for the whole server a rate a
    // minute with a burst.
    std::size_t signUpsPerAddress = 10;
    std::size_t signUpsPerMinute = 60;
    std::size_t signUpBurst = 30;

    // What chat sessions may write: lines a second per account (over all
    // its sessions) and per address, and profile edits a minute per account.
    std::size_t linesPerSecond = 5;
    std::size_t linesPerSecondPerAddress = 10;
    std::size_t profileEditsPerMinute = 10;

    // Log lines about one address's network (an IPv4 /24, an IPv6 /64) in
    // each 10 s, and about peers in all; the rest become summary lines.
    // 500 in all in 10 s at about 100 bytes a line is about 300 KiB a minute.
    std::size_t logLinesPerAddress = 60;
    std::size_t logLinesInAll = 500;
};

inline constexpr std::chrono::seconds kLogInterval{10};
inline constexpr std::chrono::minutes kFailureMemory{15};
// A login ticket (what lets a chat link's "LUS" in) is good this long, once,
// from the address it was issued to; at most kMaxTicketsPerKey unused ones
// are kept per nick and address.
inline constexpr std::chrono::minutes kTicketLifetime{2};
inline constexpr std::size_t kMaxTicketsPerKey = 8;

}  // namespace pochta::server
