// The slow-down after failed logins, per peer address and per nick key. A
// key may fail `freeFailures` times at no cost; then its next password check
// waits `delay`, twice that after one more failure, and so on up to
// `delayMax`. A nick that has no account counts like one that has, so the
// slow-down tells nobody which nicks exist. A successful login clears its
// nick's failures (not its address's); a key's failures are forgotten
// kFailureMemory after its last one. The counts also order the waiting
// checks (check_queue.h): checks whose address or nick failed go last.
//
// Memory: one small record per key that failed within kFailureMemory, and
// failures come only from checks that ran, so the records are bounded by the
// hashing rate. Loop thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

#include "server/base/clock.h"
#include "server/base/limits.h"

namespace pochta::server {

class LoginThrottle {
  public:
    struct Settings {
        std::size_t freeFailures = 3;
        std::chrono::milliseconds delay{500};
        std::chrono::milliseconds delayMax{16000};
    };

    explicit LoginThrottle(const Settings& settings) : settings_(settings) {}

    // The earliest time a check for this address and nick may start.
    TimePoint allowedAt(const std::string& address, const std::u16string& nickKey,
                        TimePoint now) const;
    // Recent failures of the address or of the nick, whichever has more.
    std::size_t failures(const std::string& address, const std::u16string& nickKey,
                         TimePoint now) const;

    void failed(const std::string& address, const std::u16string& nickKey, TimePoint now);
    void succeeded(const std::u16string& nickKey);

  private:
    struct Record {
        std::size_t failures = 0;
        TimePoint last{};
    };
    template <class Key>
    using Records = std::unordered_map<Key, Record>;

    template <class Key>
    const Record* find(const Records<Key>& records, const Key& key, TimePoint now) const;
    template <class Key>
    void count(Records<Key>& records, std::size_t& sweepAt, const Key& key, TimePoint now);
    TimePoint end(const Record* record) const;

    Settings settings_;
    Records<std::string> addresses_;
    Records<std::u16string> nicks_;
    std::size_t addressSweepAt_ = 1024;
    std::size_t nickSweepAt_ = 1024;
};

}  // namespace pochta::server
