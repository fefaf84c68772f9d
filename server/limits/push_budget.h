// The bytes the server's pushes may send in all (the push scheduler,
// net/push_scheduler.h): `bytesPerSecond` on average and never more than one
// second's worth at once, on top of what the polls cost. A push costs its
// reply's bytes times the sessions it goes to, so in a large room a push
// waits until enough has built up (pushes are spaced out), and one that
// costs more than a second's worth, or would wait past the time the polls
// bring it anyway, is not made at all. Socket-free; loop thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include "server/base/clock.h"
#include "server/base/limits.h"

namespace pochta::server {

class PushBudget {
  public:
    // Starts full. 0: nothing is ever affordable. At most
    // kMaxPushBytesPerSecond.
    explicit PushBudget(std::size_t bytesPerSecond);

    // When a push of `bytes` may go: `now`, or when enough will have built
    // up; none when that would be after `latest` or never.
    std::optional<TimePoint> when(std::size_t bytes, TimePoint now, TimePoint latest) const;
    // A push of `bytes` went at `now` (it may overdraw: `when` said it could).
    void spend(std::size_t bytes, TimePoint now);

  private:
    using Duration = std::chrono::steady_clock::duration;
    // The time the bucket takes to build up `bytes`.
    Duration timeFor(std::size_t bytes) const;

    std::size_t bytesPerSecond_;
    // The bucket is full (one second's worth) at `fullAt_`: what it holds at
    // `now` is what builds up between fullAt_ - 1 s and now.
    TimePoint fullAt_{};
};

}  // namespace pochta::server
