/*
 * Answers the login path's two account questions, whether a nick is banned and its last login,
 * against SQLite or PostgreSQL, chosen once in the constructor by the form of the path. On SQLite,
 * Sqlite holds a reader connection with its prepared ban query and a writer connection with its
 * prepared update. Each method takes its side's mutex, resets and binds its statement, steps it
 * once and resets it again, so the statement is left ready for the next call. On PostgreSQL each
 * side runs its query text on its own store.
 */
#include "server/account_status.h"

namespace pochta::server {
namespace {

// busy_timeout lets a step wait up to 1000 ms for a lock before failing; only the writer drops to
// synchronous=NORMAL.
Database open(const std::string& path, bool writer) {
    Database db(path);
    db.exec("PRAGMA busy_timeout=1000");
    if (writer)
        db.exec("PRAGMA synchronous=NORMAL");
    return db;
}

}  // namespace

AccountStatus::Sqlite::Sqlite(const std::string& path)
    : reader(open(path, false)),
      banned(reader.handle(), "SELECT banned FROM accounts WHERE nick_key = ?1"),
      writer(open(path, true)),
      noteLogin(writer.handle(),
                "UPDATE accounts SET last_login = CAST(strftime('%s', 'now') AS INTEGER)"
                " WHERE nick_key = ?1") {}

AccountStatus::AccountStatus(const std::string& path) {
    if (isPostgresUri(path)) {
        pgReader_ = std::make_unique<PostgresStore>(path);
        pgWriter_ = std::make_unique<PostgresStore>(path);
    } else {
        sqlite_ = std::make_unique<Sqlite>(path);
    }
}

std::optional<bool> AccountStatus::banned(std::u16string_view nickKey) {
    std::lock_guard lock(readMutex_);
    if (pgReader_) {
        const PostgresStore::Result r = pgReader_->run(
            "SELECT banned FROM accounts WHERE nick_key = $1", {postgresText(nickKey)});
        if (!r.ok())
            return std::nullopt;
        // Only a single row whose column reads as "t" counts as banned; no row means not banned.
        return r.rows() == 1 && r.text(0, 0) == "t";
    }
    Statement& s = sqlite_->banned.reset().bind(1, nickKey);
    const int rc = s.step();
    std::optional<bool> result;
    // A row gives its nonzero-ness and DONE (no such account) gives false; any other step code
    // leaves nullopt, the error case.
    if (rc == SQLITE_ROW)
        result = s.number(0) != 0;
    else if (rc == SQLITE_DONE)
        result = false;
    s.reset();
    return result;
}

bool AccountStatus::noteLogin(std::u16string_view nickKey) {
    std::lock_guard lock(writeMutex_);
    if (pgWriter_) {
        return pgWriter_
            ->run(
                "UPDATE accounts SET last_login = extract(epoch FROM now())::bigint"
                " WHERE nick_key = $1",
                {postgresText(nickKey)})
            .ok();
    }
    Statement& s = sqlite_->noteLogin.reset().bind(1, nickKey);
    const bool ok = s.step() == SQLITE_DONE;
    s.reset();
    return ok;
}

}  // namespace pochta::server
