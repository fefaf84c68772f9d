/*
 * Keeps the password checks that are waiting and running, with the per-address, per-prefix and
 * per-nick counts that add() tests against its bounds. add() admits a newcomer, refuses it, or
 * swaps it for the worst waiting check. next() moves the best check that may start from waiting_
 * to running_, and finished() and drop() undo the counts hold() made. Every refusal and eviction
 * goes through refuse(), which raises that prefix's score for 10 to 20 s; that score decides both
 * which check is put out and which runs first.
 */
#include "server/limits/check_queue.h"

#include <algorithm>
#include <chrono>
#include <tuple>

#include "server/base/address_prefix.h"

namespace pochta::server {
namespace {

constexpr std::chrono::seconds kRefusalWindow{10};

template <class Map, class Key>
void decrement(Map& map, const Key& key) {
    const auto it = map.find(key);
    if (it != map.end() && --it->second == 0)
        map.erase(it);
}

template <class Map, class Key>
std::size_t countOf(const Map& map, const Key& key) {
    const auto it = map.find(key);
    return it == map.end() ? 0 : it->second;
}

}  // namespace

std::uint64_t CheckQueue::lastServed(const std::string& prefix) const {
    return countOf(served_, prefix);
}

std::size_t CheckQueue::waitingFrom(const std::string& prefix) const {
    return countOf(waitingFrom_, prefix);
}

std::size_t CheckQueue::refused(const std::string& prefix, TimePoint now) const {
    const auto it = refusals_.find(prefix);
    if (it == refusals_.end())
        return 0;
    const auto age = now - it->second.start;
    // refuse() rolls a window over only when it is called again. So at age 5 s current plus
    // previous count; at 15 s current alone, which now holds refusals 5 to 15 s old; at 25 s
    // nothing.
    if (age < kRefusalWindow)
        return it->second.current + it->second.previous;
    return age < 2 * kRefusalWindow ? it->second.current : 0;
}

std::size_t CheckQueue::score(const Entry& entry, TimePoint now) const {
    return entry.check.terms.pairFailures + entry.check.terms.prefixFailures +
           refused(entry.prefix, now);
}

// Whether `a` is to be put out before `b`. A check not yet waiting counts
// itself among its prefix's waiting checks, as it would once added (the
// newcomer holds the latest number).
bool CheckQueue::worse(const Entry& a, const Entry& b, TimePoint now) const {
    const auto badness = [&](const Entry& e) {
        // The newcomer is the only entry whose seq equals seq_, since add() numbers it with ++seq_
        // before comparing. With two checks from its prefix already waiting, it counts as three.
        const std::size_t self = e.seq == seq_ ? 1 : 0;
        return std::make_tuple(!e.check.terms.knownPrefix, score(e, now),
                               waitingFrom(e.prefix) + self);
    };
    // Tuples compare left to right: an unknown prefix is worse than a known one whatever its
    // score, then the higher score, then more checks waiting from the prefix.
    return badness(a) > badness(b);
}

void CheckQueue::refuse(const std::string& prefix, TimePoint now) {
    // Entries older than two windows are swept only when the map reaches refusalSweepAt_. The next
    // sweep is then set at twice what remains, at least 1024: with 1500 left, it comes at 3000.
    if (refusals_.size() >= refusalSweepAt_) {
        std::erase_if(refusals_, [&](const auto& entry) {
            return now - entry.second.start >= 2 * kRefusalWindow;
        });
        refusalSweepAt_ = std::max<std::size_t>(1024, refusals_.size() * 2);
    }
    Refusals& r = refusals_[prefix];
    if (now - r.start >= kRefusalWindow) {
        // The old count becomes previous only when its window started less than 20 s ago, i.e. the
        // windows are adjacent.
        r.previous = now - r.start < 2 * kRefusalWindow ? r.current : 0;
        r.current = 0;
        r.start = now;
    }
    ++r.current;
}

void CheckQueue::hold(const Entry& entry) {
    ++inProgress_[entry.addressKey];
    if (entry.guessing)
        ++guessing_[entry.check.terms.nickKey];
}

void CheckQueue::release(const Entry& entry) {
    decrement(inProgress_, entry.addressKey);
    if (entry.guessing)
        decrement(guessing_, entry.check.terms.nickKey);
}

CheckQueue::Admission CheckQueue::add(Check check, TimePoint now) {
    Admission admission;
    // seq_ grows on every call, refused ones included, so seq only orders checks.
    Entry entry{std::move(check), "", "", false, ++seq_};
    entry.addressKey = addressKey(entry.check.address);
    entry.prefix = prefixKey(entry.check.address);
    const Terms& terms = entry.check.terms;
    entry.guessing = terms.pairFailures > 0;
    // A guessing check is refused while any guessing check on the same nick is in progress,
    // whatever its prefix.
    if (countOf(inProgress_, entry.addressKey) >= settings_.perAddress ||
        (entry.guessing && countOf(guessing_, terms.nickKey) > 0)) {
        refuse(entry.prefix, now);
        return admission;
    }
    if (waiting_.size() >= settings_.queued) {
        const bool marked = waitingFrom(entry.prefix) > 0 || terms.prefixFailures > 0;
        auto victim = waiting_.end();
        // A marked newcomer without knownPrefix never evicts; it is refused below.
        if (terms.knownPrefix || !marked) {
            for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
                // Picks the worst waiting check; of two where neither is worse, the one with the
                // higher seq, i.e. the newer.
                if (victim == waiting_.end() || worse(*it, *victim, now) ||
                    (!worse(*victim, *it, now) && it->seq > victim->seq)) {
                    victim = it;
                }
            }
            // The victim is put out only if it is strictly worse than the newcomer.
            if (victim != waiting_.end() && !worse(*victim, entry, now))
                victim = waiting_.end();
        }
        if (victim == waiting_.end()) {
            refuse(entry.prefix, now);
            return admission;
        }
        admission.evicted = victim->check.id;
        // The prefix is copied because erase destroys the victim. That prefix is then charged a
        // refusal, which raises its score.
        const std::string evictedPrefix = victim->prefix;
        release(*victim);
        decrement(waitingFrom_, victim->prefix);
        waiting_.erase(victim);
        refuse(evictedPrefix, now);
    }
    hold(entry);
    ++waitingFrom_[entry.prefix];
    waiting_.push_back(std::move(entry));
    admission.queued = true;
    return admission;
}

