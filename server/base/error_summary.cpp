/*
 * Counts one kind of error in runs. report() starts a run at the first error and logs the caller's
 * line at once; later errors in the run are counted per reason. endPeriods() is reached from both
 * report() and flush(). It closes each period that has passed, logging that period's count and
 * reasons, and ends the run at the first period with no errors.
 */
#include "server/base/error_summary.h"

#include <algorithm>

namespace pochta::server {
namespace {

std::string seconds(std::chrono::steady_clock::duration d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + " s";
}

}  // namespace

std::string groupedNumber(std::uint64_t n) {
    std::string digits = std::to_string(n);
    // Commas go in from the right every three digits: 1234567 has 7 digits, so they go in at index
    // 4, then index 1, giving 1,234,567.
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), 1, ',');
    return digits;
}

ErrorSummary::ErrorSummary(Log& log, const Clock& clock, std::string what,
                           std::chrono::seconds period)
    : log_(log), clock_(clock), what_(std::move(what)), period_(period) {}

void ErrorSummary::report(std::string_view reason, std::string_view first) {
    total_.fetch_add(1, std::memory_order_relaxed);
    const TimePoint now = clock_.now();
    // Periods are closed before this error is counted. So the error lands in the current period,
    // or it starts a new run if the last period had none and ended the old one.
    endPeriods(now);
    if (!running_) {
        running_ = true;
        summarised_ = false;
        runStart_ = periodStart_ = now;
        runCount_ = 1;
        reasons_.clear();
        others_ = 0;
        log_.line(std::string(first) + "; more like it are counted, one line per " +
                  seconds(period_));
        return;
    }
    ++runCount_;
    const auto known = std::find_if(reasons_.begin(), reasons_.end(),
                                    [&](const auto& r) { return r.first == reason; });
    if (known != reasons_.end())
        ++known->second;
    else if (reasons_.size() < kMaxReasons)
        reasons_.emplace_back(reason, 1);
    else
        ++others_;
}

void ErrorSummary::flush() {
    endPeriods(clock_.now());
}

void ErrorSummary::endPeriods(TimePoint now) {
    // periodStart_ steps by whole periods, so lines stay aligned to the run's first error. After a
    // long gap, one counted period is written and the next, empty one ends the run.
    while (running_ && now - periodStart_ >= period_) {
        std::uint64_t count = others_;
        for (const auto& r : reasons_)
            count += r.second;
        if (count == 0) {
            // The run is over; one error alone needs no last line.
            if (summarised_) {
                log_.line(what_ + ": none in the last " + seconds(period_) + " (" +
                          groupedNumber(runCount_) + " in all over " +
                          seconds(periodStart_ - runStart_) + ")");
            }
            running_ = false;
            return;
        }
        std::string why;
        if (reasons_.size() == 1 && others_ == 0) {
            why = reasons_.front().first;
        } else {
            for (const auto& [reason, n] : reasons_)
                why += (why.empty() ? "" : "; ") + reason + ": " + groupedNumber(n);
            if (others_ > 0)
                why += "; other reasons: " + groupedNumber(others_);
        }
        log_.line(what_ + ": " + groupedNumber(count) + " in the last " + seconds(period_) + " (" +
                  why + ")");
        summarised_ = true;
        reasons_.clear();
        others_ = 0;
        periodStart_ += period_;
    }
}

}  // namespace pochta::server
