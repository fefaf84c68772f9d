// pochtactl's account and line commands on both stores, with no server
// running: one script of commands run on a SQLite file and on a private
// PostgreSQL (a database per test) gives the same output and
// the same errors, step by step (times aside). Then what only a PostgreSQL
// URI meets: backup and check refuse it and name the tool to use, a
// database without the servers' tables is refused and left as it was, and
// a password in the URI never shows, whatever goes wrong (also where no
// PostgreSQL listens).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "server/store/postgres/postgres_store.h"
#include "server/store/sqlite/sqlite_store.h"
#include "server/wire/nick.h"
#include "support/ctl_run.h"
#include "support/postgres_fixture.h"
#include "support/temp_dir.h"
#include "support/test_addresses.h"

namespace pochta::server {
namespace {

using testing::CtlResult;
using testing::runCtl;

enum class Kind { Sqlite, Postgres };

testing::PostgresFixture& cluster() {
    static testing::PostgresFixture pg(addresses::kCtlStoresPostgres);
    return pg;
}

// Times are those of the run: each is shown as "T".
std::string withoutTimes(const std::string& text) {
    static const std::regex time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
    return std::regex_replace(text, time, "T");
}

class CtlStores : public ::testing::TestWithParam<Kind> {
  protected:
    void SetUp() override {
        db_ = GetParam() == Kind::Sqlite ? dir_.file("pochta.db") : cluster().newDatabase();
        std::unique_ptr<Store> store;
        if (GetParam() == Kind::Sqlite)
            store = std::make_unique<SqliteStore>(db_);
        else
            store = std::make_unique<PostgresStore>(db_);
        for (const char16_t* nick : {u"anna", u"boris"}) {
            ASSERT_EQ(
                store->addAccount({{nick, u"Анна", u"25", u"", u"", u""}, "$h$", {10, 20, 30}}),
                Store::AddResult::Added);
        }
        ASSERT_TRUE(store->addLine(nickKey(u"anna"), u"привет"));
        ASSERT_TRUE(store->addLine(nickKey(u"boris"), u"hi"));
        ASSERT_TRUE(store->addLine(nickKey(u"anna"), u"again"));
    }

    testing::TempDir dir_;
    std::string db_;
};

TEST_P(CtlStores, EveryCommandReadsAndFailsAlikeOnBoth) {
    struct Step {
        std::vector<std::string> args;
        std::string input;
        std::string out;    // standard output, times as "T"
        std::string error;  // standard error of a failure (status 1); none: success
    };
    const std::string nobody = "pochtactl: no account nobody\n";
    const Step steps[] = {
        {{"accounts"}, "", "anna\tАнна\tT\t-\t-\nboris\tАнна\tT\t-\t-\n", ""},
        {{"show", "ANNA"},
         "",
         "nick: anna\nname: Анна\nage: 25\ne-mail: \nweb page: \nhome address: \n"
         "colour: 10 20 30\ncreated: T\nlast login: -\nbanned: no\nlines stored: 2\n",
         ""},
        {{"show", "nobody"}, "", "", nobody},
        {{"adduser", "Вера"}, "pw\n", "added Вера\n", ""},
        {{"adduser", "вЕРА"}, "pw\n", "", "pochtactl: the nick вЕРА is taken\n"},
        // A Cyrillic "а" in front: what a sign-up of it would meet.
        {{"adduser", "аnna"},
         "pw\n",
         "",
         "pochtactl: the nick аnna looks like a nick that is taken (letters that look alike)\n"},
        {{"passwd", "вера"}, "other\n", "new password set for Вера\n", ""},
        {{"passwd", "nobody"}, "pw\n", "", nobody},
        {{"ban", "Boris", "--reason", "spam\tflood"},
         "",
         "banned boris (0 chat sessions ended)\n",
         ""},
        {{"ban", "nobody"}, "", "", nobody},
        {{"ban", "anna", "--reason", std::string(501, 'x')},
         "",
         "",
         "pochtactl: a reason has at most 500 characters\n"},
        {{"accounts", "--banned"}, "", "boris\tАнна\tT\t-\tbanned\n", ""},
        {{"show", "boris"},
         "",
         "nick: boris\nname: Анна\nage: 25\ne-mail: \nweb page: \nhome address: \n"
         "colour: 10 20 30\ncreated: T\nlast login: -\nbanned: yes (spam flood)\n"
         "lines stored: 1\n",
         ""},
        {{"unban", "BORIS"}, "", "unbanned boris\n", ""},
        {{"unban", "boris"}, "", "boris was not banned\n", ""},
        {{"unban", "nobody"}, "", "", nobody},
        {{"lines"},
         "",
         "1\tT\tanna\t10,20,30\tпривет\n2\tT\tboris\t10,20,30\thi\n3\tT\tanna\t10,20,30\tagain\n",
         ""},
        {{"lines", "--by", "ANNA", "--last", "1"}, "", "3\tT\tanna\t10,20,30\tagain\n", ""},
        {{"lines", "--by", "nobody"}, "", "", nobody},
        {{"purge", "--by", "nobody"}, "", "", nobody},
        {{"purge", "--id", "1", "99"}, "", "purged 1 line\n", ""},
        // A deleted account's lines are still asked for by its nick.
        {{"deluser", "boris"}, "", "deleted boris (0 chat sessions ended)\n", ""},
        {{"lines", "--by", "boris"}, "", "2\tT\tboris\t10,20,30\thi\n", ""},
        {{"purge", "--by", "BORIS"}, "", "purged 1 line\n", ""},
        {{"lines", "--by", "boris"}, "", "", "pochtactl: no account boris\n"},
        {{"purge", "--before", "2000-01-01"}, "", "purged 0 lines\n", ""},
        {{"deluser", "Anna", "--purge-lines"},
         "",
         "deleted anna and its 1 line (0 chat sessions ended)\n",
         ""},
        {{"deluser", "anna"}, "", "", "pochtactl: no account anna\n"},
        {{"accounts"}, "", "Вера\t\tT\t-\t-\n", ""},
        {{"lines"}, "", "", ""},
    };
    for (const Step& step : steps) {
        std::vector<std::string> args = {"--db", db_, "--control", dir_.file("none"),
                                         "--weak-password-hash"};
        args.insert(args.end(), step.args.begin(), step.args.end());
        const CtlResult r = runCtl(args, step.input);
        std::string line;
        for (const std::string& a : step.args)
            line += a.substr(0, 20) + " ";
        if (!step.error.empty()) {
            EXPECT_EQ(r.status, 1) << line;
            EXPECT_EQ(r.err, step.error) << line;
            EXPECT_EQ(r.out, "") << line;
            continue;
        }
        EXPECT_EQ(r.status, 0) << line << r.err;
        EXPECT_EQ(withoutTimes(r.out), step.out) << line;
        // A change on SQLite reaches a server only through its control
        // socket, so its absence is noted; on PostgreSQL the database told
        // every server.
        if (GetParam() == Kind::Postgres || r.err.empty())
            EXPECT_EQ(r.err, "") << line;
        else
            EXPECT_TRUE(
                r.err.starts_with("pochtactl: note: the database is changed, but "
                                  "pochta-server is not running"))
                << line << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, CtlStores, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const auto& kind) {
                             return kind.param == Kind::Sqlite ? "Sqlite" : "Postgres";
                         });

// The URI's password: as the fixture gives it, and made up for the URIs
// that never reach the cluster.
bool holdsPassword(const std::string& text) {
    return text.find(testing::kPostgresPassword) != std::string::npos ||
           text.find("s3cret") != std::string::npos;
}

TEST(CtlOnPostgres, BackupAndCheckNameTheToolToUseInstead) {
    testing::TempDir dir;
    const std::string uri = cluster().newDatabase();
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{"backup", dir.file("copy.db")},
         "pochtactl: backup works on SQLite files only; back up a PostgreSQL database with "
         "pg_dump\n"},
        {{"check"},
         "pochtactl: check works on SQLite files only; check a PostgreSQL database with "
         "pg_amcheck\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--db", uri};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CtlResult r = runCtl(args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.err, c.error);
        EXPECT_EQ(r.out, "") << c.args[0];
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("copy.db")));
}

