/*
 * Answers ban and known-prefix questions and records logins in the store's SQLite file through two
 * connections of its own: one for the reads, one for the writes. Each connection has its prepared
 * statements and its own mutex, so threads take turns per connection. A login being recorded never
 * holds up a ban check.
 */
#include "server/store/sqlite/sqlite_account_status.h"

#include <chrono>

namespace pochta::server {
namespace {

// The window in whole seconds, since the SQL compares it with Unix seconds; duration_cast drops
// any fraction.
constexpr std::int64_t kKnownPrefixSeconds =
    std::chrono::duration_cast<std::chrono::seconds>(kKnownPrefixMemory).count();

Database open(const std::string& path, bool writer) {
    Database db(path);
    // Waits up to a second for a lock held by another connection before a statement fails with a
    // busy code.
    db.exec("PRAGMA busy_timeout=1000");
    if (writer)
        db.exec("PRAGMA synchronous=NORMAL");
    return db;
}

}  // namespace

SqliteAccountStatus::SqliteAccountStatus(const std::string& path)
    : reader_(open(path, false)),
      banned_(reader_.handle(), "SELECT banned FROM accounts WHERE nick_key = ?1"),
      knownPrefix_(reader_.handle(),
                   "SELECT 1 FROM login_prefixes WHERE nick_key = ?1 AND prefix = ?2"
                   " AND last_login >= CAST(strftime('%s', 'now') AS INTEGER) - ?3"),
      writer_(open(path, true)),
      noteLogin_(writer_.handle(),
                 "UPDATE accounts SET last_login = CAST(strftime('%s', 'now') AS INTEGER)"
                 " WHERE nick_key = ?1"),
      notePrefix_(writer_.handle(),
                  "INSERT INTO login_prefixes(nick_key, prefix, last_login)"
                  " VALUES (?1, ?2, CAST(strftime('%s', 'now') AS INTEGER))"
                  " ON CONFLICT(nick_key, prefix) DO UPDATE SET last_login = excluded.last_login"),
      forgetPrefixes_(writer_.handle(),
                      "DELETE FROM login_prefixes WHERE nick_key = ?1"
                      " AND last_login < CAST(strftime('%s', 'now') AS INTEGER) - ?2") {}

std::optional<bool> SqliteAccountStatus::banned(std::u16string_view nickKey) {
    std::lock_guard lock(readMutex_);
    Statement& s = banned_.reset().bind(1, nickKey);
    const int rc = s.step();
    std::optional<bool> result;
    if (rc == SQLITE_ROW)
        result = s.number(0) != 0;
    else if (rc == SQLITE_DONE)
        result = false;
    // Reset after reading, because a statement stopped at a row stays in progress and keeps its
    // read open.
    s.reset();
    return result;
}

std::optional<bool> SqliteAccountStatus::knownPrefix(std::u16string_view nickKey,
                                                     std::string_view prefix) {
    std::lock_guard lock(readMutex_);
    Statement& s =
        knownPrefix_.reset().bind(1, nickKey).bindUtf8(2, prefix).bind(3, kKnownPrefixSeconds);
    const int rc = s.step();
    std::optional<bool> result;
    // Known when a row exists: with a window of, say, 600 seconds and the time now at 1000, a
    // last_login of 400 or later counts. Any other result code is an error and leaves the answer
    // empty.
    if (rc == SQLITE_ROW || rc == SQLITE_DONE)
        result = rc == SQLITE_ROW;
    s.reset();
    return result;
}

bool SqliteAccountStatus::noteLogin(std::u16string_view nickKey, std::string_view prefix) {
    std::lock_guard lock(writeMutex_);
    // Three statements without a transaction: each is harmless alone.
    bool ok = true;
    for (Statement* s : {&noteLogin_.reset().bind(1, nickKey),
                         &notePrefix_.reset().bind(1, nickKey).bindUtf8(2, prefix),
                         &forgetPrefixes_.reset().bind(1, nickKey).bind(2, kKnownPrefixSeconds)}) {
        // The step comes first in the expression, so all three statements run even after one
        // fails, and ok stays false from the first failure on. The last statement drops this
        // account's prefixes that are older than the window.
        ok = s->step() == SQLITE_DONE && ok;
        s->reset();
    }
    return ok;
}

}  // namespace pochta::server
