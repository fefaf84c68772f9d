// pochta-server over real TCP: two replies on one connection
// go out at least the reply gap (30 ms) apart, whether the requests came in
// one write or the second came as soon as the first reply was in. The gap
// counts from the end of the earlier write, which lies after the first
// request was sent, so the time from that send to the second reply is a
// lower bound that no scheduling delay can break.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "server/net/session.h"
#include "support/server_args.h"
#include "support/server_process.h"
#include "support/tcp_client.h"
#include "support/temp_dir.h"
#include "support/test_addresses.h"

namespace pochta::server {
namespace {

const std::string kAddress = addresses::kReplyGap;

TEST(ServerReplyGap, SecondReplyComesAtLeastTheGapAfterTheFirst) {
    testing::TempDir dir;
    testing::ServerProcess server(
        testing::polledServerArgs(kAddress, dir, {"--poll-interval-ms", "0"}));
    ASSERT_TRUE(testing::signUp(kAddress, "anna"));
    testing::ChatLink chat = testing::openChat(kAddress, "anna");
    ASSERT_EQ(chat.loginReply.rfind("LOGTrue~", 0), 0u) << chat.loginReply;

    for (const bool oneWrite : {true, false}) {
        const auto sent = std::chrono::steady_clock::now();
        if (oneWrite) {
            ASSERT_TRUE(chat.link.send("SCH~AUS~"));
            EXPECT_EQ(chat.link.receive(3), "SCH");  // an empty room
        } else {
            ASSERT_TRUE(chat.link.send("SCH~"));
            EXPECT_EQ(chat.link.receive(3), "SCH");
            ASSERT_TRUE(chat.link.send("AUS~"));
        }
        EXPECT_EQ(chat.link.receive(8), "AUSanna~");
        EXPECT_GE(std::chrono::steady_clock::now() - sent, kReplyGap)
            << (oneWrite ? "requests in one write" : "second request after the first reply");
    }
}

}  // namespace
}  // namespace pochta::server
