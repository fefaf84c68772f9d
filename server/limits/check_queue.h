// The password checks ("LOG" and "REG") waiting for a hashing thread, and
// the order they run in. Without sockets or threads: the check runner
// (check_runner.h) owns the threads and asks this queue what to run next.
//
// Addresses count by addressKey() for the bound per address and by
// prefixKey() (an IPv4 /24, an IPv6 /64) for everything else here
// (address_prefix.h).
//
// Bounds, each answered "busy, try again" by the caller:
// - an address has at most `perAddress` checks in progress (waiting or
//   running);
// - a nick has at most one check in progress from prefixes that have failed
//   on it (guessers of a nick take turns, one at a time in all);
// - at most `queued` wait in all. When they are full, a newcomer from a
//   prefix that has checks waiting or failed recently is refused; any other
//   newcomer takes the place of the worst waiting check, if one is worse
//   than it (see below), and that one is answered "busy" instead. A check
//   from a prefix that logged its nick in lately (`knownPrefix`) is never
//   put out for one that is not, and puts out any that is not.
//
// Who is worse, and who goes first: a check's score is its failures (its
// prefix's on its nick plus its prefix's on any nick) plus its prefix's
// "busy" answers within the last 10 to 20 s; known prefixes go before all
// others, then the lower score. So prefixes that fail, and prefixes that keep
// asking while the queue is full, go after those that do neither. Of equal
// score, the prefix with more checks waiting is the worse (it is put out
// first), and the prefix served longest ago goes first (round robin over
// prefixes, not first come first served); within one prefix the oldest
// check goes first, and the newest is put out first.
//
// Order: a check may carry a time before which it may not start (the
// slow-down after failures, login_throttle.h); of the checks that may start,
// the order above.
//
// Costs: each call is linear in the checks waiting, which the bound keeps
// small; one small entry per prefix answered "busy" within 20 s or served
// lately, and per address, prefix and nick with a check in progress. Loop
// thread only.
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
    // What the login flow knows of a check.
    struct Terms {
        std::u16string nickKey;
        bool knownPrefix = false;        // its prefix logged this nick in lately
        std::size_t pairFailures = 0;    // its prefix's recent failures on this nick
        std::size_t prefixFailures = 0;  // its prefix's recent failures on any nick
        TimePoint notBefore{};
    };
    struct Check {
        std::uint64_t id = 0;  // the connection's id: one check per connection at a time
        std::string address;
        Terms terms;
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
    // A check in progress with the keys it counts under.
    struct Entry {
        Check check;
        std::string addressKey;
        std::string prefix;
        bool guessing = false;  // its prefix failed on its nick
        std::uint64_t seq = 0;
    };
    // "Busy" answers to one prefix in the current window and the one before.
    struct Refusals {
        TimePoint start{};
        std::size_t current = 0;
        std::size_t previous = 0;
    };

    std::size_t refused(const std::string& prefix, TimePoint now) const;
    std::size_t score(const Entry& entry, TimePoint now) const;
    std::size_t waitingFrom(const std::string& prefix) const;
    bool worse(const Entry& a, const Entry& b, TimePoint now) const;
    void refuse(const std::string& prefix, TimePoint now);
    void hold(const Entry& entry);
    void release(const Entry& entry);
    std::uint64_t lastServed(const std::string& prefix) const;

    Settings settings_;
    std::vector<Entry> waiting_;
    std::unordered_map<std::uint64_t, Entry> running_;
    std::unordered_map<std::string, std::size_t> inProgress_;   // per address key
    std::unordered_map<std::string, std::size_t> waitingFrom_;  // per prefix
    std::unordered_map<std::u16string, std::size_t> guessing_;  // per nick
    std::unordered_map<std::string, Refusals> refusals_;
    std::size_t refusalSweepAt_ = 1024;
    // The turn at which each prefix last had a check started. Prefixes with
    // nothing waiting are swept now and then; a swept prefix is simply served
    // as if new.
    std::unordered_map<std::string, std::uint64_t> served_;
    std::uint64_t turn_ = 0;
    std::uint64_t seq_ = 0;
};

}  // namespace pochta::server
