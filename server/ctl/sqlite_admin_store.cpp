/*
 * Gives pochtactl its view of the server's SQLite file. The constructor checks the file on disk,
 * opens it, confirms it has an accounts table, migrates the schema and then hands SQLite's side
 * files back to the database's owner. Reads run as single statements. Changes that must read
 * before writing, or that touch several rows, go through inTransaction so they commit or roll back
 * as one. Every SQLite failure reaches the caller as a CtlError, either through fail() with
 * SQLite's last message or through catch blocks that wrap StoreError. backup() builds a checked
 * copy under a temporary name and renames it into place only after syncing.
 */
#include "server/ctl/sqlite_admin_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "server/base/log.h"
#include "server/store/sqlite/schema.h"
#include "server/store/sqlite/sqlite_identity.h"
#include "server/store/sqlite/sqlite_nick_use.h"
#include "server/wire/nick.h"

namespace pochta::server::ctl {
namespace {

// An unknown time (NULL) is read as -1.
constexpr const char* kAccountColumns =
    "nick, name, age, email, web_page, home_address, red, green, blue, coalesce(created, -1),"
    " coalesce(last_login, -1), banned, ban_reason";

std::string shown(const Statement& s, int column) {
    return logText(s.text(column));
}

// Pairs with coalesce(..., -1) in the queries: any negative stored value, not just the -1 that
// stands for NULL, comes back as no time.
std::optional<std::int64_t> time(const Statement& s, int column) {
    const std::int64_t t = s.number(column);
    return t < 0 ? std::nullopt : std::optional(t);
}

// The file must exist, be readable and writable: say which of these fails
// before SQLite would report it less clearly.
void checkFile(const std::string& path) {
    struct stat st {};
    // stat() follows symlinks, so a link to a regular file passes; a missing file gets its own
    // message pointing to --db.
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            throw CtlError("no database at " + path + " (give its path with --db)");
        throw CtlError("cannot use database " + path + ": " + std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode))
        throw CtlError(path + " is not a database file");
    // access() tests with the process's real user and group ids, not the effective ones.
    if (::access(path.c_str(), R_OK | W_OK) != 0)
        throw CtlError("cannot use database " + path + ": " + std::strerror(errno));
}

Database openChecked(const std::string& path) {
    checkFile(path);
    try {
        Database db(path);
        // busy_timeout makes a statement that meets the server's lock retry for up to 5000 ms
        // before failing with SQLITE_BUSY; synchronous=FULL syncs at each commit.
        db.exec("PRAGMA busy_timeout=5000");
        db.exec("PRAGMA synchronous=FULL");
        // Reading the schema is the first real access: a file that is not
        // SQLite fails here.
        Statement s(
            db.handle(),
            "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'accounts'");
        // Any failure here, including a file that is not SQLite, arrives as a StoreError and is
        // turned by the catch below into a CtlError that names the path.
        if (s.step() != SQLITE_ROW)
            throw StoreError(db.lastError());
        if (s.number(0) == 0)
            throw CtlError(path + " is not a pochta-server database (it has no accounts)");
        // Finishes the count query before migrateSchema runs, so no statement of this connection
        // is still active while the schema may change.
        s.reset();
        migrateSchema(db);
        return db;
    } catch (const StoreError& e) {
        throw CtlError("cannot use database " + path + ": " + e.what());
    }
}

// Column numbers follow the order of kAccountColumns; a column added there must be read at its
// index here, or every later field shifts. Colours are narrowed from 64-bit to int, and banned is
// true for any nonzero value.
AccountRow accountAt(const Statement& s) {
    AccountRow row;
    row.nick = shown(s, 0);
    row.name = shown(s, 1);
    row.age = shown(s, 2);
    row.email = shown(s, 3);
    row.webPage = shown(s, 4);
    row.homeAddress = shown(s, 5);
    row.red = static_cast<int>(s.number(6));
    row.green = static_cast<int>(s.number(7));
    row.blue = static_cast<int>(s.number(8));
    row.created = time(s, 9);
    row.lastLogin = time(s, 10);
    row.banned = s.number(11) != 0;
    row.banReason = shown(s, 12);
    return row;
}

}  // namespace

