#include "server/room/outcome_driver.h"

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

namespace pochta::server {
namespace {

// A wait of the store: the connection takes no request until it resumes,
// then goes on with what `next` returns. A resume within `start` (a read
// that answers at once) leaves taking the next request to whoever called
// carryOut; a later one asks the target to take it.
void wait(std::function<void(Outcome::Resume)>& start, Outcome::Next next, OutcomeTarget& target,
          std::shared_ptr<void> keep) {
    target.waiting(true);
    auto within = std::make_shared<bool>(true);
    start([&target, keep, within, next = std::move(next)] {
        target.waiting(false);
        if (target.stopped())
            return;
        try {
            if (next)
                carryOut(next(target.client()), target, keep);
        } catch (const std::exception& e) {
            target.close(std::string("request failed: ") + e.what());
            return;
        }
        if (!*within)
            target.resumed();
    });
    *within = false;
}

}  // namespace

void carryOut(Outcome outcome, OutcomeTarget& target, std::shared_ptr<void> keep) {
    if (target.stopped())
        return;
    if (outcome.handled())
        target.handled();
    std::visit(
        [&](auto& step) {
            using Step = std::decay_t<decltype(step)>;
            if constexpr (std::is_same_v<Step, Outcome::Answer>)
                target.send(std::move(step.replies));
            else if constexpr (std::is_same_v<Step, Outcome::Close>)
                target.close(step.reason);
            else if constexpr (std::is_same_v<Step, Outcome::PasswordCheck>)
                target.check(std::move(step));
            else if constexpr (std::is_same_v<Step, Outcome::StoreRead> ||
                               std::is_same_v<Step, Outcome::StoreWrite>)
                wait(step.start, std::move(step.next), target, std::move(keep));
        },
        outcome.step());
}

}  // namespace pochta::server
