// pochtactl against the real pochta-server, one suite run on both stores: a
// SQLite file and a private PostgreSQL (a database per test).
// An account made by adduser logs in through the protocol; passwd stops the
// old password at once; ban ends the open chat session and the right
// password is then answered with the blocked message (a wrong one with the
// usual refusal), and stats counts it; unban lets it in again; deluser
// --purge-lines ends the session, takes the lines out of the room and frees
// the nick; purged lines are gone from the very next "SCH". Each change
// leaves one log line.
//
// On PostgreSQL alone: with no server at the control socket pochtactl
// names, the change still reaches the running server through the database.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "protocol/cp1251.h"
#include "server/wire/messages.h"
#include "support/ctl_run.h"
#include "support/postgres_fixture.h"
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

enum class Kind { Sqlite, Postgres };

testing::PostgresFixture& cluster() {
    static testing::PostgresFixture pg(addresses::kCtlAccountsPostgres);
    return pg;
}

std::string msg(std::u16string_view text) {
    return "MSG" + encodeCp1251(text);
}

class ServerTcpCtlAccounts : public ::testing::TestWithParam<Kind> {
  protected:
    ServerTcpCtlAccounts()
        : db_(GetParam() == Kind::Sqlite ? dir_.file("pochta.db") : cluster().newDatabase()),
          server_(
              testing::polledServerArgs(address(), db_,
                                        {"--control", dir_.file("control"), "--poll-interval-ms",
                                         "0", "--chat-sessions-per-account", "64"})) {}

    static std::string address() {
        return GetParam() == Kind::Sqlite ? addresses::kCtlAccounts
                                          : addresses::kCtlAccountsOnPostgres;
    }

    CtlResult ctl(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(),
                    {"--db", db_, "--control", dir_.file("control"), "--weak-password-hash"});
        return runCtl(args, input);
    }

    // The answer to one "LOG" on a new login link, as long as `expected`.
    static std::string logIn(const std::string& nick, const std::string& password,
                             const std::string& expected) {
        TcpClient login(address());
        login.send("LOG" + nick + "~" + password + "~");
        return login.receive(expected.size());
    }

    // A login and then the chat link, as the client opens them, once the
    // room lists it; the accounts signUp() makes have the colour 1, 1, 1.
    static TcpClient chat(const std::string& nick) {
        const std::string ok = "LOGTrue~1~1~1~";
        EXPECT_EQ(logIn(nick, "pw", ok), ok) << nick;
        TcpClient link(address());
        link.send("LUS" + nick + "~AUS~");
        EXPECT_NE(link.receiveUntil(nick + "~").find(nick), std::string::npos) << nick;
        return link;
    }

    // Asks for "SCH" until the answer is `room` (the lines of two links are
    // committed in either order) or the tries run out; the last answer.
    static std::string waitForRoom(TcpClient& link, const std::string& room) {
        const auto lines = static_cast<std::size_t>(std::count(room.begin(), room.end(), '~'));
        std::string seen;
        for (int i = 0; i < 50 && seen != room; ++i) {
            link.send("SCH~");
            seen = link.receiveTildes(lines, std::chrono::milliseconds(500));
        }
        return seen;
    }

    testing::TempDir dir_;
    std::string db_;
    testing::ServerProcess server_;
};

