// pochta-server over real TCP: a clean stop exits 0 and a
// restart keeps accounts and lines; kill -9 while lines are being written
// loses no line that an "SCH" reply had already shown.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

#include "protocol/cp1251.h"
#include "server/wire/messages.h"
#include "support/server_args.h"
#include "support/server_process.h"
#include "support/tcp_client.h"
#include "support/temp_dir.h"
#include "support/test_addresses.h"

namespace pochta::server {
namespace {

using testing::ServerProcess;
using testing::TcpClient;

const std::string kAddress = addresses::kTcpDurability;

class ServerTcpDurability : public ::testing::Test {
  protected:
    std::unique_ptr<ServerProcess> start() {
        // The test asks for "SCH" far more often than a client.
        return std::make_unique<ServerProcess>(
            testing::polledServerArgs(kAddress, dir_, {"--poll-interval-ms", "0"}));
    }

    static void signUp(const std::string& nick) {
        ASSERT_TRUE(testing::signUp(kAddress, nick, " 10~ 20~ 30~")) << nick;
    }

    static TcpClient chat(const std::string& nick) {
        testing::ChatLink chat = testing::openChat(kAddress, nick);
        EXPECT_EQ(chat.loginReply, "LOGTrue~10~20~30~");
        return std::move(chat.link);
    }

    // The shown form of a line by `nick`.
    static std::string shown(const std::string& nick, const std::string& text) {
        return nick + ": " + text + "`010`020`030`~";
    }

    testing::TempDir dir_;
};

TEST_F(ServerTcpDurability, ACleanStopExitsZeroAndARestartKeepsEverything) {
    auto server = start();
    signUp("anna");
    TcpClient anna = chat("anna");
    anna.send("RCHanna~before the restart~SCH~");
    const std::string line = shown("anna", "before the restart");
    ASSERT_EQ(anna.receive(3 + line.size()), "SCH" + line);
    const int status = server->terminate();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << server->log();

    server = start();
    TcpClient again = chat("anna");
    again.send("SCH~");
    EXPECT_EQ(again.receive(3 + line.size()), "SCH" + line);
    TcpClient other(kAddress);
    other.send("REGANNA~pw~~~~~~ 1~ 1~ 1~");
    const std::string taken = "MSG" + encodeCp1251(msg::kNickTaken);
    EXPECT_EQ(other.receive(taken.size()), taken);
}

TEST_F(ServerTcpDurability, KillNineLosesNoLineThatWasServed) {
    auto server = start();
    signUp("anna");
    signUp("boris");
    TcpClient anna = chat("anna");
    TcpClient boris = chat("boris");
    std::string served;
    for (int i = 0; i < 5; ++i) {
        anna.send("RCHanna~served " + std::to_string(i) + "~SCH~");
        served += shown("anna", "served " + std::to_string(i));
        ASSERT_EQ(anna.receive(3 + served.size()), "SCH" + served);
    }
    // Lines in flight when the server dies may or may not be kept.
    for (int i = 0; i < 5; ++i)
        boris.send("RCHboris~in flight " + std::to_string(i) + "~");
    server->kill9();

    server = start();
    TcpClient after = chat("anna");
    // The "AUS" reply marks the end of the "SCH" reply before it.
    after.send("SCH~AUS~");
    std::string reply = after.receiveUntil("AUSanna~");
    ASSERT_TRUE(reply.starts_with("SCH" + served) && reply.ends_with("AUSanna~")) << reply;
    // Whatever else was kept is boris's lines, whole and in order.
    const std::string rest = reply.substr(3 + served.size(), reply.size() - 11 - served.size());
    std::string expectedRest;
    for (int i = 0; i < 5 && expectedRest.size() < rest.size(); ++i) {
        expectedRest += shown("boris", "in flight " + std::to_string(i));
    }
    EXPECT_EQ(rest, expectedRest);
}

}  // namespace
}  // namespace pochta::server