// path_ is declared before db_ in the class, so it is set before openChecked runs. Side files are
// handed over only after opening, because opening and migrating are what may create them.
SqliteAdminStore::SqliteAdminStore(const std::string& path) : path_(path), db_(openChecked(path)) {
    handOverSideFiles();
}

DatabaseIdentity SqliteAdminStore::identity() {
    // Read once and cached; if sqliteIdentity throws, identity_ stays empty and the next call
    // tries again.
    if (!identity_) {
        try {
            identity_ = sqliteIdentity(db_.handle(), path_);
        } catch (const StoreError& e) {
            throw CtlError(e.what());
        }
    }
    return *identity_;
}

void SqliteAdminStore::fail(const std::string& what) {
    // Declared [[noreturn]]: callers rely on it to leave the method or lambda, e.g. when
    // readNickUse returns nothing in addAccount.
    throw CtlError(what + ": " + db_.lastError());
}

// As root on a file of another user (the service's): SQLite made the side
// files with root as owner, which the service could then not open.
void SqliteAdminStore::handOverSideFiles() {
    // Only root can chown to another user, and only a root process leaves side files owned by
    // root; as any other user nothing is done.
    if (::geteuid() != 0)
        return;
    struct stat db {};
    // If the database cannot be stat'ed, or belongs to root, there is no other owner to hand the
    // side files to.
    if (::stat(path_.c_str(), &db) != 0 || db.st_uid == 0)
        return;
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string side = path_ + suffix;
        struct stat st {};
        // A side file that does not exist is skipped, and one already owned by the database's user
        // is left alone. Both owner and group come from the database file.
        if (::stat(side.c_str(), &st) == 0 && st.st_uid != db.st_uid) {
            if (::chown(side.c_str(), db.st_uid, db.st_gid) != 0)
                throw CtlError("cannot give " + side +
                               " to its database's owner: " + std::strerror(errno));
        }
    }
}

std::vector<AccountRow> SqliteAdminStore::accounts(bool bannedOnly) {
    // With ?1 = 0 this takes every row whose banned is not negative, with 1 only those with banned
    // >= 1, so one statement serves both cases.
    Statement s(db_.handle(), std::string("SELECT ") + kAccountColumns +
                                  " FROM accounts WHERE banned >= ?1 ORDER BY nick_key");
    s.bind(1, std::int64_t{bannedOnly ? 1 : 0});
    std::vector<AccountRow> rows;
    int rc;
    while ((rc = s.step()) == SQLITE_ROW)
        rows.push_back(accountAt(s));
    // The loop stops at the first result that is not a row; only SQLITE_DONE means the table was
    // read to its end.
    if (rc != SQLITE_DONE)
        fail("cannot read the accounts");
    return rows;
}

std::optional<AccountRow> SqliteAdminStore::account(std::u16string_view nickKey) {
    // Looked up by the folded key the caller passes, not by the spelled nick; only the first row
    // is read.
    Statement s(db_.handle(),
                std::string("SELECT ") + kAccountColumns + " FROM accounts WHERE nick_key = ?1");
    s.bind(1, nickKey);
    const int rc = s.step();
    if (rc == SQLITE_ROW)
        return accountAt(s);
    if (rc != SQLITE_DONE)
        fail("cannot read the account");
    return std::nullopt;
}

// Walks every line through idsBy, so the count matches exactly what purgeBy would delete.
std::int64_t SqliteAdminStore::linesBy(std::u16string_view nickKey) {
    return static_cast<std::int64_t>(idsBy(nickKey).size());
}

