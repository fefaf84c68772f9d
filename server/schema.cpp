#include "server/schema.h"

#include <string>

namespace pochta::server {
namespace {

constexpr const char* kNow = "(CAST(strftime('%s', 'now') AS INTEGER))";

// Version 1. A column with a default that is computed (the time of the
// insert) cannot be added with ALTER TABLE, so both tables are made anew and
// the rows copied, the way SQLite's documentation describes for changes
// ALTER TABLE cannot make. The lines keep their ids, and the AUTOINCREMENT
// counter keeps its value, so no id is ever given twice.
void toVersion1(Database& db) {
    const std::string sql = std::string(
                                "CREATE TABLE IF NOT EXISTS accounts("
                                " nick_key TEXT PRIMARY KEY, nick TEXT NOT NULL,"
                                " password_hash TEXT NOT NULL,"
                                " name TEXT NOT NULL, age TEXT NOT NULL, email TEXT NOT NULL,"
                                " web_page TEXT NOT NULL, home_address TEXT NOT NULL,"
                                " red INTEGER NOT NULL, green INTEGER NOT NULL,"
                                " blue INTEGER NOT NULL);"
                                "CREATE TABLE IF NOT EXISTS lines("
                                " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                                " nick TEXT NOT NULL, text TEXT NOT NULL,"
                                " red INTEGER NOT NULL, green INTEGER NOT NULL,"
                                " blue INTEGER NOT NULL);"
                                "CREATE TABLE accounts_v1("
                                " nick_key TEXT PRIMARY KEY, nick TEXT NOT NULL,"
                                " password_hash TEXT NOT NULL,"
                                " name TEXT NOT NULL, age TEXT NOT NULL, email TEXT NOT NULL,"
                                " web_page TEXT NOT NULL, home_address TEXT NOT NULL,"
                                " red INTEGER NOT NULL, green INTEGER NOT NULL,"
                                " blue INTEGER NOT NULL,"
                                " created INTEGER DEFAULT ") +
                            kNow +
                            ","
                            " last_login INTEGER,"
                            " banned INTEGER NOT NULL DEFAULT 0,"
                            " ban_reason TEXT NOT NULL DEFAULT '');"
                            "INSERT INTO accounts_v1(nick_key, nick, password_hash, name, age,"
                            " email, web_page, home_address, red, green, blue, created)"
                            " SELECT nick_key, nick, password_hash, name, age, email, web_page,"
                            " home_address, red, green, blue, NULL FROM accounts;"
                            "DROP TABLE accounts;"
                            "ALTER TABLE accounts_v1 RENAME TO accounts;"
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
                            "PRAGMA user_version = 1;";
    db.exec(sql.c_str());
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
        if (version < 1)
            toVersion1(db);
        db.exec("COMMIT");
    } catch (...) {
        sqlite3_exec(db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

}  // namespace pochta::server
