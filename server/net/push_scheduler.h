// Pushes the room's changes to its chat sessions unasked: when a line is
// committed (here, or on another server of the same database), the new
// "SCH" reply goes to every chat session of this server; when someone joins
// or leaves, the new "AUS" reply. The client handles every arrival on its
// chat link by its code, so it shows a line as soon as the push arrives; its
// polls go on and remain the safety net.
//
// - Coalescing: a change schedules one push of its kind, `linesWindow`
//   (a few milliseconds) after it for "SCH", so that a burst of lines makes
//   one push; "AUS" at most once per `usersEvery`, also when the budget
//   leaves them to the polls. The reply is fetched when the push goes, so
//   it holds every change until then.
// - The reply is the shared one the polls get (the request handler's,
//   made once): each session queues the same bytes.
// - The budget (limits/push_budget.h) bounds what pushes send in all: a push
//   that the budget cannot afford yet waits; one it cannot afford before the
//   sessions' next poll brings it is not made.
// - Each session queues a push as a reply (Session::push): the gap, the send
//   buffer and the stall closing hold, and a newer push takes the place of
//   one still unsent.
// The request handler tells it of changes; main() makes it unless
// --no-push. Loop thread only; must outlive the loop's run().
#pragma once

#include <array>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "server/base/log.h"
#include "server/limits/push_budget.h"
#include "server/room/request_handler.h"
#include "server/wire/reply_cache.h"

namespace pochta::server {

class Listener;

class PushScheduler {
  public:
    struct Settings {
        std::size_t bytesPerSecond = 0;
        std::chrono::milliseconds linesWindow{5};
        std::chrono::milliseconds usersEvery{1000};
        // A push that cannot go within this is left to the polls.
        std::chrono::milliseconds latest{5000};
    };
    // What pushes did since the start, for the log and the tests.
    struct Figures {
        std::uint64_t pushes = 0;   // pushes made (one per reply sent to the room)
        std::uint64_t skipped = 0;  // pushes the budget left to the polls
        std::uint64_t bytes = 0;    // bytes queued to sessions by pushes
        std::uint64_t fetches = 0;  // room replies fetched for pushes, made or not
    };

    PushScheduler(asio::io_context& loop, RequestHandler& handler, Listener& listener, Log& log,
                  Settings settings);

    // The room's `slot` changed: schedule its push.
    void changed(ReplyCache::Slot slot);
    // Stops the timers and logs the figures.
    void stop();
    const Figures& figures() const { return figures_; }

  private:
    struct Kind {
        explicit Kind(asio::io_context& loop) : timer(loop) {}
        asio::steady_timer timer;
        bool scheduled = false;  // a push waits for its time or its reply
        bool fetching = false;
        bool changedSince = false;  // a change came while the reply was fetched
        bool skipping = false;      // the budget left the last one to the polls (logged once)
        // The last push went, or was left to the polls: "AUS" pushes are
        // spaced from it either way, so that a large room whose pushes the
        // budget leaves to the polls does not build its users' reply at
        // every join.
        std::chrono::steady_clock::time_point last{};
        std::chrono::steady_clock::time_point firstChange{};  // of those it will carry
    };

    Kind& kind(ReplyCache::Slot slot) { return kinds_[static_cast<std::size_t>(slot)]; }
    void arm(ReplyCache::Slot slot, std::chrono::steady_clock::time_point at);
    void fetch(ReplyCache::Slot slot);
    void fetched(ReplyCache::Slot slot, const Reply* reply);

    RequestHandler& handler_;
    Listener& listener_;
    Log& log_;
    Settings settings_;
    PushBudget budget_;
    std::array<Kind, 2> kinds_;
    Figures figures_;
    bool stopped_ = false;
};

}  // namespace pochta::server
