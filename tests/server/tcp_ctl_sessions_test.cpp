// pochtactl's view of the running server: who lists the chat
// sessions, kick ends a nick's sessions (and fails when it has none), and
// stats counts accounts, lines, sessions, requests, sign-ups and refused
// logins. (lines and purge, which work on the store, are in
// tcp_ctl_accounts_test.cpp, on both stores.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "support/ctl_run.h"
#include "support/server_args.h"
#include "support/server_process.h"
#include "support/tcp_client.h"
#include "support/temp_dir.h"
#include "support/test_addresses.h"

namespace pochta::server {
namespace {

using testing::CtlResult;
using testing::runCtl;
using testing::TcpClient;

const std::string kAddress = addresses::kCtlSessions;

class ServerTcpCtlSessions : public ::testing::Test {
  protected:
    ServerTcpCtlSessions()
        : server_(
              testing::polledServerArgs(kAddress, dir_,
                                        {"--control", dir_.file("control"), "--poll-interval-ms",
                                         "0", "--chat-sessions-per-account", "64"})) {}

    CtlResult ctl(std::vector<std::string> args) {
        args.insert(args.begin(),
                    {"--db", dir_.file("pochta.db"), "--control", dir_.file("control")});
        return runCtl(args);
    }

    // Opens a chat session of a signed-up nick; the "AUS" answer shows
    // it joined.
    TcpClient join(const std::string& nick) {
        testing::ChatLink chat = testing::openChat(kAddress, nick);
        EXPECT_EQ(chat.loginReply, "LOGTrue~1~1~1~") << nick;
        chat.link.send("AUS~");
        EXPECT_NE(chat.link.receiveUntil("~").find(nick + "~"), std::string::npos) << nick;
        return std::move(chat.link);
    }

    // Asks for "SCH" until the answer holds `count` lines (the lines of other
    // links may arrive a moment later); returns the last answer.
    static std::string room(TcpClient& link, std::size_t count) {
        std::string reply;
        for (int i = 0; i < 50; ++i) {
            link.send("SCH~");
            reply = link.receiveTildes(count, std::chrono::milliseconds(500));
            if (std::count(reply.begin(), reply.end(), '~') == static_cast<long>(count))
                break;
        }
        return reply;
    }

    testing::TempDir dir_;
    testing::ServerProcess server_;
};

TEST_F(ServerTcpCtlSessions, WhoListsTheSessionsAndKickEndsOneNicksOnly) {
    ASSERT_TRUE(testing::signUp(kAddress, "anna"));
    ASSERT_TRUE(testing::signUp(kAddress, "boris"));
    TcpClient anna = join("anna");
    TcpClient boris = join("boris");
    TcpClient anna2 = join("anna");

    const CtlResult who = ctl({"who"});
    ASSERT_EQ(who.status, 0) << who.err;
    // nick, address, since (UTC), one line each in join order.
    std::istringstream lines(who.out);
    std::string nicks;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
        ASSERT_NE(tab2, std::string::npos) << line;
        nicks += line.substr(0, tab1) + " ";
        EXPECT_TRUE(line.substr(tab1 + 1, tab2 - tab1 - 1).starts_with("127.")) << line;
        const std::string since = line.substr(tab2 + 1);
        EXPECT_TRUE(since.size() == 20 && since[10] == 'T' && since.ends_with("Z")) << line;
    }
    EXPECT_EQ(nicks, "anna boris anna ");

    const CtlResult kicked = ctl({"kick", "ANNA"});
    ASSERT_EQ(kicked.status, 0) << kicked.err;
    EXPECT_EQ(kicked.out, "kicked ANNA (2 chat sessions ended)\n");
    EXPECT_TRUE(anna.closedByServer());
    EXPECT_TRUE(anna2.closedByServer());
    boris.send("AUS~");
    EXPECT_EQ(boris.receiveUntil("~"), "AUSboris~");
    EXPECT_TRUE(ctl({"who"}).out.starts_with("boris\t127."));
    EXPECT_TRUE(server_.waitForLog("(uid " + std::to_string(geteuid()) +
                                   "): kicked ANNA (2 chat sessions ended)"))
        << server_.log();

    const CtlResult again = ctl({"kick", "anna"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "pochtactl: anna has no chat session\n");
}

TEST_F(ServerTcpCtlSessions, StatsCountWhatHappenedSinceTheStart) {
    ASSERT_TRUE(testing::signUp(kAddress, "anna"));
    ASSERT_TRUE(testing::signUp(kAddress, "boris"));
    TcpClient anna = join("anna");
    anna.send("RCHanna~hi~");
    room(anna, 1);
    for (const char* wrong : {"LOGanna~nope~", "LOGnobody~pw~"}) {
        TcpClient c(kAddress);
        c.send(wrong);
        c.receive(3);
    }
    const CtlResult stats = ctl({"stats"});
    ASSERT_EQ(stats.status, 0) << stats.err;
    for (const char* expected : {"accounts: 2\n", "banned: 0\n", "lines: 1\n", "sessions now: 1\n",
                                 "  over TLS: 0\n", "  over plain links: 1\n", "sign-ups: 2\n",
                                 "refused logins: 2\n", "server started: 20"}) {
        EXPECT_NE(stats.out.find(expected), std::string::npos) << expected << " in\n" << stats.out;
    }
    // 2 sign-ups, a login and "LUS", "AUS", "RCH", at least one "SCH", 2 refused logins.
    const std::size_t at = stats.out.find("requests served: ");
    ASSERT_NE(at, std::string::npos) << stats.out;
    EXPECT_GE(std::stoi(stats.out.substr(at + 17)), 9) << stats.out;
}

}  // namespace
}  // namespace pochta::server
