#include "server/store/sqlite/schema.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "server/store/sqlite/sqlite_statement.h"
#include "server/store/store.h"
#include "server/wire/nick.h"
#include "server/wire/plain_text.h"

namespace pochta::server {
namespace {

constexpr const char* kNow = "(CAST(strftime('%s', 'now') AS INTEGER))";

void check(int rc, int expected, const Database& db) {
    if (rc != expected)
        throw StoreError(db.lastError());
}

// The first release's tables, for a new file; every version's change is then
// made on them, so a new file and an upgraded one end up alike.
void createFirstRelease(Database& db) {
    db.exec(
        "CREATE TABLE IF NOT EXISTS accounts("
        " nick_key TEXT PRIMARY KEY, nick TEXT NOT NULL,"
        " password_hash TEXT NOT NULL,"
        " name TEXT NOT NULL, age TEXT NOT NULL, email TEXT NOT NULL,"
        " web_page TEXT NOT NULL, home_address TEXT NOT NULL,"
        " red INTEGER NOT NULL, green INTEGER NOT NULL, blue INTEGER NOT NULL);"
        "CREATE TABLE IF NOT EXISTS lines("
        " id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " nick TEXT NOT NULL, text TEXT NOT NULL,"
        " red INTEGER NOT NULL, green INTEGER NOT NULL, blue INTEGER NOT NULL);");
}

// Version 1: the look-alike key column and its index; control characters out
// of profiles and lines. Rows are read first and changed after, never while a
// query runs over them.
void toVersion1(Database& db) {
    Statement hasColumn(db.handle(),
                        "SELECT 1 FROM pragma_table_info('accounts') WHERE name = 'look_key'");
    if (hasColumn.step() != SQLITE_ROW)
        db.exec("ALTER TABLE accounts ADD COLUMN look_key TEXT NOT NULL DEFAULT ''");

    struct Row {
        std::u16string key;
        Profile profile;
    };
    std::vector<Row> accounts;
    Statement all(db.handle(),
                  "SELECT nick_key, nick, name, age, email, web_page, home_address FROM accounts");
    int rc;
    while ((rc = all.step()) == SQLITE_ROW) {
        accounts.push_back(
            {all.text(0),
             {all.text(1), all.text(2), all.text(3), all.text(4), all.text(5), all.text(6)}});
    }
    check(rc, SQLITE_DONE, db);
    Statement set(db.handle(),
                  "UPDATE accounts SET look_key = ?2, name = ?3, age = ?4, email = ?5,"
                  " web_page = ?6, home_address = ?7 WHERE nick_key = ?1");
    for (const Row& row : accounts) {
        const Profile& p = row.profile;
        set.reset()
            .bind(1, row.key)
            .bind(2, lookAlikeKey(p.nick))
            .bind(3, blankControls(p.name))
            .bind(4, blankControls(p.age))
            .bind(5, blankControls(p.email))
            .bind(6, blankControls(p.webPage))
            .bind(7, blankControls(p.homeAddress));
        check(set.step(), SQLITE_DONE, db);
    }

    std::vector<std::pair<std::int64_t, std::u16string>> lines;
    Statement allLines(db.handle(), "SELECT id, text FROM lines");
    while ((rc = allLines.step()) == SQLITE_ROW) {
        std::u16string text = allLines.text(1);
        if (std::any_of(text.begin(), text.end(), isControlCharacter))
            lines.emplace_back(allLines.number(0), blankControls(text));
    }
    check(rc, SQLITE_DONE, db);
    Statement setLine(db.handle(), "UPDATE lines SET text = ?2 WHERE id = ?1");
    for (const auto& [id, text] : lines)
        check(setLine.reset().bind(1, id).bind(2, text).step(), SQLITE_DONE, db);

    db.exec(
        "CREATE INDEX IF NOT EXISTS accounts_by_look_key ON accounts(look_key);"
        "PRAGMA user_version = 1;");
}

// Version 2. A column with a default that is computed (the time of the
// insert) cannot be added with ALTER TABLE, so both tables are made anew and
// the rows copied, the way SQLite's documentation describes for changes
// ALTER TABLE cannot make. The lines keep their ids, and the AUTOINCREMENT
// counter keeps its value, so no id is ever given twice.
void toVersion2(Database& db) {
    const std::string sql = std::string(
                                "CREATE TABLE accounts_v1("
                                " nick_key TEXT PRIMARY KEY, nick TEXT NOT NULL,"
                                " password_hash TEXT NOT NULL,"
                                " name TEXT NOT NULL, age TEXT NOT NULL, email TEXT NOT NULL,"
                                " web_page TEXT NOT NULL, home_address TEXT NOT NULL,"
                                " red INTEGER NOT NULL, green INTEGER NOT NULL,"
                                " blue INTEGER NOT NULL,"
                                " look_key TEXT NOT NULL DEFAULT '',"
                                " created INTEGER DEFAULT ") +
                            kNow +
                            ","
                            " last_login INTEGER,"
                            " banned INTEGER NOT NULL DEFAULT 0,"
                            " ban_reason TEXT NOT NULL DEFAULT '');"
                            "INSERT INTO accounts_v1(nick_key, nick, password_hash, name, age,"
                            " email, web_page, home_address, red, green, blue, look_key, created)"
                            " SELECT nick_key, nick, password_hash, name, age, email, web_page,"
                            " home_address, red, green, blue, look_key, NULL FROM accounts;"
                            "DROP TABLE accounts;"
                            "ALTER TABLE accounts_v1 RENAME TO accounts;"
                            "CREATE INDEX accounts_by_look_key ON accounts(look_key);"
                            "CREATE TABLE lines_v1("
                            " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                            " nick TEXT NOT NULL, text TEXT NOT NULL,"
                            " red INTEGER NOT NULL, green INTEGER NOT NULL,"
                            " blue INTEGER NOT NULL,"
                            " time INTEGER DEFAULT " +
                            kNow +
                            ");"
                            "INSERT INTO lines_v1(id, nick, text, red, green, blue, time)"
                            " SELECT id, nick, text, red, green, blue, NULL FROM lines;"
                            "CREATE TEMP TABLE kept_sequence AS"
                            " SELECT seq FROM sqlite_sequence WHERE name = 'lines';"
                            "DROP TABLE lines;"
                            "ALTER TABLE lines_v1 RENAME TO lines;"
                            "UPDATE sqlite_sequence SET seq = max(seq,"
                            " coalesce((SELECT max(seq) FROM kept_sequence), 0))"
                            " WHERE name = 'lines';"
                            "DROP TABLE kept_sequence;"
                            "PRAGMA user_version = 2;";
    db.exec(sql.c_str());
}

// Version 3: the address prefixes each account logged in from lately
// (account_status.h).
void toVersion3(Database& db) {
    db.exec(
        "CREATE TABLE login_prefixes("
        " nick_key TEXT NOT NULL, prefix TEXT NOT NULL, last_login INTEGER NOT NULL,"
        " PRIMARY KEY(nick_key, prefix));"
        "PRAGMA user_version = 3;");
}

}  // namespace

int schemaVersion(Database& db) {
    Statement s(db.handle(), "PRAGMA user_version");
    const int version = s.step() == SQLITE_ROW ? static_cast<int>(s.number(0)) : 0;
    return version;
}

void migrateSchema(Database& db) {
    const auto check = [](int version) {
        if (version > kSchemaVersion) {
            throw StoreError("the database has layout version " + std::to_string(version) +
                             ", newer than this release knows (" + std::to_string(kSchemaVersion) +
                             ")");
        }
    };
    check(schemaVersion(db));
    if (schemaVersion(db) == kSchemaVersion)
        return;  // the usual case: no write, no lock
    // The write lock first, so that of two processes upgrading at once the
    // second reads the version only after the first has committed.
    db.exec("BEGIN IMMEDIATE");
    try {
        const int version = schemaVersion(db);
        check(version);
        if (version < 1) {
            createFirstRelease(db);
            toVersion1(db);
        }
        if (version < 2)
            toVersion2(db);
        if (version < 3)
            toVersion3(db);
        db.exec("COMMIT");
    } catch (...) {
        sqlite3_exec(db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

}  // namespace pochta::server
