#include "server/limits/push_budget.h"

#include <algorithm>

namespace pochta::server {

namespace {
constexpr std::chrono::seconds kFull{1};
}

PushBudget::PushBudget(std::size_t bytesPerSecond) : bytesPerSecond_(bytesPerSecond) {}

PushBudget::Duration PushBudget::timeFor(std::size_t bytes) const {
    const long double seconds =
        static_cast<long double>(bytes) / static_cast<long double>(bytesPerSecond_);
    return std::chrono::duration_cast<Duration>(std::chrono::duration<long double>(seconds));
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
