// One kind of error that many requests can meet at once (a chat line the
// store could not write, say), logged so that an operator can read it and a
// full disk does not fill the log too: the first of a run at once, as the
// caller words it (with its reason and who met it); then, while more come,
// one line per period with their number and reasons ("chat lines lost: 1,204
// in the last 10 s (database or disk is full)"); and, after a run that
// needed such a line, a last one once a period passes without any. The
// per-address budgets of the log (log.h) cannot group these: each comes from
// another address.
//
// Periods follow one another from the run's first error, so each line
// speaks of exactly one period; flush(), called at least once a period (the
// program's log timer), writes a period's line once it is over, also when
// no error comes to trigger it.
//
// The store errors of requests (store_errors.h in the room) use it; total()
// is the number of errors since the start, for the metrics, and may be read
// from any thread. Otherwise the loop thread only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/base/clock.h"
#include "server/base/limits.h"
#include "server/base/log.h"

namespace pochta::server {

class ErrorSummary {
  public:
    // Reasons named apart in a period's line; the rest are "other".
    static constexpr std::size_t kMaxReasons = 3;

    // `what` names the errors as counted: "chat lines lost".
    ErrorSummary(Log& log, const Clock& clock, std::string what,
                 std::chrono::seconds period = kLogInterval);

    // One error for `reason`; `first` is the line written when it starts a
    // run.
    void report(std::string_view reason, std::string_view first);
    // Writes the lines of the periods that are over.
    void flush();
    std::uint64_t total() const { return total_.load(std::memory_order_relaxed); }

  private:
    void endPeriods(TimePoint now);

    Log& log_;
    const Clock& clock_;
    std::string what_;
    std::chrono::seconds period_;
    std::atomic<std::uint64_t> total_{0};

    bool running_ = false;     // a run of errors goes on
    bool summarised_ = false;  // and a period's line was written for it
    TimePoint runStart_{};
    TimePoint periodStart_{};
    std::uint64_t runCount_ = 0;
    // This period's errors after the run's first, by reason.
    std::vector<std::pair<std::string, std::uint64_t>> reasons_;
    std::uint64_t others_ = 0;
};

// `n` with its thousands grouped: "1,204".
std::string groupedNumber(std::uint64_t n);

}  // namespace pochta::server
