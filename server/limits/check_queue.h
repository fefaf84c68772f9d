// The password checks ("LOG" and "REG") waiting for a hashing thread, and
// the order they run in. Without sockets or threads: the check runner
// (check_runner.h) owns the threads and asks this queue what to run next.
//
// Bounds: an address has at most `perAddress` checks in progress (waiting
// or running); at most `queued` wait in all. A check over a bound is not
// queued and its caller answers "busy, try again".
//
// Who goes first is decided by a score, lower first: the check's failures
// (recent failed logins of its address or its nick, whichever has more) plus
// its address's "busy" answers within the last 10 to 20 s. So addresses
// that fail, and addresses that keep asking while the queue is full, go
// after those that do neither: a flood from many fresh addresses marks
// itself at once, before any of its checks has run. When the queue is full
// a check with a lower score puts out the newest waiting check of those with
// the highest (which is answered "busy"), so they cannot keep others out.
//
// Order: a check may carry a time before which it may not start (the
// slow-down after failures, login_throttle.h). Of the checks that may start,
// the lowest score goes first; among equals the address served longest ago
// (round robin over addresses, not first come first served), and within one
// address the oldest check.
//
// Costs: each call is linear in the checks waiting, which the bound keeps
// small; one small entry per address answered "busy" within 20 s, or served
// lately. Loop thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/base/clock.h"

namespace pochta::server {

class CheckQueue {
  public:
    struct Settings {
        std::size_t perAddress = 2;
        std::size_t queued = 8;
    };
    struct Check {
        std::uint64_t id = 0;  // the connection's id: one check per connection at a time
        std::string address;
        std::size_t failures = 0;  // of its address or its nick, whichever has more
        TimePoint notBefore{};
    };
    struct Admission {
        bool queued = false;
        std::optional<std::uint64_t> evicted;  // a waiting check put out to make room
    };

    explicit CheckQueue(const Settings& settings) : settings_(settings) {}

    Admission add(Check check, TimePoint now);
    // Takes the next check that may start at `now`; it counts as running
    // until finished().
    std::optional<std::uint64_t> next(TimePoint now);
    void finished(std::uint64_t id);
    // Removes a waiting check (its connection is gone). False when it is
    // running or not there.
    bool drop(std::uint64_t id);
    // The earliest time a waiting check may start; none when none waits.
    std::optional<TimePoint> nextStart() const;

    std::size_t waiting() const { return waiting_.size(); }
    std::size_t running() const { return running_.size(); }

  private:
    struct Waiting {
        Check check;
        std::uint64_t seq = 0;
    };
    // "Busy" answers to one address in the current window and the one before.
    struct Refusals {
        TimePoint start{};
        std::size_t current = 0;
        std::size_t previous = 0;
    };

    std::size_t score(const Check& check, TimePoint now) const;
    void refuse(const std::string& address, TimePoint now);
    void release(const std::string& address);
    std::uint64_t lastServed(const std::string& address) const;

    Settings settings_;
    std::vector<Waiting> waiting_;
    std::unordered_map<std::uint64_t, std::string> running_;   // id -> address
    std::unordered_map<std::string, std::size_t> inProgress_;  // per address
    std::unordered_map<std::string, Refusals> refusals_;
    std::size_t refusalSweepAt_ = 1024;
    // The turn at which each address last had a check started. Addresses
    // with nothing in progress are swept now and then; a swept address is
    // simply served as if new.
    std::unordered_map<std::string, std::uint64_t> served_;
    std::uint64_t turn_ = 0;
    std::uint64_t seq_ = 0;
};

}  // namespace pochta::server
