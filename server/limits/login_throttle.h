// The slow-down after failed logins, and the failure counts that order the
// waiting password checks (check_queue.h). Counted per peer address
// (addressKey), per address prefix (prefixKey), per nick key, and per pair
// of prefix and nick.
//
// A key may fail `freeFailures` times at no cost; then its next password
// check waits `delay`, twice that after one more failure, and so on up to
// `delayMax`. A check waits for the slow-down of its address and of its
// (prefix, nick) pair; the nick's own slow-down (all its failures, from
// anywhere) applies only to checks from prefixes that have failed on that
// nick. So whoever guesses at a public nick slows down themselves and the
// other guessers, never the nick's owner logging in from elsewhere. A nick
// that has no account counts like one that has, so the slow-down tells nobody
// which nicks exist. A successful login clears its nick's failures and its
// pair's (not its address's); a key's failures are forgotten kFailureMemory
// after its last one.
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
    // What the recent failures say about one check.
    struct Standing {
        std::size_t pairFailures = 0;    // of its prefix on its nick
        std::size_t prefixFailures = 0;  // of its prefix on any nick
        TimePoint allowedAt{};           // the check may not start sooner
    };

    explicit LoginThrottle(const Settings& settings) : settings_(settings) {}

    Standing standing(const std::string& address, const std::u16string& nickKey,
                      TimePoint now) const;

    void failed(const std::string& address, const std::u16string& nickKey, TimePoint now);
    void succeeded(const std::string& address, const std::u16string& nickKey);

  private:
    struct Record {
        std::size_t failures = 0;
        TimePoint last{};
    };
    template <class Key>
    struct Records {
        std::unordered_map<Key, Record> byKey;
        std::size_t sweepAt = 1024;
    };

    template <class Key>
    const Record* find(const Records<Key>& records, const Key& key, TimePoint now) const;
    template <class Key>
    void count(Records<Key>& records, const Key& key, TimePoint now);
    TimePoint end(const Record* record) const;
    static std::u16string pairKey(const std::string& address, const std::u16string& nickKey);

    Settings settings_;
    Records<std::string> addresses_;
    Records<std::string> prefixes_;
    Records<std::u16string> pairs_;
    Records<std::u16string> nicks_;
};

}  // namespace pochta::server
