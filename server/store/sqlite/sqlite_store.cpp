/*
 * Keeps accounts and chat lines in one SQLite file. The constructor opens and migrates the file
 * and prepares every statement once. Each method resets, binds, steps and resets its statement, so
 * no statement stays in progress between calls. beginWrites, commitWrites and rollbackWrites
 * bracket a transaction; inside one, markWrite followed by keepWrite or undoWrite keeps or
 * discards a group of writes through the savepoint named write.
 */
#include "server/store/sqlite/sqlite_store.h"

#include <algorithm>

#include "server/store/sqlite/schema.h"
#include "server/store/sqlite/sqlite_nick_use.h"
#include "server/wire/nick.h"

namespace pochta::server {
namespace {

// WAL journal, full sync, and the file brought to the current layout
// (schema.h).
void setUp(Database& db) {
    db.exec("PRAGMA journal_mode=WAL");
    db.exec("PRAGMA synchronous=FULL");
    db.exec("PRAGMA busy_timeout=1000");
    migrateSchema(db);
}

// Opens the file and makes sure the schema exists before any statement is
// prepared against it. A failure names the file: setting up fails on a file
// that opened but cannot be used (one the server may read but not write).
Database openDatabase(const std::string& path) {
    Database db(path);
    try {
        setUp(db);
    } catch (const StoreError& e) {
        throw StoreError("cannot use database " + path + ": " + e.what());
    }
    return db;
}

// Reads three consecutive integer columns starting at `column` as red, green and blue, each
// narrowed to a byte: at 7 it reads 7, 8 and 9.
Colour colourAt(const Statement& s, int column) {
    return {static_cast<std::uint8_t>(s.number(column)),
            static_cast<std::uint8_t>(s.number(column + 1)),
            static_cast<std::uint8_t>(s.number(column + 2))};
}

}  // namespace

// A keptLines below 1 becomes 1, and pruning runs about every tenth of it. Keeping 1000 gives a
// prune every 100 ids; keeping 5 gives one at every insert past the fifth.
SqliteStore::SqliteStore(const std::string& path, std::int64_t keptLines)
    : keptLines_(std::max<std::int64_t>(keptLines, 1)),
      pruneEvery_(std::max<std::int64_t>(keptLines_ / 10, 1)),
      db_(openDatabase(path)),
      findAccount_(db_.handle(),
                   "SELECT nick, password_hash, name, age, email, web_page, home_address,"
                   " red, green, blue FROM accounts WHERE nick_key = ?1"),
      nickUse_(db_.handle(), kNickUseSql),
      addAccount_(db_.handle(),
                  "INSERT INTO accounts(nick_key, nick, password_hash, name, age, email,"
                  " web_page, home_address, red, green, blue, look_key)"
                  " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)"),
      updateProfile_(db_.handle(),
                     "UPDATE accounts SET name = ?2, age = ?3, email = ?4, web_page = ?5,"
                     " home_address = ?6, red = ?7, green = ?8, blue = ?9 WHERE nick_key = ?1"
                     " AND (name IS NOT ?2 OR age IS NOT ?3 OR email IS NOT ?4"
                     " OR web_page IS NOT ?5 OR home_address IS NOT ?6"
                     " OR red IS NOT ?7 OR green IS NOT ?8 OR blue IS NOT ?9)"),
      accountExists_(db_.handle(), "SELECT 1 FROM accounts WHERE nick_key = ?1"),
      addLine_(db_.handle(),
               "INSERT INTO lines(nick, text, red, green, blue)"
               " SELECT nick, ?2, red, green, blue FROM accounts WHERE nick_key = ?1"),
      pruneLines_(db_.handle(), "DELETE FROM lines WHERE id <= ?1"),
      latestLines_(db_.handle(),
                   "SELECT id, nick, text, red, green, blue FROM"
                   " (SELECT id, nick, text, red, green, blue FROM lines ORDER BY id DESC LIMIT ?1)"
                   " ORDER BY id"),
      begin_(db_.handle(), "BEGIN IMMEDIATE"),
      commit_(db_.handle(), "COMMIT"),
      rollback_(db_.handle(), "ROLLBACK"),
      savepoint_(db_.handle(), "SAVEPOINT write"),
      rollbackToSavepoint_(db_.handle(), "ROLLBACK TO write"),
      releaseSavepoint_(db_.handle(), "RELEASE write") {}

AccountLookup SqliteStore::findAccount(std::u16string_view nickKey) {
    Statement& s = findAccount_.reset().bind(1, nickKey);
    AccountLookup account;
    const int rc = s.step();
    if (rc == SQLITE_ROW) {
        // Column 1 is the password hash, read as UTF-8; the profile is columns 0 and 2 to 6. No
        // row leaves the default lookup, while an error gives failure().
        account = Account{{s.text(0), s.text(2), s.text(3), s.text(4), s.text(5), s.text(6)},
                          s.utf8(1),
                          colourAt(s, 7)};
    } else if (rc != SQLITE_DONE) {
        account = AccountLookup::failure();
    }
    s.reset();
    return account;
}

Store::NickUse SqliteStore::nickUse(std::u16string_view nick) {
    // A failed read answers free; the insert that follows still refuses a
    // taken key (the table's primary key).
    return readNickUse(nickUse_, nick).value_or(NickUse::Free);
}

Store::AddResult SqliteStore::addAccount(const Account& account) {
    const Profile& p = account.profile;
    // Checks before inserting so that a look-alike nick is refused. A same-key insert that slips
    // in between is still caught below as a constraint error from the primary key.
    switch (nickUse(p.nick)) {
        case NickUse::Taken:
            return AddResult::NickTaken;
        case NickUse::LooksTaken:
            return AddResult::LooksTaken;
        case NickUse::Free:
            break;
    }
    Statement& s = addAccount_.reset()
                       .bind(1, nickKey(p.nick))
                       .bind(2, p.nick)
                       .bindUtf8(3, account.passwordHash)
                       .bind(4, p.name)
                       .bind(5, p.age)
                       .bind(6, p.email)
                       .bind(7, p.webPage)
                       .bind(8, p.homeAddress)
                       .bind(9, account.colour.red)
                       .bind(10, account.colour.green)
                       .bind(11, account.colour.blue)
                       .bind(12, lookAlikeKey(p.nick));
    const int rc = s.step();
    s.reset();
    if (rc == SQLITE_DONE)
        return AddResult::Added;
    if (rc == SQLITE_CONSTRAINT)
        return AddResult::NickTaken;
    return AddResult::Failed;
}

Store::UpdateResult SqliteStore::updateProfile(std::u16string_view nickKey, const Profile& p,
                                               Colour colour) {
    Statement& s = updateProfile_.reset()
                       .bind(1, nickKey)
                       .bind(2, p.name)
                       .bind(3, p.age)
                       .bind(4, p.email)
                       .bind(5, p.webPage)
                       .bind(6, p.homeAddress)
                       .bind(7, colour.red)
                       .bind(8, colour.green)
                       .bind(9, colour.blue);
    const int rc = s.step();
    // Read before the reset. The WHERE clause skips a row whose values all match already, so 0
    // changes means either the values are identical or there is no such account.
    const int changed = sqlite3_changes(db_.handle());
    s.reset();
    if (rc != SQLITE_DONE)
        return UpdateResult::Failed;
    if (changed == 1)
        return UpdateResult::Changed;
    // Tells those two cases apart: a row found means Unchanged, none found means Failed.
    Statement& exists = accountExists_.reset().bind(1, nickKey);
    const bool found = exists.step() == SQLITE_ROW;
    exists.reset();
    return found ? UpdateResult::Unchanged : UpdateResult::Failed;
}

std::int64_t SqliteStore::addLine(std::u16string_view nickKey, std::u16string_view text) {
    Statement& s = addLine_.reset().bind(1, nickKey).bind(2, text);
    // The insert copies the nick and colour from the account, so an unknown key inserts no row and
    // the call returns 0.
    const bool ok = s.step() == SQLITE_DONE && sqlite3_changes(db_.handle()) == 1;
    s.reset();
    if (!ok)
        return 0;
    // Old lines are never shown again; drop them in batches.
    const std::int64_t id = sqlite3_last_insert_rowid(db_.handle());
    // For example, keeping 1000 with a prune every 100: id 1100 deletes ids up to 100, which
    // leaves ids 101 to 1100.
    if (id % pruneEvery_ == 0 && id > keptLines_) {
        pruneLines_.reset().bind(1, id - keptLines_).step();
        pruneLines_.reset();
    }
    return id;
}

LinesRead SqliteStore::latestLines(int count) {
    // The inner query takes the newest `count` lines by id, and the outer one puts them back in
    // order, oldest first.
    Statement& s = latestLines_.reset().bind(1, std::int64_t{count});
    LinesRead lines;
    int rc;
    while ((rc = s.step()) == SQLITE_ROW)
        lines.push_back({s.number(0), s.text(1), s.text(2), colourAt(s, 3)});
    s.reset();
    // Rows read before an error are dropped, so a caller never gets a partial list.
    if (rc != SQLITE_DONE) {
        lines.clear();
        lines.failed = true;
    }
    return lines;
}

namespace {

bool runOnce(Statement& s) {
    // Resets before the step as well as after, so the statement runs from its start and is not
    // left in progress.
    const bool ok = s.reset().step() == SQLITE_DONE;
    s.reset();
    return ok;
}

}  // namespace

bool SqliteStore::beginWrites() {
    return runOnce(begin_);
}

bool SqliteStore::commitWrites() {
    return runOnce(commit_);
}

void SqliteStore::rollbackWrites() {
    // Rolls back only when a transaction is open; autocommit mode means none is, and a ROLLBACK
    // there would fail.
    if (!sqlite3_get_autocommit(db_.handle()))
        runOnce(rollback_);
}

bool SqliteStore::markWrite() {
    return runOnce(savepoint_);
}

void SqliteStore::keepWrite() {
    // RELEASE keeps the writes made since markWrite as part of the enclosing transaction.
    runOnce(releaseSavepoint_);
}

void SqliteStore::undoWrite() {
    // ROLLBACK TO leaves the savepoint open, so RELEASE follows to remove it.
    runOnce(rollbackToSavepoint_);
    runOnce(releaseSavepoint_);
}

std::int64_t SqliteStore::changes() const {
    // Counts rows changed over the whole life of the connection, so two readings differ only when
    // rows were changed between them.
    return sqlite3_total_changes64(db_.handle());
}

}  // namespace pochta::server
