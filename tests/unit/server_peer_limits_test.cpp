// The bounds on what one address may take, without sockets: the connection
// table (in all, per address, login links pushed out from the address that
// holds the most), the server-wide sign-up bucket and the log's budgets (per
// network prefix and in all).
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

// Renders an admission as the string the expectations compare. An Open verdict may carry the id of
// a connection to close, shown as "open, close N", so a check fails on a wrong verdict or a wrong
// id.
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
    // As the steps below bear out, this table admits 5 connections in all and 2 per address. The
    // login-link bound of 100 is never reached here.
    ConnectionTable table({5, 2, 100, 30s});
    EXPECT_EQ(show(table.open(1, "a", now)), "open");
    EXPECT_EQ(show(table.open(2, "a", now)), "open");
    // Ids 1 and 2 already fill address "a"'s 2 places.
    EXPECT_EQ(show(table.open(3, "a", now)), "too many from the address");
    EXPECT_EQ(show(table.open(4, "b", now)), "open");
    EXPECT_EQ(show(table.open(5, "c", now)), "open");
    EXPECT_EQ(show(table.open(6, "d", now)), "open");
    // Ids 1, 2, 4, 5 and 6 make 5 in all, so 7 is refused even though "e" holds none.
    EXPECT_EQ(show(table.open(7, "e", now)), "too many");
    table.closed(1, "a");
    // closed() lowers both the count in all and the address's count: "a" goes from 2 to 1, which
    // lets 8 in.
    EXPECT_EQ(table.from("a"), 1u);
    EXPECT_EQ(show(table.open(8, "a", now)), "open");
    EXPECT_EQ(table.connections(), 5u);
    table.joinedChat(8, "a");
    // Of the 5 open (2, 4, 5, 6 and 8), joinedChat takes 8 out of the login links, leaving 4.
    EXPECT_EQ(table.loginLinks(), 4u);
    table.closed(4, "b");
    // With 4 closed, the total is 4 and under the cap, so only "a"'s 2 and 8 can refuse 9.
    EXPECT_EQ(show(table.open(9, "a", now)), "too many from the address") << "chat sessions count";

    // IPv6 counts by /64; IPv4 by the address (neighbours behind NAT are
    // many people).
    table.closed(2, "a");
    table.closed(8, "a");
    // With 5 and 6 still open, 10 and 11 share one /64 and reach its cap of 2. 13, at an IPv4
    // address, is counted on its own and makes 5 in all.
    EXPECT_EQ(show(table.open(10, "2001:db8::1", now)), "open");
    EXPECT_EQ(show(table.open(11, "2001:db8::2", now)), "open");
    EXPECT_EQ(show(table.open(12, "2001:db8::3", now)), "too many from the address");
    EXPECT_EQ(show(table.open(13, "10.0.0.1", now)), "open");
}

TEST(ConnectionTable, OverTheLoginLinkBoundThePrefixWithMostLosesItsOldestIfOldEnough) {
    testing::FakeClock clock;
    // Login links are bounded at 4, and a link must be 30 s old before it may be pushed out. The
    // other two caps are too high to matter here.
    ConnectionTable table({100, 10, 4, 30s});
    const auto open = [&](std::uint64_t id, const std::string& address) {
        return show(table.open(id, address, clock.now()));
    };
    open(1, "192.0.2.1");  // a user's login window, open all along
    clock.advance(10s);
    open(2, "10.0.0.1");
    open(3, "10.0.0.2");
    open(4, "10.9.0.1");
    // At t=10 s link 1 is 10 s old and links 2 to 4 are new, so none may go and the fifth is
    // refused.
    EXPECT_EQ(open(5, "10.0.0.3"), "refused: login links") << "none is 30 s old";
    clock.advance(20s);
    // At t=30 s link 1 is old enough, but the link to close comes only from the prefix with the
    // most links (2 and 3), never from the oldest overall.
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
    // At t=70 s link 7 is 30 s old.
    EXPECT_EQ(open(9, "10.9.0.4"), "open, close 7");
    EXPECT_EQ(table.loginLinks(), 5u) << "1, 6, 7 (until closed), 8 and 9";
    EXPECT_EQ(table.connections(), 6u);
}

