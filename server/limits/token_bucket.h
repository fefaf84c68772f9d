// A token bucket: events at a steady rate a minute, with bursts up to a
// size. The server-wide sign-up rate uses it, so that many addresses, each
// within its own limit, still cannot make accounts without bound.
// Loop thread only.
#pragma once

#include <chrono>
#include <cstddef>

#include "server/base/clock.h"

namespace pochta::server {

class TokenBucket {
  public:
    // Starts full: `burst` events may come at once.
    TokenBucket(std::size_t perMinute, std::size_t burst);

    // Takes one token and returns true, or returns false when none is left.
    bool tryTake(TimePoint now);

  private:
    std::chrono::steady_clock::duration perToken_;  // time that makes one token
    std::chrono::steady_clock::duration full_;      // time that fills the bucket
    // The bucket is full at `fullAt_`: the tokens now are (now - (fullAt_ -
    // full_)) / perToken_, at most the burst. Kept as a time so that no
    // fraction is lost.
    TimePoint fullAt_{};
};

}  // namespace pochta::server
