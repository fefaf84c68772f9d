#include "server/limits/push_budget.h"

#include <algorithm>
#include <cstdint>

namespace pochta::server {

namespace {
constexpr std::chrono::seconds kFull{1};
}

PushBudget::PushBudget(std::size_t bytesPerSecond) : bytesPerSecond_(bytesPerSecond) {}

// Whole nanoseconds, rounded up, so that the budget is never overdrawn;
// exact for the rates the option allows (kMaxPushBytesPerSecond).
PushBudget::Duration PushBudget::timeFor(std::size_t bytes) const {
    constexpr std::uint64_t kNanos = 1'000'000'000;
    const std::uint64_t rate = bytesPerSecond_;
    const std::uint64_t nanos = bytes / rate * kNanos + (bytes % rate * kNanos + rate - 1) / rate;
    return std::chrono::duration_cast<Duration>(std::chrono::nanoseconds(nanos));
}

std::optional<TimePoint> PushBudget::when(std::size_t bytes, TimePoint now,
                                          TimePoint latest) const {
    if (bytesPerSecond_ == 0 || bytes > bytesPerSecond_)
        return std::nullopt;
    // Empty at fullAt_ - 1 s; it holds `bytes` that much later.
    const TimePoint at = std::max(now, fullAt_ - kFull + timeFor(bytes));
    if (at > latest)
        return std::nullopt;
    return at;
}

void PushBudget::spend(std::size_t bytes, TimePoint now) {
    if (bytesPerSecond_ == 0)
        return;
    // A full bucket is full from now on; what is spent takes its time to
    // build up again.
    fullAt_ = std::max(fullAt_, now) + timeFor(bytes);
}

}  // namespace pochta::server
