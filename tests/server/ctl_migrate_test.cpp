// pochtactl migrate between a SQLite file and a private PostgreSQL (a
// database per test), each way: accounts with their hashes,
// profiles, colours and bans, and the lines in order, arrive as they were;
// a target that holds rows is refused with a clear message and exit status
// 1 unless --force, which replaces them; a missing source is an error. A
// target that a server serves is refused, --force or not, naming the
// server: a PostgreSQL database while a server holds a live lease on it
// (even one killed a moment ago), a SQLite file that the server at the
// control socket serves (not a copy of it).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "protocol/cp1251.h"
#include "server/store/postgres/postgres_store.h"
#include "server/store/sqlite/sqlite_store.h"
#include "server/wire/nick.h"
#include "support/ctl_run.h"
#include "support/postgres_fixture.h"
#include "support/server_args.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "support/test_addresses.h"

namespace pochta::server {
namespace {

testing::PostgresFixture& cluster() {
    static testing::PostgresFixture pg(addresses::kCtlMigratePostgres);
    return pg;
}

Account account(std::u16string nick, Colour colour) {
    return {{std::move(nick), u"Анна", u"25", u"anna@example.org", u"", u"Москва"},
            "$argon2id$hash-of-" + std::to_string(colour.red),
            colour};
}

// The room as one line: each account's nick, profile, hash and colour, then
// the latest lines with their colours.
std::string room(Store& store, const std::vector<std::u16string>& nicks) {
    std::string out;
    for (const std::u16string& nick : nicks) {
        const AccountLookup a = store.findAccount(nickKey(nick));
        if (!a) {
            out += "no " + encodeCp1251(nick) + "|";
            continue;
        }
        out +=
            encodeCp1251(a->profile.nick + u"," + a->profile.name + u"," + a->profile.homeAddress) +
            "," + a->passwordHash + "," + std::to_string(a->colour.red) + "|";
    }
    for (const ChatLine& l : store.latestLines(20))
        out += encodeCp1251(l.nick + u": " + l.text) + "," + std::to_string(l.colour.blue) + "|";
    return out;
}

TEST(CtlMigrate, ARoomGoesToPostgresAndBackAsItWas) {
    testing::TempDir dir;
    const std::string file = dir.file("pochta.db");
    {
        SqliteStore store(file);
        ASSERT_EQ(store.addAccount(account(u"Анна", {10, 20, 30})), Store::AddResult::Added);
        ASSERT_EQ(store.addAccount(account(u"boris", {40, 50, 60})), Store::AddResult::Added);
        ASSERT_TRUE(store.addLine(nickKey(u"Анна"), u"привет"));
        ASSERT_TRUE(store.addLine(nickKey(u"boris"), u"second"));
        Database db(file);
        db.exec("UPDATE accounts SET banned = 1, ban_reason = 'spam' WHERE nick = 'boris'");
    }
    const std::vector<std::u16string> nicks{u"Анна", u"boris"};
    std::string before;
    {
        SqliteStore store(file);
        before = room(store, nicks);
    }
    const std::string uri = cluster().newDatabase();

    testing::CtlResult r = testing::runCtl({"migrate", "--from", file, "--to", uri});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("copied 2 accounts and 2 lines"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("pochta-test"), std::string::npos) << "no password shown: " << r.out;
    {
        PostgresStore store(uri);
        EXPECT_EQ(room(store, nicks), before);
        const PostgresStore::Result ban =
            store.run("SELECT banned, ban_reason FROM accounts WHERE nick = 'boris'");
        ASSERT_TRUE(ban.ok());
        EXPECT_EQ(ban.text(0, 0) + ban.text(0, 1), "tspam");
    }

    r = testing::runCtl({"migrate", "--from", file, "--to", uri});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("already holds accounts or chat lines (4 rows); give --force"),
              std::string::npos)
        << r.err;
    r = testing::runCtl({"migrate", "--from", file, "--to", uri, "--force"});
    EXPECT_EQ(r.status, 0) << r.err;
    {
        PostgresStore store(uri);
        EXPECT_EQ(room(store, nicks), before) << "replaced, not doubled";
    }

