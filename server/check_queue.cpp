#include "server/check_queue.h"

#include <algorithm>
#include <tuple>

namespace pochta::server {

std::uint64_t CheckQueue::lastServed(const std::string& address) const {
    const auto it = served_.find(address);
    return it == served_.end() ? 0 : it->second;
}

CheckQueue::Admission CheckQueue::add(Check check) {
    Admission admission;
    const auto mine = inProgress_.find(check.address);
    if (mine != inProgress_.end() && mine->second >= settings_.perAddress)
        return admission;
    if (waiting_.size() >= settings_.queued) {
        // Of the waiting checks with the most failures, if that is more than
        // the newcomer's, the newest.
        auto victim = waiting_.end();
        for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
            if (it->check.failures > check.failures &&
                (victim == waiting_.end() || std::tie(it->check.failures, it->seq) >
                                                 std::tie(victim->check.failures, victim->seq))) {
                victim = it;
            }
        }
        if (victim == waiting_.end())
            return admission;
        admission.evicted = victim->check.id;
        const std::string evictedAddress = victim->check.address;
        waiting_.erase(victim);
        release(evictedAddress);
    }
    ++inProgress_[check.address];
    waiting_.push_back({std::move(check), ++seq_});
    admission.queued = true;
    return admission;
}

std::optional<std::uint64_t> CheckQueue::next(TimePoint now) {
    auto best = waiting_.end();
    auto rank = [&](const Waiting& w) {
        return std::make_tuple(w.check.failures, lastServed(w.check.address), w.seq);
    };
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (it->check.notBefore <= now && (best == waiting_.end() || rank(*it) < rank(*best)))
            best = it;
    }
    if (best == waiting_.end())
        return std::nullopt;
    const std::uint64_t id = best->check.id;
    served_[best->check.address] = ++turn_;
    running_.emplace(id, std::move(best->check.address));
    waiting_.erase(best);
    if (served_.size() > 4 * (inProgress_.size() + 256)) {
        std::erase_if(served_,
                      [&](const auto& entry) { return !inProgress_.contains(entry.first); });
    }
    return id;
}

void CheckQueue::finished(std::uint64_t id) {
    const auto it = running_.find(id);
    if (it == running_.end())
        return;
    release(it->second);
    running_.erase(it);
}

bool CheckQueue::drop(std::uint64_t id) {
    const auto it = std::find_if(waiting_.begin(), waiting_.end(),
                                 [&](const Waiting& w) { return w.check.id == id; });
    if (it == waiting_.end())
        return false;
    const std::string address = it->check.address;
    waiting_.erase(it);
    release(address);
    return true;
}

std::optional<TimePoint> CheckQueue::nextStart() const {
    std::optional<TimePoint> earliest;
    for (const Waiting& w : waiting_) {
        if (!earliest || w.check.notBefore < *earliest)
            earliest = w.check.notBefore;
    }
    return earliest;
}

void CheckQueue::release(const std::string& address) {
    const auto it = inProgress_.find(address);
    if (it != inProgress_.end() && --it->second == 0)
        inProgress_.erase(it);
}

}  // namespace pochta::server