TEST_P(ServerTcpCtlAccounts, AddedAccountLogsInAndANewPasswordCountsAtOnce) {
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

TEST_P(ServerTcpCtlAccounts, BanEndsTheSessionAndRefusesOnlyTheRightPasswordUntilUnban) {
    ASSERT_TRUE(testing::signUp(address(), "anna"));
    ASSERT_TRUE(testing::signUp(address(), "boris"));
    TcpClient session = chat("anna");

    const CtlResult banned = ctl({"ban", "ANNA", "--reason", "spam\tand more"});
    ASSERT_EQ(banned.status, 0) << banned.err;
    EXPECT_EQ(banned.out, "banned anna (1 chat session ended)\n");
    // Closed by the ban, well before the 30 s of silence that would close it.
    EXPECT_TRUE(session.closedByServer());
    EXPECT_EQ(logIn("anna", "pw", msg(msg::kBlocked)), msg(msg::kBlocked));
    EXPECT_EQ(logIn("anna", "wrong", msg(msg::kLoginFailed)), msg(msg::kLoginFailed));
    // On PostgreSQL the database's notice may have ended the session before
    // the control socket's request came: this server's count is then 0.
    EXPECT_TRUE(server_.waitForLog(GetParam() == Kind::Sqlite
                                       ? "banned anna (spam and more) (1 chat session ended)"
                                       : "banned anna (spam and more) ("))
        << server_.log();

    const CtlResult listed = ctl({"accounts", "--banned"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_TRUE(listed.out.starts_with("anna\t\t")) << listed.out;
    EXPECT_TRUE(listed.out.ends_with("\tbanned\n")) << listed.out;
    EXPECT_NE(ctl({"show", "anna"}).out.find("banned: yes (spam and more)\n"), std::string::npos);
    const CtlResult stats = ctl({"stats"});
    ASSERT_EQ(stats.status, 0) << stats.err;
    EXPECT_TRUE(stats.out.starts_with("accounts: 2\nbanned: 1\nlines: 0\nsessions now: 0\n"))
        << stats.out;

    const CtlResult unbanned = ctl({"unban", "anna"});
    ASSERT_EQ(unbanned.status, 0) << unbanned.err;
    EXPECT_EQ(unbanned.out, "unbanned anna\n");
    EXPECT_EQ(ctl({"accounts", "--banned"}).out, "");
    TcpClient again = chat("anna");
    again.send("SCH~");
    EXPECT_EQ(again.receive(3), "SCH");
}

TEST_P(ServerTcpCtlAccounts, DeluserWithItsLinesEndsTheSessionEmptiesTheRoomAndFreesTheNick) {
    ASSERT_TRUE(testing::signUp(address(), "anna"));
    ASSERT_TRUE(testing::signUp(address(), "boris"));
    TcpClient anna = chat("anna");
    TcpClient boris = chat("boris");
    // boris speaks once anna's lines are in the room, so the room's order is
    // known.
    anna.send("RCHanna~spam 1~RCHanna~spam 2~");
    const std::string annas = "SCHanna: spam 1`001`001`001`~anna: spam 2`001`001`001`~";
    ASSERT_EQ(waitForRoom(boris, annas), annas);
    boris.send("RCHboris~hello~");
    const std::string all = annas + "boris: hello`001`001`001`~";
    ASSERT_EQ(waitForRoom(boris, all), all);

    const CtlResult deleted = ctl({"deluser", "Anna", "--purge-lines"});
    ASSERT_EQ(deleted.status, 0) << deleted.err;
    EXPECT_EQ(deleted.out, "deleted anna and its 2 lines (1 chat session ended)\n");
    EXPECT_TRUE(anna.closedByServer());
    boris.send("SCH~");
    EXPECT_EQ(boris.receiveTildes(1), "SCHboris: hello`001`001`001`~");
    EXPECT_EQ(logIn("anna", "pw", msg(msg::kLoginFailed)), msg(msg::kLoginFailed));
    EXPECT_TRUE(server_.waitForLog(GetParam() == Kind::Sqlite
                                       ? "deleted the account anna and its lines (1 chat "
                                         "session ended)"
                                       : "deleted the account anna and its lines ("))
        << server_.log();

    ASSERT_TRUE(testing::signUp(address(), "ANNA")) << "the nick is free again";
    EXPECT_EQ(ctl({"lines", "--by", "anna"}).out, "");
}

TEST_P(ServerTcpCtlAccounts, PurgedLinesAreGoneFromTheNextSch) {
    ASSERT_TRUE(testing::signUp(address(), "anna"));
    ASSERT_TRUE(testing::signUp(address(), "boris"));
    TcpClient anna = chat("anna");
    TcpClient boris = chat("boris");
    anna.send("RCHanna~spam~");
    const std::string first = "SCHanna: spam`001`001`001`~";
    ASSERT_EQ(waitForRoom(boris, first), first);
    boris.send("RCHboris~one~");
    const std::string second = first + "boris: one`001`001`001`~";
    ASSERT_EQ(waitForRoom(boris, second), second);
    anna.send("RCHAnna~more spam~");
    const std::string third = second + "anna: more spam`001`001`001`~";
    ASSERT_EQ(waitForRoom(boris, third), third);
    boris.send("RCHboris~two~");
    ASSERT_EQ(waitForRoom(boris, third + "boris: two`001`001`001`~"),
              third + "boris: two`001`001`001`~");

    const CtlResult lines = ctl({"lines", "--by", "ANNA"});
    ASSERT_EQ(lines.status, 0) << lines.err;
    EXPECT_NE(lines.out.find("\tanna\t1,1,1\tspam\n"), std::string::npos) << lines.out;
    EXPECT_NE(lines.out.find("\tanna\t1,1,1\tmore spam\n"), std::string::npos) << lines.out;
    EXPECT_EQ(lines.out.find("boris"), std::string::npos) << lines.out;

    const CtlResult purged = ctl({"purge", "--by", "Anna"});
    ASSERT_EQ(purged.status, 0) << purged.err;
    EXPECT_EQ(purged.out, "purged 2 lines\n");
    boris.send("SCH~");
    EXPECT_EQ(boris.receiveTildes(2), "SCHboris: one`001`001`001`~boris: two`001`001`001`~");

    // By id: the first of what lines shows.
    const CtlResult left = ctl({"lines", "--last", "1"});
    ASSERT_EQ(left.status, 0) << left.err;
    ASSERT_NE(left.out.find("\tboris\t1,1,1\ttwo\n"), std::string::npos) << left.out;
    const std::string id = left.out.substr(0, left.out.find('\t'));
    EXPECT_EQ(ctl({"purge", "--id", id, "99999"}).out, "purged 1 line\n");
    boris.send("SCH~");
    EXPECT_EQ(boris.receiveTildes(1), "SCHboris: one`001`001`001`~");
    EXPECT_TRUE(server_.waitForLog("purged 1 line (by id)")) << server_.log();

    // Everything so far was written before a time in the future.
    EXPECT_EQ(ctl({"purge", "--before", "2999-01-01"}).out, "purged 1 line\n");
    boris.send("SCH~");
    EXPECT_EQ(boris.receive(3), "SCH");
}

INSTANTIATE_TEST_SUITE_P(Stores, ServerTcpCtlAccounts,
                         ::testing::Values(Kind::Sqlite, Kind::Postgres), [](const auto& kind) {
                             return kind.param == Kind::Sqlite ? "Sqlite" : "Postgres";
                         });

class ServerTcpCtlOnPostgres : public ServerTcpCtlAccounts {};

// No server answers at the control socket pochtactl is given: the running
// server still ends the banned nick's session and drops purged lines, told
// by the database alone, and pochtactl has nothing to note.
TEST_P(ServerTcpCtlOnPostgres, TheDatabaseAloneTellsTheServer) {
    ASSERT_TRUE(testing::signUp(address(), "anna"));
    ASSERT_TRUE(testing::signUp(address(), "boris"));
    TcpClient anna = chat("anna");
    TcpClient boris = chat("boris");
    anna.send("RCHanna~spam~");
    const std::string room = "SCHanna: spam`001`001`001`~";
    ASSERT_EQ(waitForRoom(boris, room), room);

    const auto elsewhere = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--db", db_, "--control", dir_.file("nobody-here")});
        return runCtl(args);
    };
    const CtlResult banned = elsewhere({"ban", "anna"});
    EXPECT_EQ(banned.status, 0) << banned.err;
    EXPECT_EQ(banned.out, "banned anna (1 chat session ended)\n");
    EXPECT_EQ(banned.err, "");
    EXPECT_TRUE(anna.closedByServer()) << server_.log();
    EXPECT_TRUE(server_.waitForLog(
        "control (told by the database): banned anna by operator (1 chat session ended)"))
        << server_.log();
    EXPECT_EQ(logIn("anna", "pw", msg(msg::kBlocked)), msg(msg::kBlocked));

    const CtlResult purged = elsewhere({"purge", "--by", "anna"});
    EXPECT_EQ(purged.status, 0) << purged.err;
    EXPECT_EQ(purged.err, "");
    // The notice arrives on the server's own connection a moment after
    // pochtactl ends; "AUS" after "SCH" marks where the room's reply ends.
    std::string seen;
    for (int i = 0; i < 50 && seen != "SCHAUSboris~"; ++i) {
        boris.send("SCH~AUS~");
        seen = boris.receiveUntil("AUSboris~", std::chrono::milliseconds(500));
    }
    EXPECT_EQ(seen, "SCHAUSboris~");
}

INSTANTIATE_TEST_SUITE_P(Stores, ServerTcpCtlOnPostgres, ::testing::Values(Kind::Postgres),
                         [](const auto&) { return "Postgres"; });

}  // namespace
}  // namespace pochta::server
