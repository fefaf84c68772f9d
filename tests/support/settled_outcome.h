// Carries a request handler's Outcome out with the server's one driver
// (room/outcome_driver.h), at once: the inline reader and writer resume
// within their start, so the request goes on to what it sends, closes or
// checks. A password check is kept for the caller to run (settled()) or run
// at once (finished()). Used by the request handler's and the control
// commands' unit tests and by the handler's fuzz target, which drive the
// handler without a session. No test framework: the fuzz target links it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "server/room/client.h"
#include "server/room/outcome_driver.h"

namespace pochta::server::testing {

// What carrying one Outcome out came to.
struct Settled {
    Replies replies;          // sent, in order
    std::string closeReason;  // not empty: the connection was closed
    bool handled = false;     // the request counted as activity
    bool waiting = false;     // a store step has not resumed (a writer that holds)
    std::optional<Outcome::PasswordCheck> check;  // queued, not run
};

class InlineTarget final : public OutcomeTarget {
  public:
    explicit InlineTarget(Client& client) : client_(client) {}

    Client& client() override { return client_; }
    bool stopped() const override { return !result.closeReason.empty(); }
    void handled() override { result.handled = true; }
    void send(Replies replies) override {
        for (Reply& reply : replies)
            result.replies.push_back(std::move(reply));
    }
    void close(std::string_view reason) override { result.closeReason = reason; }
    void check(Outcome::PasswordCheck check) override { result.check = std::move(check); }
    void waiting(bool on) override { result.waiting = on; }
    void resumed() override {}

    Settled result;

  private:
    Client& client_;
};

inline Settled settled(Outcome outcome, Client& client) {
    auto target = std::make_shared<InlineTarget>(client);
    carryOut(std::move(outcome), *target, target);
    return target->result;
}

// As settled(), with the password check run: its work, then its replies.
inline Settled finished(Outcome outcome, Client& client) {
    Settled done = settled(std::move(outcome), client);
    if (done.check) {
        done.check->work();
        for (Reply& reply : done.check->finish(client))
            done.replies.push_back(std::move(reply));
        done.check.reset();
    }
    return done;
}

}  // namespace pochta::server::testing
