// The budget of the server's pushes: a push goes at once while a second's
// worth has built up, waits for what it lacks, and is refused when it costs
// more than a second's worth or would wait past its latest time.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "server/limits/push_budget.h"

namespace pochta::server {
namespace {

using std::chrono::milliseconds;

const TimePoint t0 = TimePoint{} + std::chrono::hours(1);
const TimePoint never = t0 + std::chrono::hours(1);

TEST(PushBudget, AffordsASecondsWorthAtOnceThenWhatBuildsUp) {
    PushBudget budget(1000);
    EXPECT_EQ(budget.when(1000, t0, never), t0) << "starts full";
    budget.spend(600, t0);
    EXPECT_EQ(budget.when(400, t0, never), t0);
    EXPECT_EQ(budget.when(500, t0, never), t0 + milliseconds(100)) << "lacks 100 bytes";
    EXPECT_EQ(budget.when(500, t0, t0 + milliseconds(99)), std::nullopt) << "past its latest";
    budget.spend(400, t0);
    EXPECT_EQ(budget.when(1000, t0, never), t0 + milliseconds(1000)) << "empty: a second to fill";
    EXPECT_EQ(budget.when(250, t0 + milliseconds(100), never), t0 + milliseconds(250));
    // Spent while not full: what it lacked is owed on top.
    budget.spend(250, t0 + milliseconds(250));
    EXPECT_EQ(budget.when(1000, t0 + milliseconds(250), never), t0 + milliseconds(1250));
    EXPECT_EQ(budget.when(1000, t0 + milliseconds(5000), never), t0 + milliseconds(5000))
        << "full again, and no fuller";
}

TEST(PushBudget, NeverAffordsMoreThanASecondsWorthOrAnythingAtZero) {
    EXPECT_EQ(PushBudget(1000).when(1001, t0, never), std::nullopt);
    EXPECT_EQ(PushBudget(0).when(1, t0, never), std::nullopt);
}

}  // namespace
}  // namespace pochta::server
