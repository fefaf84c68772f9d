// pochtactl against the real pochta-server, one suite run on both stores: a
// SQLite file and a private PostgreSQL (a database per test).
// An account made by adduser logs in through the protocol; passwd stops the
// old password at once; ban ends the open chat session and the right
// password is then answered with the blocked message (a wrong one with the
// usual refusal), and stats counts it; unban lets it in again; deluser
// --purge-lines ends the session, takes the lines out of the room and frees
// the nick; purged lines are gone from the very next "SCH". Each change
// leaves one log line. A change made in another database (a backup of the
// file, another database of the cluster) is refused before it is made when
// the server at the control socket serves a different one: the copy stays
// as it was, the server ends no session and logs nothing; the served
// database under another name (a symbolic link, the Unix socket) is taken.
// The listings print a header on a terminal and, with --json, one JSON
// document, which the test reads back.
//
// On SQLite alone: sign-up and adduser refuse the same nicks, by one rule,
// and passwd serves an account whose nick is from before that rule.
//
// On PostgreSQL alone: with no server at the control socket pochtactl
// names, the change still reaches the running server through the database.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "protocol/cp1251.h"
#include "server/store/sqlite/sqlite_store.h"
#include "server/wire/messages.h"
#include "server/wire/nick.h"
#include "server/wire/utf8.h"
#include "support/ctl_run.h"
#include "support/json_reader.h"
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
          server_(testing::polledServerArgs(
              address(), db_,
              {"--control", dir_.file("control"), "--poll-interval-ms", "0",
               "--chat-sessions-per-account", "64", "--sign-ups-per-address", "100"})) {}

    static std::string address() {
        return GetParam() == Kind::Sqlite ? addresses::kCtlAccounts
                                          : addresses::kCtlAccountsOnPostgres;
    }

    CtlResult ctl(std::vector<std::string> args, const std::string& input = "") {
        return ctlOn(db_, std::move(args), input);
    }
    // pochtactl on the database `db`, with this server's control socket.
    CtlResult ctlOn(const std::string& db, std::vector<std::string> args,
                    const std::string& input = "", bool onTerminal = false) {
        args.insert(args.begin(),
                    {"--db", db, "--control", dir_.file("control"), "--weak-password-hash"});
        return runCtl(args, input, false, onTerminal);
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

// How pochtactl names a database: a file by its absolute path, a URI
// without its password.
std::string shownName(const std::string& db) {
    if (!db.starts_with("postgresql://"))
        return std::filesystem::canonical(db).string();
    std::string shown = db;
    const std::string password = std::string(":") + testing::kPostgresPassword + "@";
    shown.replace(shown.find(password), password.size(), "@");
    return shown;
}

TEST_P(ServerTcpCtlAccounts, AChangeInAnotherDatabaseIsRefusedBeforeItIsMade) {
    ASSERT_TRUE(testing::signUp(address(), "anna"));
    TcpClient session = chat("anna");
    session.send("RCHanna~hello~");
    const std::string room = "SCHanna: hello`001`001`001`~";
    ASSERT_EQ(waitForRoom(session, room), room);

    // Another database with the same room (a backup of the file, a copy in
    // another database of the same cluster), and the served one under
    // another name (a symbolic link, the cluster's Unix socket).
    std::string copy, same, served;
    if (GetParam() == Kind::Sqlite) {
        copy = dir_.file("backup.db");
        ASSERT_EQ(ctl({"backup", copy}).status, 0);
        same = dir_.file("link.db");
        std::filesystem::create_symlink(db_, same);
        struct stat st {};
        ASSERT_EQ(stat(db_.c_str(), &st), 0);
        served = shownName(db_) + ", device " + std::to_string(major(st.st_dev)) + ":" +
                 std::to_string(minor(st.st_dev)) + ", inode " + std::to_string(st.st_ino) + ")";
    } else {
        copy = cluster().newDatabase();
        const CtlResult copied = runCtl({"migrate", "--from", db_, "--to", copy});
        ASSERT_EQ(copied.status, 0) << copied.err;
        const std::string name = db_.substr(db_.rfind('/') + 1);
        const std::string socket = cluster().socketUri();
        same = "postgresql://" + std::string(testing::kPostgresRole) + "@/" + name +
               socket.substr(socket.find('?'));
        served = shownName(db_) + ", the database " + name + " of the PostgreSQL cluster ";
    }
    const std::string refused = "pochtactl: " + shownName(copy) +
                                " is not the database the server at " + dir_.file("control") +
                                " serves (it serves " + served;
    const std::vector<std::string> changes[] = {{"ban", "anna", "--reason", "spam"},
                                                {"deluser", "anna", "--purge-lines"},
                                                {"purge", "--by", "anna"},
                                                {"purge", "--before", "2999-01-01"},
                                                {"adduser", "vera"},
                                                {"passwd", "anna"}};
    for (const auto& change : changes) {
        SCOPED_TRACE(change[0]);
        const CtlResult r = ctlOn(copy, change, "new password\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with(refused) && r.err.ends_with(")\n")) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // The server ended nothing and logged no change; the copy is as it was.
    session.send("SCH~");
    EXPECT_EQ(session.receiveTildes(1), room);
    EXPECT_EQ(server_.log().find("control: "), std::string::npos) << server_.log();
    const CtlResult accounts = ctlOn(copy, {"accounts"});
    EXPECT_TRUE(accounts.out.starts_with("anna\t") && accounts.out.ends_with("\t-\n") &&
                std::count(accounts.out.begin(), accounts.out.end(), '\n') == 1)
        << accounts.out;
    EXPECT_NE(ctlOn(copy, {"lines"}).out.find("\tanna\t1,1,1\thello\n"), std::string::npos);
    EXPECT_EQ(logIn("anna", "pw", "LOGTrue~1~1~1~"), "LOGTrue~1~1~1~") << "the old password";

    const CtlResult banned = ctlOn(same, {"ban", "anna"});
    EXPECT_EQ(banned.status, 0) << banned.err;
    EXPECT_EQ(banned.out, "banned anna (1 chat session ended)\n");
    EXPECT_TRUE(session.closedByServer());
}

TEST_P(ServerTcpCtlAccounts, ListingsHaveAHeaderOnATerminalAndJsonForScripts) {
    ASSERT_TRUE(testing::signUp(address(), "anna"));
    TcpClient session = chat("anna");
    session.send(encodeCp1251(u"RCHanna~say \"Привет\" \\ ok~"));
    const std::string room = encodeCp1251(u"SCHanna: say \"Привет\" \\ ok`001`001`001`~");
    ASSERT_EQ(waitForRoom(session, room), room);

    const CtlResult who = ctl({"who", "--json"});
    ASSERT_EQ(who.status, 0) << who.err;
    const testing::JsonValue sessions = testing::readJson(who.out);
    ASSERT_EQ(sessions.keys(), std::vector<std::string>{"sessions"});
    ASSERT_EQ(sessions["sessions"].items.size(), 1u) << who.out;
    const testing::JsonValue& one = sessions["sessions"].items[0];
    EXPECT_EQ(one.keys(), (std::vector<std::string>{"nick", "address", "since"}));
    EXPECT_EQ(one["nick"].text, "anna");
    EXPECT_GT(one["since"].integer(), 1700000000);

    ASSERT_EQ(ctl({"ban", "anna", "--reason", "said \"x\"\\y"}).status, 0);
    const std::vector<std::string> accountKeys = {
        "nick",   "name",    "age",        "email",  "web_page",  "home_address",
        "colour", "created", "last_login", "banned", "ban_reason"};
    const CtlResult accounts = ctl({"accounts", "--json"});
    ASSERT_EQ(accounts.status, 0) << accounts.err;
    EXPECT_EQ(std::count(accounts.out.begin(), accounts.out.end(), '\n'), 1) << "one line";
    const testing::JsonValue listed = testing::readJson(accounts.out);
    ASSERT_EQ(listed["accounts"].items.size(), 1u) << accounts.out;
    const testing::JsonValue& anna = listed["accounts"].items[0];
    EXPECT_EQ(anna.keys(), accountKeys);
    EXPECT_EQ(anna["nick"].text, "anna");
    EXPECT_EQ(anna["colour"]["green"].integer(), 1);
    EXPECT_GE(anna["last_login"].integer(), anna["created"].integer());
    EXPECT_TRUE(anna["banned"].boolean);
    EXPECT_EQ(anna["ban_reason"].text, "said \"x\"\\y");

    const CtlResult shown = ctl({"show", "ANNA", "--json"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    const testing::JsonValue account = testing::readJson(shown.out);
    std::vector<std::string> showKeys = accountKeys;
    showKeys.push_back("lines_stored");
    EXPECT_EQ(account.keys(), showKeys);
    EXPECT_EQ(account["lines_stored"].integer(), 1);

    const CtlResult lines = ctl({"lines", "--json", "--by", "anna"});
    ASSERT_EQ(lines.status, 0) << lines.err;
    const testing::JsonValue said = testing::readJson(lines.out);
    ASSERT_EQ(said["lines"].items.size(), 1u) << lines.out;
    EXPECT_EQ(said["lines"].items[0].keys(),
              (std::vector<std::string>{"id", "time", "nick", "colour", "text"}));
    EXPECT_EQ(said["lines"].items[0]["text"].text, "say \"Привет\" \\ ok");
    EXPECT_EQ(ctl({"who", "--json"}).out, "{\"sessions\":[]}\n");

    // On a terminal a first line says what follows; in a pipe there is none.
    const std::string given = GetParam() == Kind::Sqlite ? db_ : shownName(db_);
    const struct {
        std::vector<std::string> args;
        std::string header;
    } terminal[] = {
        {{"accounts"}, "NICK\tNAME\tCREATED\tLAST LOGIN\tBANNED\nanna\t"},
        {{"lines"}, "ID\tTIME\tNICK\tCOLOUR\tTEXT\n"},
        {{"who"}, "NICK\tADDRESS\tSINCE\n"},
        {{"show", "anna"}, "account anna in " + given + "\nnick: anna\n"},
    };
    for (const auto& t : terminal) {
        SCOPED_TRACE(t.args[0]);
        const CtlResult r = ctlOn(db_, t.args, "", /*onTerminal=*/true);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out.starts_with(t.header)) << r.out;
        const std::string piped = ctl(t.args).out;
        EXPECT_FALSE(piped.starts_with(t.header.substr(0, 4))) << piped;
    }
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

class ServerTcpCtlNickRule : public ServerTcpCtlAccounts {};

// One table for both ways an account is made, the client's sign-up and
// pochtactl adduser: each accepts and refuses the same nicks. passwd names
// an account that exists, and an account made before the rule keeps its
// nick: its password is set like any other's.
TEST_P(ServerTcpCtlNickRule, SignUpAndAdduserFollowOneRuleAndPasswdServesOlderNicks) {
    const auto repeated = [](const std::string& text, int times) {
        std::string out;
        for (int i = 0; i < times; ++i)
            out += text;
        return out;
    };
    enum Verdict { Ok, Refused, TooLong };
    const struct {
        std::string nick;
        Verdict verdict;
    } cases[] = {
        {"anna", Ok},
        {"Анна_Ёлкина-2.0", Ok},
        {"Anna K", Ok},
        {"ЂЃЉЊ ґ", Ok},
        {"...", Ok},
        {repeated("я", 32), Ok},  // 32 characters, 64 bytes
        {"x@y", Refused},
        {"two  blanks", Refused},
        {" lead", Refused},
        {"trail ", Refused},
        {"a\tb", Refused},
        {"an`na", Refused},
        {"№1", Refused},
        {"Ѐлка", Refused},  // a Cyrillic letter code page 1251 lacks
        {std::string(33, 'v'), TooLong},
        {repeated("я", 33), TooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nick);
        const std::optional<std::u16string> nick = utf16FromUtf8(c.nick);
        ASSERT_TRUE(nick);
        TcpClient signUp(address());
        signUp.send("REG" + encodeCp1251(*nick) + "~pw~~~~~~ 1~ 1~ 1~");
        const std::string answer = msg(c.verdict == Ok        ? msg::kSignedUp
                                       : c.verdict == TooLong ? msg::kNickTooLong
                                                              : msg::kBadNick);
        EXPECT_EQ(signUp.receive(answer.size()), answer);

        if (c.verdict == Ok) {
            ASSERT_EQ(ctl({"deluser", c.nick}).status, 0) << "the nick is free again";
        }
        const CtlResult added = ctl({"adduser", c.nick}, "pw\n");
        if (c.verdict == Ok) {
            EXPECT_EQ(added.status, 0) << added.err;
            EXPECT_EQ(added.out, "added " + c.nick + "\n");
        } else {
            EXPECT_EQ(added.status, 1);
            EXPECT_EQ(added.err, c.verdict == TooLong
                                     ? "pochtactl: a nick has at most 32 characters\n"
                                     : "pochtactl: the nick " + c.nick + " is refused. " +
                                           std::string(kNickRule) + "\n");
        }
    }

    // Accounts made before the rule, as an older server stored them.
    {
        SqliteStore store(db_);
        for (const std::u16string nick : {u"x@y", u"two  blanks"}) {
            ASSERT_EQ(store.addAccount({{nick, u"", u"", u"", u"", u""}, "$argon2id$old", {}}),
                      Store::AddResult::Added);
        }
    }
    for (const std::string nick : {"x@y", "two  blanks"}) {
        const CtlResult changed = ctl({"passwd", nick}, "new\n");
        EXPECT_EQ(changed.status, 0) << changed.err;
        EXPECT_EQ(logIn(nick, "new", "LOGTrue~0~0~0~"), "LOGTrue~0~0~0~") << nick;
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, ServerTcpCtlNickRule, ::testing::Values(Kind::Sqlite),
                         [](const auto&) { return "Sqlite"; });

}  // namespace
}  // namespace pochta::server
