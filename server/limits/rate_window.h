// A sliding-window limit: at most `limit` events within any `window` of time,
// for one key (a session, a peer address). RateWindow is one key's window;
// KeyedRateWindows holds one per key and forgets keys whose window has run
// out, so neither grows without bound.
// Loop thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/base/clock.h"

namespace pochta::server {

class RateWindow {
  public:
    RateWindow(std::size_t limit, std::chrono::steady_clock::duration window)
        : limit_(limit), window_(window) {}

    // Counts the event and returns true when it is within the limit; an event
    // over the limit is refused and not counted.
    bool tryAdd(TimePoint now);
    // True when no counted event lies within the window any more.
    bool idle(TimePoint now) const;
    // True when an event now would be refused.
    bool full(TimePoint now) const;

  private:
    void forget(TimePoint now);

    std::size_t limit_;
    std::chrono::steady_clock::duration window_;
    // At most `limit` entries, oldest first. A vector, not a deque: every
    // chat session has one, and an empty vector takes no memory.
    std::vector<TimePoint> events_;
};

class KeyedRateWindows {
  public:
    KeyedRateWindows(std::size_t limit, std::chrono::steady_clock::duration window)
        : limit_(limit), window_(window) {}

    bool tryAdd(const std::string& key, TimePoint now);
    // True when an event for `key` now would be refused; counts nothing.
    bool full(const std::string& key, TimePoint now) const;

  private:
    std::size_t limit_;
    std::chrono::steady_clock::duration window_;
    std::unordered_map<std::string, RateWindow> windows_;
    std::size_t sweepAt_ = 1024;
};

}  // namespace pochta::server