TEST(CtlOnPostgres, APasswordInTheUriNeverShowsAndAForeignDatabaseIsLeftAlone) {
    const std::string good = cluster().uri();
    const std::string at = good.substr(good.find('@'));  // @ADDRESS:12345/pochta
    const std::string none = addresses::kCtlStoresNoPostgres;
    const std::string clusterAddress = addresses::kCtlStoresPostgres;
    const std::string empty = cluster().newDatabase();  // no tables of ours
    struct Case {
        std::string uri;
        std::string error;  // how standard error starts
        std::string why;    // what it holds besides
    };
    const Case cases[] = {
        {"postgresql://pochta:s3cret-wrong" + at,
         "pochtactl: cannot use database postgresql://pochta" + at + ": ",
         "password authentication failed"},
        {"postgresql://pochta:s3cret-pw@" + none + ":12345/pochta",
         "pochtactl: cannot use database postgresql://pochta@" + none + ":12345/pochta: ",
         "Connection refused"},
        {"postgres://pochta@" + none + ":12345/pochta?password=s3cret-pw&connect_timeout=5",
         "pochtactl: cannot use database postgres://pochta@" + none +
             ":12345/pochta?connect_timeout=5: ",
         "Connection refused"},
        // libpq quotes a URI it cannot read: the password goes, as written
        // and decoded.
        {"postgresql://pochta:s3cret%2Dpw@[" + clusterAddress + "/pochta",
         "pochtactl: cannot use database postgresql://pochta@[" + clusterAddress + "/pochta: ",
         "URI"},
        {empty,
         "pochtactl: cannot use database " + empty.substr(0, empty.find(':', 13)) +
             empty.substr(empty.find('@')) + ": ",
         "not a pochta-server database (it has no accounts)"},
    };
    for (const Case& c : cases) {
        const CtlResult r = runCtl({"--db", c.uri, "ban", "anna"});
        EXPECT_EQ(r.status, 1) << c.uri;
        EXPECT_TRUE(r.err.starts_with(c.error)) << c.uri << "\n" << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
        EXPECT_FALSE(holdsPassword(r.out + r.err)) << r.err;
    }
    // Refused twice: the first refusal made no tables.
    const CtlResult again = runCtl({"--db", empty, "lines"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("not a pochta-server database"), std::string::npos) << again.err;
}

}  // namespace
}  // namespace pochta::server
