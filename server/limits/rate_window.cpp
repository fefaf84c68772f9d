#include "server/limits/rate_window.h"

#include <algorithm>

namespace pochta::server {

void RateWindow::forget(TimePoint now) {
    const auto live = std::find_if(events_.begin(), events_.end(),
                                   [&](TimePoint t) { return now - t < window_; });
    events_.erase(events_.begin(), live);
}

bool RateWindow::tryAdd(TimePoint now) {
    forget(now);
    if (events_.size() >= limit_)
        return false;
    events_.push_back(now);
    return true;
}

bool RateWindow::idle(TimePoint now) const {
    return events_.empty() || now - events_.back() >= window_;
}

bool RateWindow::full(TimePoint now) const {
    const auto live = std::count_if(events_.begin(), events_.end(),
                                    [&](TimePoint t) { return now - t < window_; });
    return static_cast<std::size_t>(live) >= limit_;
}

bool KeyedRateWindows::full(const std::string& key, TimePoint now) const {
    const auto it = windows_.find(key);
    return it != windows_.end() && it->second.full(now);
}

bool KeyedRateWindows::tryAdd(const std::string& key, TimePoint now) {
    // Sweep the idle keys whenever the map has doubled since the last sweep:
    // amortised constant work per call, and the map stays near the number of
    // keys active within one window.
    if (windows_.size() >= sweepAt_) {
        std::erase_if(windows_, [&](const auto& entry) { return entry.second.idle(now); });
        sweepAt_ = std::max<std::size_t>(1024, windows_.size() * 2);
    }
    auto it = windows_.try_emplace(key, limit_, window_).first;
    return it->second.tryAdd(now);
}

}  // namespace pochta::server