template <typename Change>
auto SqliteAdminStore::inTransaction(Change change) {
    db_.exec("BEGIN IMMEDIATE");
    try {
        auto result = change();
        db_.exec("COMMIT");
        return result;
    } catch (...) {
        // ROLLBACK goes through sqlite3_exec with its result ignored, so a failing rollback cannot
        // replace the exception being rethrown.
        sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

Store::AddResult SqliteAdminStore::addAccount(std::u16string_view nick,
                                              const std::string& passwordHash) {
    // The nick-use query and the insert share one transaction: between them no other writer can
    // take the nick or a look-alike of it.
    return inTransaction([&] {
        Statement query(db_.handle(), kNickUseSql);
        const std::optional<Store::NickUse> use = readNickUse(query, nick);
        if (!use)
            fail("cannot add the account");
        // Taken and LooksTaken return without writing, and the empty transaction is committed.
        if (*use == Store::NickUse::Taken)
            return Store::AddResult::NickTaken;
        if (*use == Store::NickUse::LooksTaken)
            return Store::AddResult::LooksTaken;
        // A new account starts with empty profile fields and colour 0,0,0; nick_key and look_key
        // are derived from the spelled nick by nickKey() and lookAlikeKey().
        Statement s(
            db_.handle(),
            "INSERT INTO accounts(nick_key, nick, password_hash, name, age, email, web_page,"
            " home_address, red, green, blue, look_key)"
            " VALUES(?1, ?2, ?3, '', '', '', '', '', 0, 0, 0, ?4)");
        s.bind(1, nickKey(nick))
            .bind(2, nick)
            .bindUtf8(3, passwordHash)
            .bind(4, lookAlikeKey(nick));
        if (s.step() != SQLITE_DONE)
            fail("cannot add the account");
        return Store::AddResult::Added;
    });
}

bool SqliteAdminStore::setPassword(std::u16string_view nickKey, const std::string& passwordHash) {
    Statement s(db_.handle(), "UPDATE accounts SET password_hash = ?2 WHERE nick_key = ?1");
    s.bind(1, nickKey).bindUtf8(2, passwordHash);
    if (s.step() != SQLITE_DONE)
        fail("cannot set the password");
    // One UPDATE needs no transaction. The result is true only when exactly one row changed, so an
    // unknown nick key gives false rather than an error.
    return sqlite3_changes(db_.handle()) == 1;
}

bool SqliteAdminStore::setBan(std::u16string_view nickKey, bool banned, std::string_view reason) {
    Statement s(db_.handle(),
                "UPDATE accounts SET banned = ?2, ban_reason = ?3 WHERE nick_key = ?1");
    // Unbanning passes an empty reason, so ban_reason is cleared together with the flag.
    s.bind(1, nickKey).bind(2, std::int64_t{banned ? 1 : 0}).bindUtf8(3, reason);
    if (s.step() != SQLITE_DONE)
        fail(banned ? "cannot ban" : "cannot unban");
    return sqlite3_changes(db_.handle()) == 1;
}

std::optional<std::int64_t> SqliteAdminStore::ban(std::u16string_view nickKey,
                                                  std::string_view reason) {
    // Success is reported as 0 and an unknown nick key as no value.
    return setBan(nickKey, true, reason) ? std::optional<std::int64_t>(0) : std::nullopt;
}

bool SqliteAdminStore::unban(std::u16string_view nickKey) {
    return setBan(nickKey, false, "");
}

std::optional<Deleted> SqliteAdminStore::deleteAccount(std::u16string_view nickKey,
                                                       bool purgeLines) {
    return inTransaction([&]() -> std::optional<Deleted> {
        Statement s(db_.handle(), "DELETE FROM accounts WHERE nick_key = ?1");
        s.bind(1, nickKey);
        if (s.step() != SQLITE_DONE)
            fail("cannot delete the account");
        // When no account had this key nothing else is touched, and the empty transaction commits.
        if (sqlite3_changes(db_.handle()) != 1)
            return std::nullopt;
        // Where it logged in from goes with it: a later account of that nick
        // is somebody else.
        Statement prefixes(db_.handle(), "DELETE FROM login_prefixes WHERE nick_key = ?1");
        prefixes.bind(1, nickKey);
        if (prefixes.step() != SQLITE_DONE)
            fail("cannot delete the account");
        // idsBy runs after the account row is gone, matching lines by their folded nick, and
        // deleteIds runs in the same transaction, so account and lines go together or not at all.
        // The second member is always 0 here.
        return Deleted{purgeLines ? deleteIds(idsBy(nickKey)) : 0, 0};
    });
}

std::vector<LineRow> SqliteAdminStore::lines(std::optional<std::int64_t> last,
                                             std::optional<std::u16string> byKey) {
    // Lines are read whole and filtered in C++, because the stored nick is the spelling and its
    // key is known only after nickKey() folds it; keepNewest then gets the filtered rows and last.
    Statement s(db_.handle(),
                "SELECT id, coalesce(time, -1), nick, text, red, green, blue FROM lines"
                " ORDER BY id");
    std::vector<LineRow> rows;
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
        if (byKey && nickKey(s.text(2)) != *byKey)
            continue;
        rows.push_back({s.number(0), time(s, 1), shown(s, 2), shown(s, 3),
                        static_cast<int>(s.number(4)), static_cast<int>(s.number(5)),
                        static_cast<int>(s.number(6))});
    }
    if (rc != SQLITE_DONE)
        fail("cannot read the lines");
    keepNewest(rows, last);
    return rows;
}

// Lines carry the nick as it was spelled; the key is folded here, the way
// the server folds it, so any spelling finds them.
std::vector<std::int64_t> SqliteAdminStore::idsBy(std::u16string_view key) {
    Statement s(db_.handle(), "SELECT id, nick FROM lines ORDER BY id");
    std::vector<std::int64_t> ids;
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
        if (nickKey(s.text(1)) == key)
            ids.push_back(s.number(0));
    }
    if (rc != SQLITE_DONE)
        fail("cannot read the lines");
    return ids;
}