std::optional<std::uint64_t> CheckQueue::next(TimePoint now) {
    auto best = waiting_.end();
    // Lowest rank runs first: known prefixes, then lower score, then the prefix whose last start
    // came earliest (0 when never served or swept), then the oldest check.
    auto rank = [&](const Entry& e) {
        return std::make_tuple(!e.check.terms.knownPrefix, score(e, now), lastServed(e.prefix),
                               e.seq);
    };
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (it->check.terms.notBefore <= now && (best == waiting_.end() || rank(*it) < rank(*best)))
            best = it;
    }
    if (best == waiting_.end())
        return std::nullopt;
    const std::uint64_t id = best->check.id;
    served_[best->prefix] = ++turn_;
    decrement(waitingFrom_, best->prefix);
    running_.emplace(id, std::move(*best));
    waiting_.erase(best);
    // With 10 prefixes waiting, served_ is swept once it passes 1064 entries.
    if (served_.size() > 4 * (waitingFrom_.size() + 256)) {
        std::erase_if(served_,
                      [&](const auto& entry) { return !waitingFrom_.contains(entry.first); });
    }
    return id;
}

void CheckQueue::finished(std::uint64_t id) {
    const auto it = running_.find(id);
    // An id that is not running is ignored, so a second finished() cannot undo the counts twice.
    if (it == running_.end())
        return;
    release(it->second);
    running_.erase(it);
}

bool CheckQueue::drop(std::uint64_t id) {
    const auto it = std::find_if(waiting_.begin(), waiting_.end(),
                                 [&](const Entry& e) { return e.check.id == id; });
    if (it == waiting_.end())
        return false;
    release(*it);
    decrement(waitingFrom_, it->prefix);
    waiting_.erase(it);
    return true;
}

std::optional<TimePoint> CheckQueue::nextStart() const {
    std::optional<TimePoint> earliest;
    // Only waiting checks are looked at; running ones do not count.
    for (const Entry& e : waiting_) {
        if (!earliest || e.check.terms.notBefore < *earliest)
            earliest = e.check.terms.notBefore;
    }
    return earliest;
}

}  // namespace pochta::server
