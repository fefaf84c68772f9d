// Every pochtactl command's bad input, with the real server where one is
// needed (and a second one): an unknown nick (wherever a command takes one),
// no server running, a database that is missing, unreadable or not a
// database, a missing or malformed argument. Each gives one clear line on
// standard error and its exit status (1 a failure, 2 a usage error), and
// changes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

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

const std::string kAddress = addresses::kCtlErrors;

// Fixture giving each test its own temporary directory and a server at kAddress whose control
// socket is the file "control" in that directory; dir_ is declared before server_, so it is built
// first, as the server's arguments use its paths.
class ServerTcpCtlErrors : public ::testing::Test {
  protected:
    ServerTcpCtlErrors()
        : server_(
              testing::polledServerArgs(kAddress, dir_,
                                        {"--control", dir_.file("control"), "--poll-interval-ms",
                                         "0", "--chat-sessions-per-account", "64"})) {}

    testing::TempDir dir_;
    testing::ServerProcess server_;
};

TEST_F(ServerTcpCtlErrors, EachMistakeHasItsMessageAndStatus) {
    ASSERT_TRUE(testing::signUp(kAddress, "anna"));
    // Plain text and no SQLite header, so opening it as a database must fail with "file is not a
    // database".
    std::ofstream(dir_.file("garbage.db")) << "not a database at all, just text\n";
    const std::string db = dir_.file("pochta.db");
    const std::string control = dir_.file("control");
    // here names the running server's database and control socket; noServer keeps that database
    // but points at a socket path where nothing listens, so only the commands that need the server
    // fail there.
    const std::vector<std::string> here = {"--db", db, "--control", control};
    const std::vector<std::string> noServer = {"--db", db, "--control", dir_.file("none")};

    // One mistake: where holds the options before the command, args the command and its words,
    // input what pochtactl reads on standard input, status the expected exit status.
    struct Case {
        std::vector<std::string> where;
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string error;  // the start of standard error
    };
    // Several expected messages are only the first words of a longer line, such as the nick and
    // password rules, so each case checks just enough to tell its mistake from the others.
    const Case cases[] = {
        // Unknown nicks.
        {here, {"show", "nobody"}, "", 1, "pochtactl: no account nobody\n"},
        {here, {"passwd", "nobody"}, "pw\n", 1, "pochtactl: no account nobody\n"},
        {here, {"ban", "nobody"}, "", 1, "pochtactl: no account nobody\n"},
        {here, {"unban", "nobody"}, "", 1, "pochtactl: no account nobody\n"},
        {here, {"deluser", "nobody"}, "", 1, "pochtactl: no account nobody\n"},
        {here, {"kick", "nobody"}, "", 1, "pochtactl: nobody has no chat session\n"},
        {here, {"lines", "--by", "nobody"}, "", 1, "pochtactl: no account nobody\n"},
        {here, {"purge", "--by", "nobody"}, "", 1, "pochtactl: no account nobody\n"},
        // Accounts and passwords the client could not use.
        {here, {"adduser", "ANNA"}, "pw\n", 1, "pochtactl: the nick ANNA is taken\n"},
        {here, {"adduser", "vera"}, "", 1, "pochtactl: no password on standard input"},
        {here, {"adduser", "vera"}, "\n", 1, "pochtactl: the password is empty\n"},
        {here, {"adduser", "vera"}, "a~b\n", 1, "pochtactl: a password holds no control"},
        {here, {"adduser", "vera"}, "日本\n", 1, "pochtactl: the password holds characters"},
        {here, {"adduser", "ve~ra"}, "pw\n", 1, "pochtactl: the nick ve~ra is refused. A new"},
        {here, {"adduser", " vera"}, "pw\n", 1, "pochtactl: the nick  vera is refused. A new"},
        {here, {"adduser", std::string(33, 'v')}, "pw\n", 1, "pochtactl: a nick has at most 32"},
        {here, {"adduser", "vera\xff"}, "pw\n", 1, "pochtactl: the nick is not valid UTF-8\n"},
        {here,
         {"backup", dir_.file("no/such/folder/copy.db")},
         "",
         1,
         "pochtactl: cannot write in"},
        {here, {"backup", db}, "", 1, "pochtactl: " + db + " is the database itself\n"},
        // No server running: the commands that need one say so.
        {noServer, {"who"}, "", 1, "pochtactl: pochta-server is not running (nothing listens at"},
        {noServer, {"kick", "anna"}, "", 1, "pochtactl: pochta-server is not running"},
        {noServer, {"stats"}, "", 1, "pochtactl: pochta-server is not running"},
        // Databases that cannot be used.
        {{"--db", dir_.file("missing.db"), "--control", control},
         {"accounts"},
         "",
         1,
         "pochtactl: no database at " + dir_.file("missing.db") + " (give its path with --db)\n"},
        {{"--db", dir_.file("garbage.db")},
         {"lines"},
         "",
         1,
         "pochtactl: cannot use database " + dir_.file("garbage.db") +
             ": file is not a database\n"},
        {{"--db", dir_.file("")}, {"check"}, "", 1, "pochtactl: " + dir_.file("") + " is not a"},
        // Usage errors.
        {here,
         {"show"},
         "",
         2,
         "pochtactl: show needs NICK\nUsage: pochtactl show NICK [--json]\n"},
        {here, {"adduser"}, "", 2, "pochtactl: adduser needs NICK\n"},
        {here, {"passwd"}, "", 2, "pochtactl: passwd needs NICK\n"},
        {here, {"ban"}, "", 2, "pochtactl: ban needs NICK\n"},
        {here, {"ban", "anna", "--reason"}, "", 2, "pochtactl: --reason needs a value\n"},
        {here, {"unban"}, "", 2, "pochtactl: unban needs NICK\n"},
        {here, {"deluser"}, "", 2, "pochtactl: deluser needs NICK\n"},
        {here, {"lines", "--last", "x"}, "", 2, "pochtactl: --last needs a whole number"},
        {here, {"purge"}, "", 2, "pochtactl: purge needs --id, --by or --before\n"},
        {here, {"kick"}, "", 2, "pochtactl: kick needs NICK\n"},
        {here, {"backup"}, "", 2, "pochtactl: backup needs FILE\n"},
        {here, {"who", "anna"}, "", 2, "pochtactl: who takes no argument anna\n"},
        {here, {"check", "--force"}, "", 2, "pochtactl: unknown option --force for check\n"},
        {here, {"stats", "x"}, "", 2, "pochtactl: stats takes no argument x\n"},
        {here, {"accounts", "x"}, "", 2, "pochtactl: accounts takes no argument x\n"},
        {here, {}, "", 2, "pochtactl: no command given\n"},
    };
    // The command line is built as where, then "--weak-password-hash", then the command, so every
    // case gets that option between the global options and the command.
    for (const Case& c : cases) {
        std::vector<std::string> args = c.where;
        args.push_back("--weak-password-hash");
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CtlResult r = runCtl(args, c.input);
        // Joins the command's words for failure messages, e.g. {"lines", "--by", "nobody"} gives
        // "lines --by nobody ".
        std::string line;
        for (const std::string& a : c.args)
            line += a + " ";
        EXPECT_EQ(r.status, c.status) << line << "\n" << r.err;
        // starts_with lets a case name only the start of standard error, so trailing hints such as
        // the usage line may differ.
        EXPECT_TRUE(r.err.starts_with(c.error)) << line << "\n" << r.err;
        // A mistake prints nothing on standard output, whatever the exit status.
        EXPECT_EQ(r.out, "") << line;
    }

    // Nothing changed: anna is the only account, unbanned, and can log in.
    const CtlResult accounts = runCtl({"--db", db, "accounts"});
    // Reading the accounts afterwards, with no control socket given, shows whether any case above
    // wrote to the database.
    EXPECT_EQ(accounts.status, 0) << accounts.err;
    EXPECT_TRUE(accounts.out.starts_with("anna\t\t")) << accounts.out;
    EXPECT_TRUE(accounts.out.ends_with("\t-\n")) << accounts.out;
    // Exactly one newline means one account row, so none of the adduser cases left a new account
    // behind.
    EXPECT_EQ(std::count(accounts.out.begin(), accounts.out.end(), '\n'), 1);
}