    const std::string back = dir.file("back.db");
    r = testing::runCtl({"migrate", "--from", uri, "--to", back});
    EXPECT_EQ(r.status, 0) << r.err;
    // A file it makes holds password hashes: for its owner alone.
    EXPECT_EQ(std::filesystem::status(back).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    {
        SqliteStore store(back);
        EXPECT_EQ(room(store, nicks), before);
        Database db(back);
        Statement s(db.handle(), "SELECT banned, ban_reason FROM accounts WHERE nick = 'boris'");
        ASSERT_EQ(s.step(), SQLITE_ROW);
        EXPECT_EQ(s.number(0), 1);
        EXPECT_EQ(s.utf8(1), "spam");
    }

    r = testing::runCtl({"migrate", "--from", dir.file("missing.db"), "--to", uri, "--force"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no database at"), std::string::npos) << r.err;
}

// A file with one account, for a source.
std::string roomFile(const testing::TempDir& dir, const std::string& name) {
    const std::string file = dir.file(name);
    SqliteStore store(file);
    EXPECT_EQ(store.addAccount(account(u"anna", {1, 2, 3})), Store::AddResult::Added);
    return file;
}

TEST(CtlMigrate, APostgresDatabaseWithALiveLeaseIsNotOverwritten) {
    testing::TempDir dir;
    const std::string file = roomFile(dir, "pochta.db");
    const std::string uri = cluster().newDatabase();
    const std::string refused =
        "is served by " + std::string(addresses::kCtlMigrateServer) + " pid ";
    {
        testing::ServerProcess server(testing::serverArgs(addresses::kCtlMigrateServer, uri));
        const std::string named = refused + std::to_string(server.pid()) + ": stop the servers";
        for (const std::vector<std::string>& force :
             {std::vector<std::string>{"--force"}, std::vector<std::string>{}}) {
            std::vector<std::string> args = {"migrate", "--from", file, "--to", uri};
            args.insert(args.end(), force.begin(), force.end());
            const testing::CtlResult r = testing::runCtl(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
        }
        // Killed, it holds its lease until the lease runs out.
        server.kill9();
        const testing::CtlResult r =
            testing::runCtl({"migrate", "--from", file, "--to", uri, "--force"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
    }
    {
        PostgresStore store(uri);
        ASSERT_TRUE(store.run("UPDATE instances SET lease_until = now() - interval '1 s'").ok());
        EXPECT_EQ(room(store, {u"anna"}), "no anna|") << "nothing was copied";
    }
    const testing::CtlResult r =
        testing::runCtl({"migrate", "--from", file, "--to", uri, "--force"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("copied 1 account and 0 lines"), std::string::npos) << r.out;
}

TEST(CtlMigrate, AFileTheServerAtTheControlSocketServesIsNotOverwritten) {
    testing::TempDir dir;
    const std::string source = roomFile(dir, "source.db");
    const std::string served = dir.file("pochta.db");
    const std::string control = dir.file("control");
    const auto migrateTo = [&](const std::string& target) {
        return testing::runCtl(
            {"--control", control, "migrate", "--from", source, "--to", target, "--force"});
    };
    const std::string copy = dir.file("copy.db");
    {
        testing::ServerProcess server(testing::serverArgs(addresses::kCtlMigrateSqliteServer,
                                                          served, {"--control", control}));
        const testing::CtlResult r = migrateTo(served);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "pochtactl: " + served + " is served by the pochta-server at " + control +
                             ": stop the servers first (migrate writes only into a database that "
                             "no server serves)\n");
        ASSERT_EQ(testing::runCtl({"--db", served, "backup", copy}).status, 0);
        const testing::CtlResult copied = migrateTo(copy);
        EXPECT_EQ(copied.status, 0) << "a copy is another database: " << copied.err;
    }
    {
        SqliteStore store(served);
        EXPECT_EQ(room(store, {u"anna"}), "no anna|") << "nothing was copied";
    }
    const testing::CtlResult r = migrateTo(served);
    EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
}  // namespace pochta::server
