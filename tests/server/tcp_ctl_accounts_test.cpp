// pochtactl against the real pochta-server on 127.0.0.190: an account made
// by adduser logs in through the protocol; passwd stops the old password at
// once; ban ends the open chat session and the right password is then
// answered with the blocked message (a wrong one with the usual refusal);
// unban lets it in again; deluser --purge-lines ends the session, takes the
// lines out of the room and frees the nick. Each change leaves one log line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "protocol/cp1251.h"
#include "server/messages.h"
#include "support/ctl_run.h"
#include "support/server_process.h"
#include "support/tcp_client.h"
#include "support/temp_dir.h"

namespace pochta::server {
namespace {

using testing::CtlResult;
using testing::runCtl;
using testing::TcpClient;

const std::string kAddress = "127.0.0.190";

std::string msg(std::u16string_view text) {
    return "MSG" + encodeCp1251(text);
}

class ServerTcpCtlAccounts : public ::testing::Test {
  protected:
    ServerTcpCtlAccounts()
        : server_({"--listen", kAddress, "--db", dir_.file("pochta.db"), "--control",
                   dir_.file("control"), "--weak-password-hash", "--poll-interval-ms", "0",
                   "--chat-sessions-per-account", "64"}) {}

    CtlResult ctl(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), {"--db", dir_.file("pochta.db"), "--control",
                                   dir_.file("control"), "--weak-password-hash"});
        return runCtl(args, input);
    }

    // The answer to one "LOG" on a new login link, as long as `expected`.
    static std::string logIn(const std::string& nick, const std::string& password,
                             const std::string& expected) {
        TcpClient login(kAddress);
        login.send("LOG" + nick + "~" + password + "~");
        return login.receive(expected.size());
    }

    // A login and then the chat link, as the client opens them; the accounts
    // signUp() makes have the colour 1, 1, 1.
    static TcpClient chat(const std::string& nick) {
        const std::string ok = "LOGTrue~1~1~1~";
        EXPECT_EQ(logIn(nick, "pw", ok), ok) << nick;
        TcpClient link(kAddress);
        link.send("LUS" + nick + "~AUS~");
        EXPECT_NE(link.receiveUntil(nick + "~").find(nick), std::string::npos) << nick;
        return link;
    }

    testing::TempDir dir_;
    testing::ServerProcess server_;
};