std::int64_t SqliteAdminStore::deleteIds(const std::vector<std::int64_t>& ids) {
    // One statement is prepared once, then reset and rebound for each id; an id already gone adds
    // 0 to the total. No transaction is opened here: purgeIds, purgeBy and deleteAccount wrap the
    // call in one, so a failure removes none of the list.
    Statement s(db_.handle(), "DELETE FROM lines WHERE id = ?1");
    std::int64_t deleted = 0;
    for (std::int64_t id : ids) {
        s.reset().bind(1, id);
        if (s.step() != SQLITE_DONE)
            fail("cannot delete lines");
        deleted += sqlite3_changes(db_.handle());
    }
    return deleted;
}

std::int64_t SqliteAdminStore::purgeIds(const std::vector<std::int64_t>& ids) {
    return inTransaction([&] { return deleteIds(ids); });
}

std::int64_t SqliteAdminStore::purgeBy(std::u16string_view nickKey) {
    return inTransaction([&] { return deleteIds(idsBy(nickKey)); });
}

std::int64_t SqliteAdminStore::purgeBefore(std::int64_t unixSeconds) {
    // A line of no known time (NULL) is never "< ?1".
    Statement s(db_.handle(), "DELETE FROM lines WHERE time < ?1");
    s.bind(1, unixSeconds);
    if (s.step() != SQLITE_DONE)
        fail("cannot delete lines");
    return sqlite3_changes(db_.handle());
}

Totals SqliteAdminStore::totals() {
    // All three counts come from one statement and so from one read snapshot; WHERE banned counts
    // every row whose banned is nonzero.
    Statement s(db_.handle(),
                "SELECT (SELECT count(*) FROM accounts),"
                " (SELECT count(*) FROM accounts WHERE banned),"
                " (SELECT count(*) FROM lines)");
    if (s.step() != SQLITE_ROW)
        fail("cannot count");
    return {s.number(0), s.number(1), s.number(2)};
}

