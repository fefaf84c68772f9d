// Attacks on the connection slots, over real TCP, with the hoarders on
// 127.1.x.y and users on 127.2.0.y: one address opening more connections than
// its cap, and one keeping login links open to fill the bound on them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/attacks.h"
#include "support/server_args.h"
#include "support/server_process.h"
#include "support/tcp_client.h"
#include "support/temp_dir.h"
#include "support/test_addresses.h"

namespace pochta::server {
namespace {

using testing::ServerProcess;
using testing::TcpClient;

class ServerTcpAttackSlots : public ::testing::Test {
  protected:
    void start(const std::string& address, std::vector<std::string> extra) {
        address_ = address;
        server_ = std::make_unique<ServerProcess>(testing::polledServerArgs(address, dir_, extra));
        ASSERT_TRUE(testing::signUp(address_, "boris"));
    }

    testing::TempDir dir_;
    std::string address_;
    std::unique_ptr<ServerProcess> server_;
};

TEST_F(ServerTcpAttackSlots, OneAddressGetsItsCapAndNoMoreWhileOthersConnect) {
    start(addresses::kSlotsCap, {"--log-lines-per-address", "1000"});  // the default cap of 64
    const std::string hoarder = "127.1.4.1";
    std::vector<TcpClient> held;
    for (int i = 0; i < 64; ++i)
        held.emplace_back(address_, hoarder);
    ASSERT_TRUE(server_->waitForLog("opened #", 65)) << server_->log();  // and boris's sign-up

    TcpClient over(address_, hoarder);
    EXPECT_TRUE(over.closedByServer());
    EXPECT_TRUE(server_->waitForLog("from 127.1.4.1 (64 connections from this address)"))
        << server_->log();
    const testing::RetriedLogin boris = testing::logInRetrying(address_, "127.2.0.8", "boris");
    EXPECT_EQ(boris.reply, "LOGTrue~1~1~1~");

    // Every one held is a live link, and a closed one frees its place.
    held.back().send("LOGboris~pw~");
    EXPECT_EQ(testing::receiveLoginReply(held.back()), "LOGTrue~1~1~1~");
    held.pop_back();
    ASSERT_TRUE(server_->waitForLog("closed #")) << server_->log();
    TcpClient again(address_, hoarder);
    again.send("LOGboris~pw~");
    EXPECT_EQ(testing::receiveLoginReply(again), "LOGTrue~1~1~1~");
}

TEST_F(ServerTcpAttackSlots, HoardedLoginLinksMakeWayForNewcomersAndChatSessionsStay) {
    start(addresses::kSlotsHoarded, {"--max-login-links", "20", "--login-link-grace-ms", "1000",
                                     "--log-lines-per-address", "1000"});
    testing::ChatLink chat = testing::openChat(address_, "boris");
    ASSERT_EQ(chat.loginReply, "LOGTrue~1~1~1~");

    // Two hoarders of one /24 fill the bound on login links, one with 15.
    std::vector<TcpClient> hoard;
    for (int i = 0; i < 20; ++i)
        hoard.emplace_back(address_, i < 15 ? "127.1.5.1" : "127.1.5.2");
    ASSERT_TRUE(server_->waitForLog("opened #", 23)) << server_->log();

    // Within the grace of the hoarded links a newcomer is refused; after it,
    // newcomers each close the oldest link of the /24 holding the most.
    TcpClient early(address_, "127.2.0.8");
    EXPECT_TRUE(early.closedByServer());
    EXPECT_TRUE(server_->waitForLog("login links open, none old enough to close"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    std::vector<TcpClient> newcomers;
    for (const char* source : {"127.2.0.9", "127.2.0.10"}) {
        newcomers.emplace_back(address_, source);
        newcomers.back().send("LOGboris~pw~");
        EXPECT_EQ(testing::receiveLoginReply(newcomers.back()), "LOGTrue~1~1~1~") << source;
    }
    EXPECT_TRUE(hoard[0].closedByServer());
    EXPECT_TRUE(hoard[1].closedByServer());
    EXPECT_TRUE(server_->waitForLog("(login link closed for a newer connection)", 2));
    hoard[15].send("LOGboris~pw~");
    EXPECT_EQ(testing::receiveLoginReply(hoard[15]), "LOGTrue~1~1~1~") << "the other's stay";

    // The chat session is not a login link: it was never a candidate.
    chat.link.send("AUS~");
    EXPECT_EQ(chat.link.receive(9), "AUSboris~");
}

}  // namespace
}  // namespace pochta::server
