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
        case ConnectionTable::Verdict::TooManyLoginLinks:
            return "refused: login links";
        case ConnectionTable::Verdict::Open:
            break;
    }
    return a.close ? "open, close " + std::to_string(*a.close) : "open";
}

TEST(ConnectionTable, CapsConnectionsInAllAndPerAddress) {
    const TimePoint now{};
    ConnectionTable table({5, 2, 100, 30s});
    EXPECT_EQ(show(table.open(1, "a", now)), "open");
    EXPECT_EQ(show(table.open(2, "a", now)), "open");
    EXPECT_EQ(show(table.open(3, "a", now)), "too many from the address");
    EXPECT_EQ(show(table.open(4, "b", now)), "open");
    EXPECT_EQ(show(table.open(5, "c", now)), "open");
    EXPECT_EQ(show(table.open(6, "d", now)), "open");
    EXPECT_EQ(show(table.open(7, "e", now)), "too many");
    table.closed(1, "a");
    EXPECT_EQ(table.from("a"), 1u);
    EXPECT_EQ(show(table.open(8, "a", now)), "open");
    EXPECT_EQ(table.connections(), 5u);
    table.joinedChat(8, "a");
    EXPECT_EQ(table.loginLinks(), 4u);
    table.closed(4, "b");
    EXPECT_EQ(show(table.open(9, "a", now)), "too many from the address") << "chat sessions count";

    // IPv6 counts by /64; IPv4 by the address (neighbours behind NAT are
    // many people).
    table.closed(2, "a");
    table.closed(8, "a");
    EXPECT_EQ(show(table.open(10, "2001:db8::1", now)), "open");
    EXPECT_EQ(show(table.open(11, "2001:db8::2", now)), "open");
    EXPECT_EQ(show(table.open(12, "2001:db8::3", now)), "too many from the address");
    EXPECT_EQ(show(table.open(13, "10.0.0.1", now)), "open");
}

TEST(ConnectionTable, OverTheLoginLinkBoundThePrefixWithMostLosesItsOldestIfOldEnough) {
    testing::FakeClock clock;
    ConnectionTable table({100, 10, 4, 30s});
    const auto open = [&](std::uint64_t id, const std::string& address) {
        return show(table.open(id, address, clock.now()));
    };
    open(1, "192.0.2.1");  // a user's login window, open all along
    clock.advance(10s);
    open(2, "10.0.0.1");
    open(3, "10.0.0.2");
    open(4, "10.9.0.1");
    EXPECT_EQ(open(5, "10.0.0.3"), "refused: login links") << "none is 30 s old";
    clock.advance(20s);
    EXPECT_EQ(open(5, "10.0.0.3"), "refused: login links")
        << "10.0.0.0/24 holds the most and its links are young; the user's is not taken";
    clock.advance(10s);
    EXPECT_EQ(open(6, "10.0.0.3"), "open, close 2");
    table.closed(2, "10.0.0.1");
    EXPECT_EQ(open(7, "10.9.0.2"), "open, close 3") << "10.0.0.0/24 still holds the most";
    table.closed(3, "10.0.0.2");
    table.joinedChat(4, "10.9.0.1");  // a chat session is no login link
    EXPECT_EQ(open(8, "10.9.0.3"), "open") << "under the bound again";
    EXPECT_EQ(open(9, "10.9.0.4"), "refused: login links") << "10.9.0.0/24's are young";
    clock.advance(30s);
    EXPECT_EQ(open(9, "10.9.0.4"), "open, close 7");
    EXPECT_EQ(table.loginLinks(), 5u) << "1, 6, 7 (until closed), 8 and 9";
    EXPECT_EQ(table.connections(), 6u);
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
