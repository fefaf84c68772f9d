// The bounds on what one address may take, without sockets: the connection
// table (in all, per address, login links pushed out from the address that
// holds the most), the server-wide sign-up bucket and the log's budget per
// address.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "server/base/limits.h"
#include "server/base/log.h"
#include "server/limits/connection_table.h"
#include "server/limits/token_bucket.h"
#include "support/fake_clock.h"

namespace pochta::server {
namespace {

using namespace std::chrono_literals;

std::string show(const ConnectionTable::Admission& a) {
    switch (a.verdict) {
        case ConnectionTable::Verdict::TooMany:
            return "too many";
        case ConnectionTable::Verdict::TooManyFromAddress:
            return "too many from the address";
        case ConnectionTable::Verdict::Open:
            break;
    }
    return a.close ? "open, close " + std::to_string(*a.close) : "open";
}

TEST(ConnectionTable, CapsConnectionsInAllAndPerAddress) {
    ConnectionTable table({5, 2, 100});
    EXPECT_EQ(show(table.open(1, "a")), "open");
    EXPECT_EQ(show(table.open(2, "a")), "open");
    EXPECT_EQ(show(table.open(3, "a")), "too many from the address");
    EXPECT_EQ(show(table.open(4, "b")), "open");
    EXPECT_EQ(show(table.open(5, "c")), "open");
    EXPECT_EQ(show(table.open(6, "d")), "open");
    EXPECT_EQ(show(table.open(7, "e")), "too many");
    table.closed(1, "a");
    EXPECT_EQ(table.from("a"), 1u);
    EXPECT_EQ(show(table.open(8, "a")), "open");
    EXPECT_EQ(table.connections(), 5u);
    table.joinedChat(8, "a");
    EXPECT_EQ(table.loginLinks(), 4u);
    table.closed(4, "b");
    EXPECT_EQ(show(table.open(9, "a")), "too many from the address") << "chat sessions count";
}

TEST(ConnectionTable, OverTheLoginLinkBoundTheOldestLinkOfTheAddressWithMostGoes) {
    ConnectionTable table({100, 10, 4});
    table.open(1, "b");
    table.open(2, "a");
    table.open(3, "a");
    table.open(4, "c");
    EXPECT_EQ(show(table.open(5, "d")), "open, close 2") << "a holds the most";
    table.closed(2, "a");
    EXPECT_EQ(show(table.open(6, "a")), "open, close 1") << "each holds one: the oldest";
    table.closed(1, "b");
    table.joinedChat(3, "a");  // a chat session is no login link
    EXPECT_EQ(table.loginLinks(), 3u);
    EXPECT_EQ(show(table.open(7, "e")), "open");
    EXPECT_EQ(show(table.open(8, "e")), "open, close 4") << "each holds one: the oldest";
    table.closed(4, "c");
    EXPECT_EQ(show(table.open(9, "d")), "open, close 7") << "e holds the most";
    table.closed(7, "e");
    EXPECT_EQ(table.loginLinks(), 4u);
    EXPECT_EQ(table.connections(), 5u);
}

TEST(TokenBucket, LetsABurstThroughThenTheRate) {
    testing::FakeClock clock;
    TokenBucket bucket(60, 30);
    int taken = 0;
    while (bucket.tryTake(clock.now()))
        ++taken;
    EXPECT_EQ(taken, 30);
    clock.advance(999ms);
    EXPECT_FALSE(bucket.tryTake(clock.now()));
    clock.advance(1ms);
    EXPECT_TRUE(bucket.tryTake(clock.now()));
    EXPECT_FALSE(bucket.tryTake(clock.now()));
    clock.advance(10min);
    taken = 0;
    while (bucket.tryTake(clock.now()))
        ++taken;
    EXPECT_EQ(taken, 30) << "never more than the burst";
}

TEST(LogBudget, AnAddressGetsItsLinesPerIntervalAndOneSummaryForTheRest) {
    testing::FakeClock clock;
    std::ostringstream out;
    Log log(out, clock, 2);
    for (int i = 0; i < 5; ++i)
        log.peer("10.0.0.1", "refused " + std::to_string(i));
    log.peer("10.0.0.2", "opened");
    log.line("listening");
    clock.advance(kLogInterval);
    log.peer("10.0.0.1", "refused 5");
    log.peer("10.0.0.3", "opened");
    log.flush();  // the interval of 10.0.0.2 is over, with nothing left out
    clock.advance(kLogInterval);
    log.peer("10.0.0.3", "x");
    log.peer("10.0.0.3", "y");
    log.peer("10.0.0.3", "z");
    log.flush();  // 10.0.0.3's interval began with "x": not over yet
    EXPECT_EQ(out.str(),
              "pochta-server: refused 0\n"
              "pochta-server: refused 1\n"
              "pochta-server: opened\n"
              "pochta-server: listening\n"
              "pochta-server: 3 lines about 10.0.0.1 left out (over 2 in 10 s)\n"
              "pochta-server: refused 5\n"
              "pochta-server: opened\n"
              "pochta-server: x\n"
              "pochta-server: y\n");
    clock.advance(kLogInterval);
    log.flush();
    EXPECT_TRUE(out.str().ends_with("1 line about 10.0.0.3 left out (over 2 in 10 s)\n"));
}

}  // namespace
}  // namespace pochta::server
