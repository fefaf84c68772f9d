// The database layout's upgrade in place: a file written by the first
// release (made here with that release's own SQL) opens in today's store with
// every account and line kept, gains the new columns, and goes on numbering
// lines where it left off; a file from a newer release is refused.
#include <gtest/gtest.h>

#include <string>

#include "protocol/cp1251.h"
#include "server/store/sqlite/schema.h"
#include "server/store/sqlite/sqlite_store.h"
#include "server/wire/nick.h"
#include "support/temp_dir.h"

namespace pochta::server {
namespace {

// Exactly what the first release ran on a new file and for its writes.
void writeFirstReleaseFile(const std::string& path) {
    Database db(path);
    db.exec("PRAGMA journal_mode=WAL");
    db.exec(
        "CREATE TABLE IF NOT EXISTS accounts("
        " nick_key TEXT PRIMARY KEY,"
        " nick TEXT NOT NULL,"
        " password_hash TEXT NOT NULL,"
        " name TEXT NOT NULL, age TEXT NOT NULL, email TEXT NOT NULL,"
        " web_page TEXT NOT NULL, home_address TEXT NOT NULL,"
        " red INTEGER NOT NULL, green INTEGER NOT NULL, blue INTEGER NOT NULL);"
        "CREATE TABLE IF NOT EXISTS lines("
        " id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " nick TEXT NOT NULL, text TEXT NOT NULL,"
        " red INTEGER NOT NULL, green INTEGER NOT NULL, blue INTEGER NOT NULL);");
    db.exec(
        "INSERT INTO accounts(nick_key, nick, password_hash, name, age, email, web_page,"
        " home_address, red, green, blue) VALUES"
        " ('анна', 'Анна', '$argon2id$x', 'Анна П', '25', 'a@example.org', '', 'Тверь', 200, 0, "
        "64),"
        " ('boris', 'Boris', '$argon2id$y', '', '', '', 'http://b.example', '', 1, 2, 3);");
    // Seven lines of which the oldest three were pruned and the newest was
    // deleted by hand: ids 4..6 remain and the counter stands at 7.
    for (int i = 1; i <= 7; ++i) {
        db.exec(("INSERT INTO lines(nick, text, red, green, blue) SELECT nick, 'line " +
                 std::to_string(i) + "', red, green, blue FROM accounts WHERE nick_key = 'boris'")
                    .c_str());
    }
    db.exec("DELETE FROM lines WHERE id <= 3 OR id = 7");
}

// Rows as "a,b,c|" with NULL spelled out, through SQLite's own API.
std::string query(Database& db, const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db.handle(), sql, -1, &s, nullptr) != SQLITE_OK)
        return std::string("error: ") + sqlite3_errmsg(db.handle());
    std::string out;
    while (sqlite3_step(s) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(s); ++c) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
            out += (c ? "," : "") + std::string(text ? text : "NULL");
        }
        out += "|";
    }
    sqlite3_finalize(s);
    return out;
}

class SchemaTest : public ::testing::Test {
  protected:
    testing::TempDir dir_;
    std::string path_ = dir_.file("pochta.db");
};

TEST_F(SchemaTest, AFirstReleaseFileKeepsEverythingAndGainsTheNewColumns) {
    writeFirstReleaseFile(path_);
    {
        SqliteStore store(path_);
        const auto anna = store.findAccount(nickKey(u"АННА"));
        ASSERT_TRUE(anna);
        EXPECT_EQ(anna->profile,
                  (Profile{u"Анна", u"Анна П", u"25", u"a@example.org", u"", u"Тверь"}));
        EXPECT_EQ(anna->passwordHash, "$argon2id$x");
        EXPECT_EQ(anna->colour, (Colour{200, 0, 64}));
        EXPECT_EQ(store.findAccount(u"boris")->profile.webPage, u"http://b.example");
        EXPECT_EQ(store.latestLines(20).size(), 3u);

        // New writes through the release's statements fill the new columns.
        EXPECT_EQ(store.addAccount({{u"Vera", u"", u"", u"", u"", u""}, "$h", {}}),
                  Store::AddResult::Added);
        EXPECT_TRUE(store.addLine(u"vera", u"after"));
    }
    Database db(path_);
    EXPECT_EQ(schemaVersion(db), kSchemaVersion);
    EXPECT_EQ(query(db,
                    "SELECT nick, created IS NULL, last_login IS NULL, banned, ban_reason"
                    " FROM accounts ORDER BY nick"),
              "Boris,1,1,0,|Vera,0,1,0,|Анна,1,1,0,|");
    // Ids are kept and the next line takes 8, not 7: no id is given twice.
    EXPECT_EQ(query(db, "SELECT id, nick, text, time IS NULL FROM lines ORDER BY id"),
              "4,Boris,line 4,1|5,Boris,line 5,1|6,Boris,line 6,1|8,Vera,after,0|");
    EXPECT_EQ(query(db,
                    "SELECT abs(created - strftime('%s','now')) < 3600 FROM accounts"
                    " WHERE nick = 'Vera'"),
              "1|");
    EXPECT_EQ(query(db, "PRAGMA integrity_check"), "ok|");
}

TEST_F(SchemaTest, OpeningAnUpgradedOrNewFileAgainChangesNothing) {
    writeFirstReleaseFile(path_);
    { SqliteStore store(path_); }
    std::string before;
    {
        Database db(path_);
        before = query(db, "SELECT * FROM accounts ORDER BY nick_key") +
                 query(db, "SELECT * FROM lines ORDER BY id");
    }
    { SqliteStore store(path_); }
    Database db(path_);
    EXPECT_EQ(query(db, "SELECT * FROM accounts ORDER BY nick_key") +
                  query(db, "SELECT * FROM lines ORDER BY id"),
              before);

    const std::string fresh = dir_.file("new.db");
    { SqliteStore store(fresh); }
    Database created(fresh);
    EXPECT_EQ(schemaVersion(created), kSchemaVersion);
    EXPECT_EQ(query(created, "SELECT count(*) FROM pragma_table_info('accounts')"), "16|");
}

TEST_F(SchemaTest, AFileFromANewerReleaseIsRefusedUntouched) {
    { SqliteStore store(path_); }
    {
        Database db(path_);
        db.exec("PRAGMA user_version = 7");
    }
    try {
        SqliteStore store(path_);
        FAIL() << "opened a file of layout version 7";
    } catch (const StoreError& e) {
        EXPECT_NE(std::string(e.what()).find("layout version 7"), std::string::npos) << e.what();
    }
    Database db(path_);
    EXPECT_EQ(schemaVersion(db), 7);
}

}  // namespace
}  // namespace pochta::server
