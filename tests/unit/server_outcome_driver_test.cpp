// The one driver of a request's Outcome, against a target that records what
// it was asked to do: each step does what it names, a store step's resume
// takes the next request only when it comes after its start returned, the
// steps after a wait are carried out in turn, a close stops what follows,
// and a step that throws closes the connection instead of escaping.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/room/outcome_driver.h"

namespace pochta::server {
namespace {

class Recorder final : public OutcomeTarget {
  public:
    Client& client() override { return client_; }
    bool stopped() const override { return !closed.empty(); }
    void handled() override { steps.push_back("handled"); }
    void send(Replies replies) override {
        for (const Reply& r : replies)
            steps.push_back("send " + r.bytes());
    }
    void close(std::string_view reason) override {
        closed = reason;
        steps.push_back("close " + closed);
    }
    void check(Outcome::PasswordCheck) override { steps.push_back("check"); }
    void waiting(bool on) override { steps.push_back(on ? "wait" : "resume"); }
    void resumed() override { steps.push_back("take next"); }

    std::vector<std::string> steps;
    std::string closed;

  private:
    Client client_;
};

using Steps = std::vector<std::string>;

Steps run(Outcome outcome, const std::shared_ptr<Recorder>& target) {
    carryOut(std::move(outcome), *target, target);
    return target->steps;
}

TEST(OutcomeDriver, EachStepDoesWhatItNames) {
    struct Case {
        const char* name;
        std::function<Outcome()> make;
        Steps expected;
    };
    const Case cases[] = {
        {"ignored", [] { return Outcome::ignored(); }, {}},
        {"answer",
         [] {
             return Outcome::answer(Replies{Reply(u"A"), Reply(u"B")});
         },
         {"handled", "send A", "send B"}},
        {"silent answer", [] { return Outcome::answer(); }, {"handled"}},
        {"close", [] { return Outcome::close("refused"); }, {"handled", "close refused"}},
        {"check",
         [] { return Outcome::passwordCheck([] {}, [](Client&) { return Replies{}; }, {}); },
         {"handled", "check"}},
        // A read that answers within its start: the caller takes the next
        // request itself, so the target is not asked to.
        {"read at once",
         [] {
             return Outcome::storeRead([](Outcome::Resume resume) { resume(); },
                                       [](Client&) { return Outcome::answer(Reply(u"R")); });
         },
         {"handled", "wait", "resume", "handled", "send R"}},
        // A read whose resume runs within its start leads to another that
        // does too: still nothing for the target to take.
        {"reads in turn",
         [] {
             return Outcome::storeRead([](Outcome::Resume resume) { resume(); },
                                       [](Client&) {
                                           return Outcome::storeWrite(
                                               [](Outcome::Resume resume) { resume(); }, {});
                                       });
         },
         {"handled", "wait", "resume", "handled", "wait", "resume"}},
        {"next throws",
         [] {
             return Outcome::storeRead(
                 [](Outcome::Resume resume) { resume(); },
                 [](Client&) -> Outcome { throw std::runtime_error("boom"); });
         },
         {"handled", "wait", "resume", "close request failed: boom"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(c.make(), std::make_shared<Recorder>()), c.expected) << c.name;
}

// A store step that resumes later (a reader thread, the writer's commit)
// asks the target to take the next request; one that resumes after the
// connection closed does nothing, and the target lives until then.
TEST(OutcomeDriver, ALaterResumeTakesTheNextRequestUnlessTheLinkClosed) {
    for (const bool closeFirst : {false, true}) {
        Outcome::Resume held;
        std::weak_ptr<Recorder> watched;
        {
            auto target = std::make_shared<Recorder>();
            watched = target;
            run(Outcome::storeWrite([&](Outcome::Resume resume) { held = std::move(resume); },
                                    [](Client&) { return Outcome::answer(Reply(u"W")); }),
                target);
            EXPECT_EQ(target->steps, (Steps{"handled", "wait"}));
            if (closeFirst)
                target->close("peer closed");
        }
        ASSERT_FALSE(watched.expired()) << "the wait keeps its target";
        held();
        const Steps expected =
            closeFirst ? Steps{"handled", "wait", "close peer closed", "resume"}
                       : Steps{"handled", "wait", "resume", "handled", "send W", "take next"};
        EXPECT_EQ(watched.lock()->steps, expected) << "closed first: " << closeFirst;
        held = {};
        EXPECT_TRUE(watched.expired()) << "let go once resumed";
    }
}

}  // namespace
}  // namespace pochta::server
