// The one place that carries an Outcome (outcome.h) out, step by step, for
// whatever holds the connection: the session (net/session.h) with its socket
// and check runner, the unit tests and the fuzz target with an inline target
// of their own. The driver keeps the rules of the steps; the target only
// does what each step names.
#pragma once

#include <memory>
#include <string_view>

#include "server/room/client.h"
#include "server/room/outcome.h"

namespace pochta::server {

class OutcomeTarget {
  public:
    virtual Client& client() = 0;
    // Closed: nothing more is carried out.
    virtual bool stopped() const = 0;
    // The request counts as activity (the link's idle time starts anew).
    virtual void handled() = 0;
    virtual void send(Replies replies) = 0;
    virtual void close(std::string_view reason) = 0;
    // Queue the check, run `work` off the loop, then send what `finish`
    // returns (or the busy answer when it cannot be queued).
    virtual void check(Outcome::PasswordCheck check) = 0;
    // A read or write of the store is under way (true) or over (false): no
    // further request is taken meanwhile.
    virtual void waiting(bool on) = 0;
    // A wait resumed later than its start returned: take the next request.
    virtual void resumed() = 0;

  protected:
    ~OutcomeTarget() = default;
};

// Carries `outcome` out on `target`, which `keep` holds alive until every
// wait it starts has resumed. A step that throws closes the connection with
// the error; nothing escapes.
void carryOut(Outcome outcome, OutcomeTarget& target, std::shared_ptr<void> keep);

}  // namespace pochta::server