TEST(TokenBucket, LetsABurstThroughThenTheRate) {
    testing::FakeClock clock;
    // The bucket starts full at 30. The steps below show one token coming back per 1000 ms, 60 a
    // minute, and never more than 30 held.
    TokenBucket bucket(60, 30);
    int taken = 0;
    while (bucket.tryTake(clock.now()))
        ++taken;
    EXPECT_EQ(taken, 30);
    clock.advance(999ms);
    // 999 ms refills less than a whole token, and at 1000 ms there is exactly one.
    EXPECT_FALSE(bucket.tryTake(clock.now()));
    clock.advance(1ms);
    EXPECT_TRUE(bucket.tryTake(clock.now()));
    EXPECT_FALSE(bucket.tryTake(clock.now()));
    // Ten minutes would refill 600 tokens, but the count stops at the burst.
    clock.advance(10min);
    taken = 0;
    while (bucket.tryTake(clock.now()))
        ++taken;
    EXPECT_EQ(taken, 30) << "never more than the burst";
}

TEST(LogBudget, APrefixGetsItsLinesPerIntervalAndOneSummaryForTheRest) {
    testing::FakeClock clock;
    std::ostringstream out;
    // The summaries bear out 2 lines per prefix per interval, and 1000 in all is never reached.
    // kLogInterval is the 10 s they print.
    Log log(out, clock, 2, 1000);
    for (int i = 0; i < 5; ++i)
        log.peer("10.0.1.1", "refused " + std::to_string(i));
    log.peer("10.0.2.1", "opened");
    log.line("listening");
    clock.advance(kLogInterval);
    log.peer("10.0.1.1", "refused 5");
    log.peer("10.0.3.1", "opened");
    log.flush();  // the interval of 10.0.2.1 is over, with nothing left out
    clock.advance(kLogInterval);
    log.peer("10.0.3.1", "x");
    log.peer("10.0.3.1", "y");
    log.peer("10.0.3.1", "z");
    log.flush();  // 10.0.3.1's interval began with "x": not over yet
    EXPECT_EQ(out.str(),
              "pochta-server: refused 0\n"
              "pochta-server: refused 1\n"
              "pochta-server: opened\n"
              "pochta-server: listening\n"
              "pochta-server: 3 lines about 10.0.1.0/24 left out (over 2 in 10 s)\n"
              "pochta-server: refused 5\n"
              "pochta-server: opened\n"
              "pochta-server: x\n"
              "pochta-server: y\n");
    // At t=30 s the interval begun with x is over, so flush writes z's summary.
    clock.advance(kLogInterval);
    log.flush();
    EXPECT_TRUE(out.str().ends_with("1 line about 10.0.3.0/24 left out (over 2 in 10 s)\n"));
}

TEST(LogBudget, AddressesOfOneNetworkShareTheBudgetOfTheirPrefix) {
    testing::FakeClock clock;
    std::ostringstream out;
    Log log(out, clock, 2, 1000);
    for (const char* address :
         {"10.0.1.1", "10.0.1.200", "10.0.1.3", "10.0.2.1", "2001:db8::1", "2001:db8::ffff:1",
          "2001:db8::2", "2001:db8:0:1::1", "::ffff:10.0.1.4"}) {
        log.peer(address, std::string("from ") + address);
    }
    clock.advance(kLogInterval);
    log.peer("10.0.1.9", "again");
    log.peer("2001:db8::9", "again");
    EXPECT_EQ(out.str(),
              "pochta-server: from 10.0.1.1\n"
              "pochta-server: from 10.0.1.200\n"
              "pochta-server: from 10.0.2.1\n"
              "pochta-server: from 2001:db8::1\n"
              "pochta-server: from 2001:db8::ffff:1\n"
              "pochta-server: from 2001:db8:0:1::1\n"
              "pochta-server: 2 lines about 10.0.1.0/24 left out (over 2 in 10 s)\n"
              "pochta-server: again\n"
              "pochta-server: 1 line about 2001:db8::/64 left out (over 2 in 10 s)\n"
              "pochta-server: again\n");
}

