// The time source of the server's rules (login tickets, rate limits). The
// handler asks it instead of reading the system clock, so tests move time by
// hand. Monotonic time; the loop thread only.
#pragma once

#include <chrono>

namespace pochta::server {

using TimePoint = std::chrono::steady_clock::time_point;

class Clock {
  public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
};

class SteadyClock final : public Clock {
  public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace pochta::server
