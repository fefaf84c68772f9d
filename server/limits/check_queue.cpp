#include "server/limits/check_queue.h"

#include <algorithm>
#include <chrono>
#include <tuple>

namespace pochta::server {
namespace {

constexpr std::chrono::seconds kRefusalWindow{10};

}  // namespace

std::uint64_t CheckQueue::lastServed(const std::string& address) const {
    const auto it = served_.find(address);
    return it == served_.end() ? 0 : it->second;
}

std::size_t CheckQueue::score(const Check& check, TimePoint now) const {
    const auto it = refusals_.find(check.address);
    std::size_t refused = 0;
    if (it != refusals_.end()) {
        const auto age = now - it->second.start;
        if (age < kRefusalWindow) {
            refused = it->second.current + it->second.previous;
        } else if (age < 2 * kRefusalWindow) {
            refused = it->second.current;
        }
    }
    return check.failures + refused;
}

void CheckQueue::refuse(const std::string& address, TimePoint now) {
    if (refusals_.size() >= refusalSweepAt_) {
        std::erase_if(refusals_, [&](const auto& entry) {
            return now - entry.second.start >= 2 * kRefusalWindow;
        });
        refusalSweepAt_ = std::max<std::size_t>(1024, refusals_.size() * 2);
    }
    Refusals& r = refusals_[address];
    if (now - r.start >= kRefusalWindow) {
        r.previous = now - r.start < 2 * kRefusalWindow ? r.current : 0;
        r.current = 0;
        r.start = now;
    }
    ++r.current;
}

CheckQueue::Admission CheckQueue::add(Check check, TimePoint now) {
    Admission admission;
    const auto mine = inProgress_.find(check.address);
    if (mine != inProgress_.end() && mine->second >= settings_.perAddress) {
        refuse(check.address, now);
        return admission;
    }
    if (waiting_.size() >= settings_.queued) {
        // Of the waiting checks with the highest score, if that is above the
        // newcomer's, the newest.
        const std::size_t newcomer = score(check, now);
        auto victim = waiting_.end();
        std::size_t victimScore = 0;
        for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
            const std::size_t s = score(it->check, now);
            if (s > newcomer && (victim == waiting_.end() || s > victimScore ||
                                 (s == victimScore && it->seq > victim->seq))) {
                victim = it;
                victimScore = s;
            }
        }
        if (victim == waiting_.end()) {
            refuse(check.address, now);
            return admission;
        }
        admission.evicted = victim->check.id;
        const std::string evictedAddress = victim->check.address;
        waiting_.erase(victim);
        release(evictedAddress);
        refuse(evictedAddress, now);
    }
    ++inProgress_[check.address];
    waiting_.push_back({std::move(check), ++seq_});
    admission.queued = true;
    return admission;
}

std::optional<std::uint64_t> CheckQueue::next(TimePoint now) {
    auto best = waiting_.end();
    auto rank = [&](const Waiting& w) {
        return std::make_tuple(score(w.check, now), lastServed(w.check.address), w.seq);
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