TEST(LogBudget, OverTheBudgetInAllLinesAreCountedInOneSummaryAndLineIsNeverCut) {
    testing::FakeClock clock;
    std::ostringstream out;
    Log log(out, clock, 3, 5);
    for (int i = 0; i < 3; ++i) {
        for (const char* address : {"10.0.1.1", "10.0.2.1", "10.0.3.1"})
            log.peer(address, std::string(address) + " #" + std::to_string(i));
    }
    // Over its prefix's budget too: its summary is one more line left out.
    log.peer("10.0.3.1", "a fourth");
    // line() is written even with the budget in all used up.
    log.line("operator: kicked anna");
    log.flush();  // the interval is not over
    clock.advance(kLogInterval);
    log.flush();
    log.peer("10.0.1.1", "next interval");
    EXPECT_EQ(out.str(),
              "pochta-server: 10.0.1.1 #0\n"
              "pochta-server: 10.0.2.1 #0\n"
              "pochta-server: 10.0.3.1 #0\n"
              "pochta-server: 10.0.1.1 #1\n"
              "pochta-server: 10.0.2.1 #1\n"
              "pochta-server: operator: kicked anna\n"
              "pochta-server: 5 lines about 3 prefixes left out (server-wide budget of 5 in 10 s), "
              "most about 10.0.3.0/24 (3)\n"
              "pochta-server: next interval\n");
}

// A prefix's summary is a line under the budget in all; left out, it counts
// as the lines it stands for.
TEST(LogBudget, APrefixSummaryLeftOutCountsItsLines) {
    testing::FakeClock clock;
    std::ostringstream out;
    // "a1" uses both budgets of 1. The output has no server-wide summary for this first interval,
    // so the four lines after it count only toward the prefix's own summary.
    Log log(out, clock, 1, 1);
    log.peer("10.0.1.1", "a1");
    for (int i = 0; i < 4; ++i)
        log.peer("10.0.1.1", "over its prefix's budget");
    clock.advance(kLogInterval);
    log.peer("10.0.2.1", "b1");  // the budget in all of this interval
    log.peer("10.0.1.1", "a2");  // after the summary of its last interval, both left out
    clock.advance(kLogInterval);
    log.flush();
    EXPECT_EQ(out.str(),
              "pochta-server: a1\n"
              "pochta-server: b1\n"
              "pochta-server: 5 lines about 1 prefix left out (server-wide budget of 1 in 10 s), "
              "most about 10.0.1.0/24 (5)\n");
}

// Lines from more prefixes than the log follows are counted without an
// entry of their own; once the interval is over the entries are let go.
TEST(LogBudget, PrefixesPastTheOnesFollowedAreCountedInAll) {
    testing::FakeClock clock;
    std::ostringstream out;
    // At one line per prefix, the 60 per prefix cannot bind; only the 10 in all does.
    Log log(out, clock, 60, 10);
    const auto address = [](std::size_t i) {
        return "10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".1";
    };
    const std::size_t many = kMaxLogPrefixes + 1000;
    for (std::size_t i = 0; i < many; ++i)
        log.peer(address(i), "from " + address(i));
    clock.advance(kLogInterval);
    log.flush();
    log.peer("10.200.0.1", "a new prefix");
    const std::string summary = "pochta-server: " + std::to_string(many - 10) + " lines about " +
                                std::to_string(kMaxLogPrefixes - 10) +
                                " prefixes left out (server-wide budget of 10 in 10 s), most about "
                                "10.0.10.0/24 (1); 1000 of them about prefixes past the " +
                                std::to_string(kMaxLogPrefixes) + " followed at once\n";
    // After flush lets the entries go, a new prefix gets one again and its line is written. On
    // failure, only the last 600 bytes at most are shown.
    EXPECT_TRUE(out.str().ends_with("from 10.0.9.1\n" + summary + "pochta-server: a new prefix\n"))
        << out.str().substr(out.str().size() - std::min<std::size_t>(out.str().size(), 600));
}

}  // namespace
}  // namespace pochta::server
