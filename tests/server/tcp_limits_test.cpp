// pochta-server over real TCP: the limits that keep it up. A
// megabyte without "~" and bytes that start no request close that connection
// only; 500 idle connections leave it answering others; idle login links and
// silent chat sessions are closed; over the connection cap a connection is
// closed at once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/server_args.h"
#include "support/server_process.h"
#include "support/tcp_client.h"
#include "support/temp_dir.h"
#include "support/test_addresses.h"

namespace pochta::server {
namespace {

using testing::ServerProcess;
using testing::TcpClient;

const std::string kAddress = addresses::kTcpLimits;

class ServerTcpLimits : public ::testing::Test {
  protected:
    void start(std::vector<std::string> extra = {}) {
        server_ = std::make_unique<ServerProcess>(testing::polledServerArgs(kAddress, dir_, extra));
    }

    // A fresh connection gets its answer.
    static void expectAnswered(const std::string& nick) {
        EXPECT_TRUE(testing::signUp(kAddress, nick)) << nick;
    }

    testing::TempDir dir_;
    std::unique_ptr<ServerProcess> server_;
};

TEST_F(ServerTcpLimits, AMegabyteWithoutTildeOrBadBytesCloseOnlyThatConnection) {
    start();
    TcpClient flood(kAddress);
    TcpClient garbage(kAddress);
    TcpClient lowerCase(kAddress);
    flood.send("RCHanna" + std::string(1 << 20, 'x'));  // may break off when the server closes
    garbage.send("GET / HTTP/1.0\r\n\r\n");
    lowerCase.send("log anna~pw~");
    EXPECT_TRUE(flood.closedByServer());
    EXPECT_TRUE(garbage.closedByServer());
    EXPECT_TRUE(lowerCase.closedByServer());
    expectAnswered("anna");
    EXPECT_TRUE(server_->waitForLog("request over 16384 bytes")) << server_->log();
    EXPECT_TRUE(server_->waitForLog("bytes that start no request", 2)) << server_->log();
}

TEST_F(ServerTcpLimits, FiveHundredIdleConnectionsLeaveTheServerAnswering) {
    // All from one address, and every one logged.
    start({"--max-connections-per-address", "1000", "--log-lines-per-address", "10000",
           "--log-lines-in-all", "10000"});
    std::vector<TcpClient> idle;
    for (int i = 0; i < 500; ++i)
        idle.emplace_back(kAddress);
    ASSERT_TRUE(server_->waitForLog("opened #500")) << server_->log();
    expectAnswered("anna");
    idle.front().send("SCH~");  // a login link: ignored, and the link stays open
    idle.front().send("LOGanna~pw~");
    EXPECT_EQ(idle.front().receive(14), "LOGTrue~1~1~1~");
}

TEST_F(ServerTcpLimits, IdleLoginLinksAreClosed) {
    start({"--login-idle-ms", "200"});
    TcpClient idle(kAddress);
    TcpClient talking(kAddress);
    talking.send("LOGanna~pw~");
    EXPECT_TRUE(idle.closedByServer());
    EXPECT_TRUE(talking.closedByServer());
    EXPECT_TRUE(server_->waitForLog("(login link idle)", 2)) << server_->log();
}

TEST_F(ServerTcpLimits, SilentChatSessionsAreClosedAfterTheirOwnLimit) {
    // The login links' limit stays far beyond the bound: the chat session
    // must switch to its own, shorter one when it joins.
    start({"--chat-idle-ms", "200"});
    expectAnswered("anna");
    testing::ChatLink chat = testing::openChat(kAddress, "anna");
    ASSERT_EQ(chat.loginReply, "LOGTrue~1~1~1~");
    chat.link.send("SCH~");
    ASSERT_EQ(chat.link.receive(3), "SCH");
    EXPECT_TRUE(chat.link.closedByServer());
    EXPECT_TRUE(server_->waitForLog("(chat session silent)")) << server_->log();
}

TEST_F(ServerTcpLimits, OverTheConnectionCapANewConnectionIsClosedAtOnce) {
    start({"--max-connections", "2"});
    auto first = std::make_unique<TcpClient>(kAddress);
    TcpClient second(kAddress);
    ASSERT_TRUE(server_->waitForLog("opened #2")) << server_->log();
    TcpClient third(kAddress);
    EXPECT_TRUE(third.closedByServer());
    EXPECT_TRUE(server_->waitForLog("refused #3")) << server_->log();
    first.reset();
    ASSERT_TRUE(server_->waitForLog("closed #1")) << server_->log();
    expectAnswered("anna");
}

}  // namespace
}  // namespace pochta::server
