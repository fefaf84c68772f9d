// The slow-down after failed logins: free failures, then a doubling delay up
// to its cap, per address and per nick alike, cleared for the nick by a
// success and forgotten after a quiet while.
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
                   throttle_.allowedAt(address, nick, clock_.now()) - clock_.now())
            .count();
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
    EXPECT_EQ(throttle_.failures("10.0.0.1", u"x", clock_.now()), 8u);
    clock_.advance(3s);
    EXPECT_EQ(wait("10.0.0.1", u"anna"), 1000) << "the delay runs from the last failure";
}

TEST_F(LoginThrottleTest, SlowsTheAddressForEveryNickAndTheNickFromEveryAddress) {
    fail("10.0.0.1", u"anna", 2);
    fail("10.0.0.1", u"boris", 2);  // the address: 4 failures, each nick 2
    EXPECT_EQ(wait("10.0.0.1", u"vera"), 1000);
    EXPECT_EQ(wait("10.0.0.2", u"anna"), 0);
    for (int i = 0; i < 4; ++i)
        fail("10.0.1." + std::to_string(i), u"vera");  // unknown or not, a nick is a nick
    EXPECT_EQ(wait("10.0.9.9", u"vera"), 1000);
    EXPECT_EQ(wait("10.0.9.9", u"anna"), 0);
    EXPECT_EQ(throttle_.failures("10.0.9.9", u"anna", clock_.now()), 2u) << "anna's";
    EXPECT_EQ(throttle_.failures("10.0.9.9", u"vera", clock_.now()), 4u) << "vera's";
    EXPECT_EQ(throttle_.failures("10.0.0.1", u"vera", clock_.now()), 4u) << "the address's";
    EXPECT_EQ(throttle_.failures("10.0.1.0", u"zoe", clock_.now()), 1u);
    EXPECT_EQ(throttle_.failures("10.0.9.9", u"zoe", clock_.now()), 0u);
}

TEST_F(LoginThrottleTest, ASuccessClearsTheNickNotTheAddressAndQuietTimeClearsBoth) {
    fail("10.0.0.1", u"anna", 5);
    throttle_.succeeded(u"anna");
    EXPECT_EQ(wait("10.0.0.2", u"anna"), 0);
    EXPECT_EQ(wait("10.0.0.1", u"anna"), 2000) << "the address keeps its failures";
    clock_.advance(kFailureMemory - 1s);
    EXPECT_EQ(throttle_.failures("10.0.0.1", u"x", clock_.now()), 5u);
    clock_.advance(1s);
    EXPECT_EQ(throttle_.failures("10.0.0.1", u"x", clock_.now()), 0u);
    EXPECT_EQ(wait("10.0.0.1", u"anna"), 0);
    fail("10.0.0.1", u"anna");
    EXPECT_EQ(throttle_.failures("10.0.0.1", u"x", clock_.now()), 1u) << "counted afresh";
}

}  // namespace
}  // namespace pochta::server