TEST_F(ServerTcpCtlAccounts, AddedAccountLogsInAndANewPasswordCountsAtOnce) {
    const CtlResult added = ctl({"adduser", "Анна"}, "тайна\n");
    ASSERT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(added.out, "added Анна\n");
    EXPECT_EQ(logIn(encodeCp1251(u"анна"), encodeCp1251(u"тайна"), "LOGTrue~0~0~0~"),
              "LOGTrue~0~0~0~");
    EXPECT_TRUE(
        server_.waitForLog("(uid " + std::to_string(geteuid()) + "): added the account Анна"))
        << server_.log();

    const CtlResult changed = ctl({"passwd", "АННА"}, "new secret\r\n");
    ASSERT_EQ(changed.status, 0) << changed.err;
    EXPECT_EQ(changed.out, "new password set for Анна\n");
    EXPECT_EQ(logIn(encodeCp1251(u"Анна"), encodeCp1251(u"тайна"), msg(msg::kLoginFailed)),
              msg(msg::kLoginFailed));
    EXPECT_EQ(logIn(encodeCp1251(u"Анна"), "new secret", "LOGTrue~0~0~0~"), "LOGTrue~0~0~0~");
    EXPECT_TRUE(server_.waitForLog("set a new password for Анна")) << server_.log();
    EXPECT_EQ(server_.log().find("тайна"), std::string::npos) << "no password in the log";
    EXPECT_EQ(server_.log().find("new secret"), std::string::npos) << "no password in the log";

    // show reports the login that just happened.
    const CtlResult shown = ctl({"show", "анна"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("nick: Анна\n"), std::string::npos) << shown.out;
    EXPECT_EQ(shown.out.find("last login: -"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("banned: no\n"), std::string::npos) << shown.out;
}

TEST_F(ServerTcpCtlAccounts, BanEndsTheSessionAndRefusesOnlyTheRightPasswordUntilUnban) {
    ASSERT_TRUE(testing::signUp(kAddress, "anna"));
    TcpClient session = chat("anna");

    const CtlResult banned = ctl({"ban", "ANNA", "--reason", "spam\tand more"});
    ASSERT_EQ(banned.status, 0) << banned.err;
    EXPECT_EQ(banned.out, "banned anna (1 chat session ended)\n");
    // Closed by the ban, well before the 30 s of silence that would close it.
    EXPECT_TRUE(session.closedByServer());
    EXPECT_EQ(logIn("anna", "pw", msg(msg::kBlocked)), msg(msg::kBlocked));
    EXPECT_EQ(logIn("anna", "wrong", msg(msg::kLoginFailed)), msg(msg::kLoginFailed));
    EXPECT_TRUE(server_.waitForLog("banned anna (spam and more) (1 chat session ended)"))
        << server_.log();

    const CtlResult listed = ctl({"accounts", "--banned"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_TRUE(listed.out.starts_with("anna\t\t")) << listed.out;
    EXPECT_TRUE(listed.out.ends_with("\tbanned\n")) << listed.out;
    EXPECT_NE(ctl({"show", "anna"}).out.find("banned: yes (spam and more)\n"), std::string::npos);

    const CtlResult unbanned = ctl({"unban", "anna"});
    ASSERT_EQ(unbanned.status, 0) << unbanned.err;
    EXPECT_EQ(unbanned.out, "unbanned anna\n");
    EXPECT_EQ(ctl({"accounts", "--banned"}).out, "");
    TcpClient again = chat("anna");
    again.send("SCH~");
    EXPECT_EQ(again.receive(3), "SCH");
}

TEST_F(ServerTcpCtlAccounts, DeluserWithItsLinesEndsTheSessionEmptiesTheRoomAndFreesTheNick) {
    ASSERT_TRUE(testing::signUp(kAddress, "anna"));
    ASSERT_TRUE(testing::signUp(kAddress, "boris"));
    TcpClient anna = chat("anna");
    TcpClient boris = chat("boris");
    // Lines of two connections are committed in either order: boris speaks
    // once anna's lines are in the room, so the room's order is known.
    const auto waitForRoom = [&](const std::string& room, int lines) {
        std::string seen;
        for (int i = 0; i < 50 && seen != room; ++i) {
            boris.send("SCH~");
            seen = boris.receiveTildes(lines + 1, std::chrono::milliseconds(500));
        }
        return seen;
    };
    anna.send("RCHanna~spam 1~RCHanna~spam 2~");
    const std::string annas = "SCHanna: spam 1`001`001`001`~anna: spam 2`001`001`001`~";
    ASSERT_EQ(waitForRoom(annas, 2), annas);
    boris.send("RCHboris~hello~");
    const std::string all = annas + "boris: hello`001`001`001`~";
    ASSERT_EQ(waitForRoom(all, 3), all);

    const CtlResult deleted = ctl({"deluser", "Anna", "--purge-lines"});
    ASSERT_EQ(deleted.status, 0) << deleted.err;
    EXPECT_EQ(deleted.out, "deleted anna and its 2 lines (1 chat session ended)\n");
    EXPECT_TRUE(anna.closedByServer());
    boris.send("SCH~");
    EXPECT_EQ(boris.receiveTildes(1), "SCHboris: hello`001`001`001`~");
    EXPECT_EQ(logIn("anna", "pw", msg(msg::kLoginFailed)), msg(msg::kLoginFailed));
    EXPECT_TRUE(server_.waitForLog("deleted the account anna and its lines (1 chat session ended)"))
        << server_.log();

    ASSERT_TRUE(testing::signUp(kAddress, "ANNA")) << "the nick is free again";
    EXPECT_EQ(ctl({"lines", "--by", "anna"}).out, "");
}

}  // namespace
}  // namespace pochta::server
