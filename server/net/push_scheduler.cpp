/*
 * Pushes the room's two shared replies to chat sessions, with one Kind of state per slot.
 * changed() marks a slot scheduled and arms its timer; when the timer fires, fetch() carries out
 * the handler's room reply through a Fetch target, whose single callback lands in fetched().
 * fetched() prices the reply for every chat session, then pushes it through the listener, re-arms
 * for a later time, or leaves it to the polls. A change during a fetch sets changedSince, so one
 * more push follows. stop() cancels both timers and ends all further work.
 */
#include "server/net/push_scheduler.h"

#include <memory>
#include <optional>
#include <string>

#include "server/net/listener.h"
#include "server/room/outcome_driver.h"

namespace pochta::server {

namespace {

using Slot = ReplyCache::Slot;
using SteadyTime = std::chrono::steady_clock::time_point;

const char* codeOf(Slot slot) {
    // Any slot other than ChatLines is logged as "AUS".
    return slot == Slot::ChatLines ? "SCH" : "AUS";
}

// Carries out the handler's poll answer for a reply of the room, as a
// session would, and hands the reply on (none when the read failed).
class Fetch final : public OutcomeTarget {
  public:
    using Done = std::function<void(const Reply*)>;
    explicit Fetch(Done done) : done_(std::move(done)) {}

  private:
    Client& client() override { return client_; }
    bool stopped() const override { return over_; }
    void handled() override {}
    void send(Replies replies) override { finish(replies.empty() ? nullptr : &replies.front()); }
    void close(std::string_view) override { finish(nullptr); }
    void check(Outcome::PasswordCheck) override { finish(nullptr); }
    void waiting(bool) override {}
    void resumed() override {}
    // The first outcome wins: over_ turns every later send, close or check into nothing, so done_
    // runs at most once; an empty send also hands on nullptr.
    void finish(const Reply* reply) {
        if (over_)
            return;
        over_ = true;
        done_(reply);
    }

    Client client_;  // nobody's: the room's replies do not depend on it
    Done done_;
    bool over_ = false;
};

}  // namespace

PushScheduler::PushScheduler(asio::io_context& loop, RequestHandler& handler, Listener& listener,
                             Log& log, Settings settings)
    : handler_(handler),
      listener_(listener),
      log_(log),
      settings_(settings),
      budget_(settings.bytesPerSecond),
      kinds_{Kind(loop), Kind(loop)} {}

void PushScheduler::stop() {
    if (stopped_)
        return;
    stopped_ = true;
    for (Kind& k : kinds_)
        k.timer.cancel();
    log_.line("pushes since the start: " + std::to_string(figures_.pushes) + " made (" +
              std::to_string(figures_.bytes) + " bytes), " + std::to_string(figures_.skipped) +
              " left to the polls, " + std::to_string(figures_.fetches) + " room replies fetched");
}

void PushScheduler::changed(Slot slot) {
    Kind& k = kind(slot);
    if (stopped_)
        return;
    if (k.fetching) {
        k.changedSince = true;
        return;
    }
    // The pending push fetches its reply only when it goes, so it already carries this change.
    if (k.scheduled)
        return;
    k.scheduled = true;
    const SteadyTime now = std::chrono::steady_clock::now();
    k.firstChange = now;
    SteadyTime at = now + settings_.linesWindow;
    // A default `last` means no push yet, so there is no spacing. Example: last push at 0 ms,
    // change at 200 ms, window 5 ms, usersEvery 1000 ms gives max(205, 1000) = 1000 ms.
    if (slot == Slot::ActiveUsers && k.last != SteadyTime{})
        at = std::max(at, k.last + settings_.usersEvery);
    arm(slot, at);
}

void PushScheduler::arm(Slot slot, SteadyTime at) {
    Kind& k = kind(slot);
    k.timer.expires_at(at);
    // The callback gets an error when stop() cancels the timer or a new expires_at replaces this
    // wait.
    k.timer.async_wait([this, slot](asio::error_code ec) {
        if (ec || stopped_)
            return;
        fetch(slot);
    });
}

void PushScheduler::fetch(Slot slot) {
    Kind& k = kind(slot);
    k.fetching = true;
    k.changedSince = false;
    ++figures_.fetches;
    auto target =
        std::make_shared<Fetch>([this, slot](const Reply* reply) { fetched(slot, reply); });
    carryOut(handler_.roomReply(slot), *target, target);
}

void PushScheduler::fetched(Slot slot, const Reply* reply) {
    Kind& k = kind(slot);
    k.fetching = false;
    const SteadyTime now = std::chrono::steady_clock::now();
    const std::size_t sessions = listener_.chatSessions();
    if (reply == nullptr || sessions == 0 || stopped_) {
        // A failed read is left to the polls, which ask again.
        k.scheduled = false;
        return;
    }
    // Example: a 2,000-byte reply to 50 chat sessions costs 100,000 bytes.
    const std::size_t cost = reply->bytes().size() * sessions;
    const std::optional<SteadyTime> when =
        budget_.when(cost, now, k.firstChange + settings_.latest);
    if (!when) {
        ++figures_.skipped;
        k.scheduled = false;
        // Set on a skip too, so the next "AUS" stays spaced from this one.
        k.last = now;
        if (!k.skipping) {
            k.skipping = true;
            log_.line(std::string("push of ") + codeOf(slot) +
                      " left to the polls: " + std::to_string(cost) + " bytes to " +
                      std::to_string(sessions) + " sessions, over the budget of " +
                      std::to_string(settings_.bytesPerSecond) + " bytes a second");
        }
        return;
    }
    // scheduled stays true here, so changes until the timer fires arm nothing new.
    if (*when > now) {
        arm(slot, *when);  // fetched again then: the reply may be newer
        return;
    }
    if (k.skipping) {
        k.skipping = false;
        log_.line(std::string("pushes of ") + codeOf(slot) + " again");
    }
    budget_.spend(cost, now);
    k.last = now;
    k.scheduled = false;
    ++figures_.pushes;
    // The reply's size is multiplied by what listener_.push returns.
    figures_.bytes += reply->bytes().size() * listener_.push(*reply);
    // A change came during the fetch and may be missing from this reply, so it schedules its own
    // push.
    if (k.changedSince)
        changed(slot);
}

}  // namespace pochta::server