std::vector<std::string> SqliteAdminStore::check() {
    Statement s(db_.handle(), "PRAGMA integrity_check");
    std::vector<std::string> found;
    int rc;
    while ((rc = s.step()) == SQLITE_ROW)
        found.push_back(s.utf8(0));
    // A failure while stepping is added as a last entry instead of being thrown, so the caller
    // still gets what was found before it.
    if (rc != SQLITE_DONE)
        found.push_back("integrity check failed: " + db_.lastError());
    return found;
}

namespace {

// Removes the file unless release() was called.
class TempFile {
  public:
    // Holds the path of the partial copy so that any throw in backup() removes it; release() is
    // called only after the rename, when the path no longer names a file.
    explicit TempFile(std::string path) : path_(std::move(path)) {}
    ~TempFile() {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    const std::string& path() const { return path_; }
    void release() { path_.clear(); }

  private:
    std::string path_;
};

void syncPath(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        // errno is copied before close(), which may change it.
        const std::string why = std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        throw CtlError("cannot sync " + path + ": " + why);
    }
    ::close(fd);
}

}  // namespace

void SqliteAdminStore::backup(const std::string& file) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Errors from exists() and equivalent() go to ec, and an error counts as "not the same file",
    // so this check never throws.
    if (fs::exists(file, ec) && fs::equivalent(file, path_, ec))
        throw CtlError(file + " is the database itself");
    const fs::path target = fs::absolute(file, ec);
    const std::string folder = target.parent_path().string();

    // A new file of mode 0600 beside the target: the copy holds password
    // hashes.
    std::string pattern = target.string() + ".partial-XXXXXX";
    // mkstemp replaces XXXXXX with a unique suffix and creates the file exclusively. The
    // descriptor is closed at once because SQLite opens the file by its path.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        throw CtlError("cannot write in " + folder + ": " + std::strerror(errno));
    ::close(fd);
    TempFile partial(pattern);

    {
        Database copy(partial.path());
        // One step copies every page inside one read transaction of the
        // source: a consistent snapshot, while the server's writes go on
        // (WAL readers do not block writers).
        sqlite3_backup* b = sqlite3_backup_init(copy.handle(), "main", db_.handle(), "main");
        if (b == nullptr)
            throw CtlError("cannot start the backup: " + copy.lastError());
        int rc;
        // Retried up to 100 times, 50 ms apart (about 5 s), while the source is busy or locked;
        // any other result, SQLITE_DONE included, ends the loop at once.
        for (int tries = 0;; ++tries) {
            rc = sqlite3_backup_step(b, -1);
            if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || tries == 100)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // finish is called before rc is examined, so the backup object is freed on every path.
        sqlite3_backup_finish(b);
        if (rc != SQLITE_DONE)
            throw CtlError("backup failed: " + std::string(sqlite3_errstr(rc)));
        try {
            // A rollback journal, not WAL: the copy is one file on its own.
            copy.exec("PRAGMA journal_mode=DELETE");
            Statement s(copy.handle(), "PRAGMA integrity_check");
            std::string result;
            // Rows are joined with "; ", so only a single "ok" row passes.
            while (s.step() == SQLITE_ROW)
                result += (result.empty() ? "" : "; ") + s.utf8(0);
            if (result != "ok")
                throw CtlError("the copy failed its integrity check: " + result);
        } catch (const StoreError& e) {
            throw CtlError(std::string("cannot check the copy: ") + e.what());
        }
    }
    // The block above has closed the copy before it is synced. The file is synced before the
    // rename and the folder after it, so the rename itself is made durable.
    syncPath(partial.path(), O_RDONLY);
    if (::rename(partial.path().c_str(), target.c_str()) != 0)
        throw CtlError("cannot rename the copy to " + file + ": " + std::strerror(errno));
    partial.release();
    syncPath(folder, O_RDONLY | O_DIRECTORY);
}

}  // namespace pochta::server::ctl
