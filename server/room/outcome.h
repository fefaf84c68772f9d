// What handling one request asks of the connection that sent it: exactly one
// step, built through the named constructors. The request handler returns
// one for every request; the one driver (outcome_driver.h) carries it out
// for a session, a test or the fuzz target.
//
// - ignored(): no reply, no change, and no reset of the link's idle time.
// - answer(replies): the replies, in order, one per write (none at all for a
//   request taken silently); the request counts as activity.
// - close(reason): the connection closes, nothing sent.
// - passwordCheck(...): `work` runs on a hashing thread (it touches nothing
//   but its own captures and what is made for any thread), queued by its
//   `terms` (check_queue.h: its nick, its prefix's standing, the time before
//   which it may not start); then `finish` runs back on the
//   loop thread and its replies go out. A check that cannot be queued is
//   answered RequestHandler::busy() instead.
// - storeRead(start, next) and storeWrite(start, next): `start` gets a
//   function that resumes the connection on the loop thread once the read
//   is done or the write committed (it may be called within `start`); no
//   further request of the connection is taken until then, and the request
//   goes on with the Outcome `next` returns (none: nothing more to do).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <variant>

#include "server/base/clock.h"
#include "server/limits/check_queue.h"
#include "server/room/client.h"
#include "server/wire/reply.h"

namespace pochta::server {

class Outcome {
  public:
    using Resume = std::function<void()>;
    using Next = std::function<Outcome(Client&)>;

    struct Ignored {};
    struct Answer {
        Replies replies;
    };
    struct Close {
        std::string reason;
    };
    struct PasswordCheck {
        std::function<void()> work;
        std::function<Replies(Client&)> finish;
        CheckQueue::Terms terms;
    };
    struct StoreRead {
        std::function<void(Resume)> start;
        Next next;
    };
    struct StoreWrite {
        std::function<void(Resume)> start;
        Next next;
    };
    using Step = std::variant<Ignored, Answer, Close, PasswordCheck, StoreRead, StoreWrite>;

    static Outcome ignored() { return Outcome(Ignored{}); }
    static Outcome answer(Replies replies = {}) { return Outcome(Answer{std::move(replies)}); }
    static Outcome answer(Reply one) { return answer(Replies{std::move(one)}); }
    static Outcome close(std::string reason) { return Outcome(Close{std::move(reason)}); }
    static Outcome passwordCheck(std::function<void()> work, std::function<Replies(Client&)> finish,
                                 CheckQueue::Terms terms) {
        return Outcome(PasswordCheck{std::move(work), std::move(finish), std::move(terms)});
    }
    static Outcome storeRead(std::function<void(Resume)> start, Next next) {
        return Outcome(StoreRead{std::move(start), std::move(next)});
    }
    static Outcome storeWrite(std::function<void(Resume)> start, Next next) {
        return Outcome(StoreWrite{std::move(start), std::move(next)});
    }

    // A request the link takes: it counts as activity.
    bool handled() const { return !std::holds_alternative<Ignored>(step_); }
    const Step& step() const { return step_; }
    Step& step() { return step_; }
    template <typename T>
    const T* as() const {
        return std::get_if<T>(&step_);
    }
    template <typename T>
    T* as() {
        return std::get_if<T>(&step_);
    }

  private:
    explicit Outcome(Step step) : step_(std::move(step)) {}

    Step step_;
};

}  // namespace pochta::server
