// The slow-down after failed logins: free failures, then a doubling delay up
// to its cap, per address and per (prefix, nick) pair; the nick's own
// slow-down only for prefixes that failed on it; cleared by a success and
// forgotten after a quiet while.
#include <gtest/gtest.h>

#include <string>

#include "server/limits/login_throttle.h"
#include "support/fake_clock.h"

namespace pochta::server {
namespace {

using namespace std::chrono_literals;

class LoginThrottleTest : public ::testing::Test {
  protected:
    // How long a check for (address, nick) must wait now, in ms.
    long long wait(const std::string& address, const std::u16string& nick) const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   throttle_.standing(address, nick, clock_.now()).allowedAt - clock_.now())
            .count();
    }
    LoginThrottle::Standing standing(const std::string& address, const std::u16string& nick) {
        return throttle_.standing(address, nick, clock_.now());
    }
    void fail(const std::string& address, const std::u16string& nick, int times = 1) {
        for (int i = 0; i < times; ++i)
            throttle_.failed(address, nick, clock_.now());
    }

    testing::FakeClock clock_;
    LoginThrottle throttle_{{3, 500ms, 4000ms}};
};

TEST_F(LoginThrottleTest, AfterTheFreeFailuresEachOneDoublesTheDelayUpToItsCap) {
    const long long expected[] = {0, 0, 0, 500, 1000, 2000, 4000, 4000};
    for (int failures = 0; failures < 8; ++failures) {
        EXPECT_EQ(wait("10.0.0.1", u"anna"), expected[failures]) << failures << " failures";
        fail("10.0.0.1", u"anna");
    }
    EXPECT_EQ(standing("10.0.0.1", u"anna").pairFailures, 8u);
    EXPECT_EQ(standing("10.0.0.99", u"x").prefixFailures, 8u) << "the /24's";
    clock_.advance(3s);
    EXPECT_EQ(wait("10.0.0.1", u"anna"), 1000) << "the delay runs from the last failure";
}

TEST_F(LoginThrottleTest, GuessersOfANickSlowThemselvesNotItsOwnerElsewhere) {
    // Forty guessers from forty /24s, one try each, at one public nick.
    for (int i = 0; i < 40; ++i)
        fail("10.1." + std::to_string(i) + ".7", u"anna");
    EXPECT_EQ(wait("192.0.2.5", u"anna"), 0) << "the owner, from a prefix that never failed";
    EXPECT_EQ(standing("192.0.2.5", u"anna").pairFailures, 0u);
    EXPECT_EQ(wait("10.1.3.7", u"anna"), 4000) << "a guesser's next try waits for the nick's";
    EXPECT_EQ(wait("10.1.3.8", u"anna"), 4000) << "so does its neighbour in the /24";
    EXPECT_EQ(wait("10.1.3.7", u"boris"), 0) << "one failure of the address is free";

    // One address guessing many nicks slows down for every nick.
    for (int i = 0; i < 5; ++i)
        fail("10.2.0.1", u"nick" + std::u16string(1, char16_t(u'a' + i)));
    EXPECT_EQ(wait("10.2.0.1", u"zoe"), 2000);
    EXPECT_EQ(wait("10.2.0.2", u"zoe"), 0) << "the address, not its /24";
    EXPECT_EQ(standing("10.2.0.2", u"zoe").prefixFailures, 5u);

    // IPv6 counts by /64.
    fail("2001:db8:0:1::1", u"vera", 4);
    EXPECT_EQ(wait("2001:db8:0:1::ffff", u"vera"), 1000);
    EXPECT_EQ(wait("2001:db8:0:2::1", u"vera"), 0);
}

TEST_F(LoginThrottleTest, ASuccessClearsTheNickAndPairNotTheAddressAndQuietTimeClearsAll) {
    fail("10.0.0.1", u"anna", 5);
    throttle_.succeeded("10.0.0.1", u"anna");
    EXPECT_EQ(standing("10.0.0.1", u"anna").pairFailures, 0u);
    EXPECT_EQ(wait("10.0.0.1", u"anna"), 2000) << "the address keeps its failures";
    clock_.advance(kFailureMemory - 1s);
    EXPECT_EQ(standing("10.0.0.1", u"x").prefixFailures, 5u);
    clock_.advance(1s);
    EXPECT_EQ(standing("10.0.0.1", u"x").prefixFailures, 0u);
    EXPECT_EQ(wait("10.0.0.1", u"anna"), 0);
    fail("10.0.0.1", u"anna");
    EXPECT_EQ(standing("10.0.0.1", u"anna").pairFailures, 1u) << "counted afresh";
}

}  // namespace
}  // namespace pochta::server
