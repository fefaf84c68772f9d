// A clock the test moves by hand, for the server's socket-free rules (login
// tickets, rate limits, the password check queue, the failure slow-down,
// the log's budget).
#pragma once

#include <chrono>

#include "server/base/clock.h"

namespace pochta::server::testing {

class FakeClock final : public Clock {
  public:
    TimePoint now() const override { return now_; }
    void advance(std::chrono::steady_clock::duration d) { now_ += d; }

  private:
    TimePoint now_{std::chrono::hours(1000)};
};

}  // namespace pochta::server::testing