TEST_F(ServerTcpCtlErrors, AnUnreadableDatabaseIsNamedWithTheReason) {
    // The file's mode lets only its owner in. Root reads any file, so as
    // root pochtactl runs as nobody (a copy of it where nobody can reach
    // it); as anyone else the owner is shut out too.
    if (const std::string why = testing::whyNobodyCannotRunCtl(); !why.empty())
        GTEST_SKIP() << "pochtactl cannot run as the user nobody here: " << why;
    ASSERT_TRUE(testing::signUp(kAddress, "anna"));
    const std::string db = dir_.file("pochta.db");
    ASSERT_EQ(chmod(db.c_str(), geteuid() == 0 ? 0600 : 0), 0);
    // The directory is opened to everyone so the user nobody can reach the path, and the refusal
    // can only come from the database file's own mode.
    ASSERT_EQ(chmod(dir_.file("").c_str(), 0755), 0);
    const CtlResult r = runCtl({"--db", db, "accounts"}, "", /*asNobody=*/true);
    EXPECT_EQ(r.status, 1);
    // The reason after the path is the system's text for the failed open, so the message tells a
    // permission problem from a missing or broken file.
    EXPECT_EQ(r.err, "pochtactl: cannot use database " + db + ": Permission denied\n");
    EXPECT_EQ(r.out, "");
}

// A second server must refuse a control socket that a live server holds, while a socket file left
// by a killed server must not stop the next one from starting.
TEST_F(ServerTcpCtlErrors, OneServerPerControlSocketAndADeadOnesSocketIsReplaced) {
    const std::vector<std::string> second = {"--listen",  addresses::kCtlErrorsSecond,
                                             "--db",      dir_.file("other.db"),
                                             "--control", dir_.file("control")};
    // Starting the intruder is expected to throw; reaching FAIL means the second server came up on
    // the same control path.
    try {
        testing::ServerProcess intruder(second);
        FAIL() << "a second server took the control socket";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(
            std::string(e.what()).find("another pochta-server listens on " + dir_.file("control")),
            std::string::npos)
            << e.what();
    }
    // The refused start must not have disturbed the socket, so the first server still answers
    // "who" on it.
    EXPECT_EQ(
        runCtl({"--db", dir_.file("pochta.db"), "--control", dir_.file("control"), "who"}).status,
        0)
        << "the first server still answers";

    server_.kill9();  // leaves its socket file behind
    // The socket file still exists but nothing accepts on it, and pochtactl must report the server
    // as not running rather than hang or fail differently.
    const CtlResult dead =
        runCtl({"--db", dir_.file("pochta.db"), "--control", dir_.file("control"), "who"});
    EXPECT_EQ(dead.status, 1);
    EXPECT_TRUE(dead.err.starts_with("pochtactl: pochta-server is not running")) << dead.err;
    // This server has its own database and listen address but the same control path, so its start
    // shows the stale socket file is replaced and "who" now reaches it.
    testing::ServerProcess next(second);
    const CtlResult who =
        runCtl({"--db", dir_.file("other.db"), "--control", dir_.file("control"), "who"});
    EXPECT_EQ(who.status, 0) << who.err;
}

}  // namespace
}  // namespace pochta::server
