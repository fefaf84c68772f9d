/*
 * A deque in learning order and a map by id hold the same entries. learned() trims the deque from
 * its front, and learnedAfter() binary-searches it, which works because times arrive in
 * non-decreasing order.
 */
#include "server/room/line_times.h"

#include <algorithm>

namespace pochta::server {

void LineTimes::learned(std::int64_t id, TimePoint at) {
    if (bound_ == 0 || at_.contains(id))
        return;
    // Example: with bound 2 holding ids 1 and 2, learning id 3 evicts id 1.
    while (!order_.empty() && (order_.front().first <= at - window_ || order_.size() >= bound_)) {
        at_.erase(order_.front().second);
        order_.pop_front();
    }
    order_.emplace_back(at, id);
    at_.emplace(id, at);
}

std::optional<TimePoint> LineTimes::learnedAt(std::int64_t id) const {
    const auto found = at_.find(id);
    if (found == at_.end())
        return std::nullopt;
    return found->second;
}

std::size_t LineTimes::learnedAfter(TimePoint since) const {
    const auto first = std::partition_point(
        order_.begin(), order_.end(), [since](const auto& kept) { return kept.first <= since; });
    return static_cast<std::size_t>(order_.end() - first);
}

}  // namespace pochta::server
