/*
 * Copies every account and chat line from one store into another by reading both tables of the
 * source wholly into memory as texts, then writing them into the target in one transaction. An End
 * wraps either a SQLite file or a PostgreSQL connection and answers in its engine's Dialect, so
 * both engines read and write the same column order and the same "-1" for an unknown time. migrate
 * opens the source before the target and reads it before the target's BEGIN. Within that
 * transaction it checks that no server serves the target, checks the target's row count against
 * force, empties the tables when needed, writes and commits. Any exception rolls the target back
 * and is thrown on.
 */
#include "server/ctl/migrate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "server/ctl/admin_store.h"
#include "server/ctl/control_client.h"
#include "server/store/postgres/postgres_store.h"
#include "server/store/sqlite/sqlite_identity.h"
#include "server/store/sqlite/sqlite_store.h"

namespace pochta::server::ctl {
namespace {

// A row as UTF-8 texts, in the order of the columns below; a time that is
// not known is "-1", a ban "1" or "0", so both engines read and write the
// same texts.
using Row = std::vector<std::string>;

// read takes exactly this many texts per row and write binds one placeholder per text, so this
// must equal the columns of readAccounts and the placeholders of writeAccount; otherwise columns
// shift or go missing.
constexpr int kAccountColumns = 16;
constexpr int kLineColumns = 6;

// What each engine says to read and write the rows, by its own SQL.
struct Dialect {
    const char* readAccounts;
    const char* readLines;
    const char* countRows;
    const char* writeAccount;
    const char* writeLine;
};

// Every value is bound as text, so CAST makes the numbers integers again; coalesce turns an
// unknown time into -1 on reading and nullif turns -1 back into NULL on writing. Accounts come out
// in rowid order.
constexpr Dialect kSqlite{
    "SELECT nick_key, nick, password_hash, name, age, email, web_page, home_address, red, green,"
    " blue, look_key, coalesce(created, -1), coalesce(last_login, -1), banned, ban_reason"
    " FROM accounts ORDER BY rowid",
    "SELECT nick, text, red, green, blue, coalesce(time, -1) FROM lines ORDER BY id",
    "SELECT (SELECT count(*) FROM accounts) + (SELECT count(*) FROM lines)",
    "INSERT INTO accounts(nick_key, nick, password_hash, name, age, email, web_page,"
    " home_address, red, green, blue, look_key, created, last_login, banned, ban_reason)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, CAST(?9 AS INTEGER), CAST(?10 AS INTEGER),"
    " CAST(?11 AS INTEGER), ?12, nullif(CAST(?13 AS INTEGER), -1),"
    " nullif(CAST(?14 AS INTEGER), -1), CAST(?15 AS INTEGER), ?16)",
    "INSERT INTO lines(nick, text, red, green, blue, time) VALUES (?1, ?2, CAST(?3 AS INTEGER),"
    " CAST(?4 AS INTEGER), CAST(?5 AS INTEGER), nullif(CAST(?6 AS INTEGER), -1))"};

// banned::int reads the boolean as 1 or 0, and "$15::int <> 0" turns that text back into a
// boolean. Accounts are ordered by creation time, unknown times first, then by nick_key, so the
// order is fixed.
constexpr Dialect kPostgres{
    "SELECT nick_key, nick, password_hash, name, age, email, web_page, home_address, red, green,"
    " blue, look_key, coalesce(created, -1), coalesce(last_login, -1), banned::int, ban_reason"
    " FROM accounts ORDER BY created NULLS FIRST, nick_key",
    "SELECT nick, text, red, green, blue, coalesce(time, -1) FROM lines ORDER BY id",
    "SELECT (SELECT count(*) FROM accounts) + (SELECT count(*) FROM lines)",
    "INSERT INTO accounts(nick_key, nick, password_hash, name, age, email, web_page,"
    " home_address, red, green, blue, look_key, created, last_login, banned, ban_reason)"
    " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, nullif($13::bigint, -1),"
    " nullif($14::bigint, -1), $15::int <> 0, $16)",
    "INSERT INTO lines(nick, text, red, green, blue, time)"
    " VALUES ($1, $2, $3, $4, $5, nullif($6::bigint, -1))"};

// One end of the copy: a SQLite file or a PostgreSQL database.
class End {
  public:
    // where_ is the form shown in messages; uri_ is kept as given, for the file's identity and for
    // taking the password out of PostgreSQL's errors.
    End(const std::string& where, bool source) : where_(shownDatabase(where)), uri_(where) {
        if (isPostgresUri(where)) {
            postgres_ = std::make_unique<PostgresStore>(where);
            return;
        }
        struct stat st {};
        const bool exists = ::stat(where.c_str(), &st) == 0;
        // A missing source is refused before anything is made, so a mistyped --from leaves no
        // empty file behind.
        if (source && !exists)
            throw CtlError("no database at " + where_);
        if (!exists) {
            // A new file is the owner's alone: it will hold password hashes
            // (SQLite gives its side files the same mode).
            const int fd = ::open(where.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0)
                throw CtlError("cannot make " + where_ + ": " + std::strerror(errno));
            ::close(fd);
        }
        // Kept only for what its constructor does to the file; it is a local that goes away when
        // this constructor returns, and the copy uses the separate connection in sqlite_.
        SqliteStore made(where);  // makes the tables, or brings an older file up to date
        sqlite_ = std::make_unique<Database>(where);
        // A statement waits up to 5 s for another connection's lock instead of failing at once.
        sqlite_->exec("PRAGMA busy_timeout=5000");
    }

    // On SQLite, stepping stops at the first answer that is not a row; anything but SQLITE_DONE
    // there is a failed read, not the end. On PostgreSQL the whole result comes in one run.
    std::vector<Row> read(bool accounts) {
        const char* sql = accounts ? dialect().readAccounts : dialect().readLines;
        const int columns = accounts ? kAccountColumns : kLineColumns;
        std::vector<Row> rows;
        if (sqlite_) {
            Statement s(sqlite_->handle(), sql);
            int rc = SQLITE_ROW;
            while ((rc = s.step()) == SQLITE_ROW) {
                Row row;
                for (int c = 0; c < columns; ++c)
                    row.push_back(s.utf8(c));
                rows.push_back(std::move(row));
            }
            if (rc != SQLITE_DONE)
                fail("cannot read " + where_);
            return rows;
        }
        const PostgresStore::Result r = postgres_->run(sql);
        if (!r.ok())
            fail("cannot read " + where_);
        for (int i = 0; i < r.rows(); ++i) {
            Row row;
            for (int c = 0; c < columns; ++c)
                row.push_back(r.text(i, c));
            rows.push_back(std::move(row));
        }
        return rows;
    }

    // Accounts and lines summed in one number: 3 accounts and 40 lines give 43.
    std::int64_t rowCount() {
        if (sqlite_) {
            Statement s(sqlite_->handle(), dialect().countRows);
            if (s.step() != SQLITE_ROW)
                fail("cannot read " + where_);
            return s.number(0);
        }
        const PostgresStore::Result r = postgres_->run(dialect().countRows);
        if (!r.ok())
            fail("cannot read " + where_);
        return r.number(0, 0);
    }

    // Both engines' failures become a CtlError naming the database: SQLite's exec throws
    // StoreError, PostgreSQL's result is checked.
    void exec(const char* sql) {
        if (sqlite_) {
            try {
                sqlite_->exec(sql);
            } catch (const StoreError& e) {
                throw CtlError("cannot write " + where_ + ": " + e.what());
            }
        } else if (!postgres_->run(sql).ok()) {
            fail("cannot write " + where_);
        }
    }

    // Who serves this database now, named for the operator; none: nobody.
    // On PostgreSQL the servers that hold a live lease (shared_room.h), read
    // under a lock that keeps a server from entering until the copy's
    // transaction ends, so call it within that transaction. On SQLite the
    // server at `control`, when one answers there and serves this file.
    std::vector<std::string> servers(const std::string& control) {
        std::vector<std::string> names;
        if (postgres_) {
            exec("LOCK TABLE instances IN SHARE MODE");
            // clock_timestamp() is the time at this moment; now() would be the time the copy's
            // transaction began.
            const PostgresStore::Result r = postgres_->run(
                "SELECT name FROM instances WHERE lease_until > clock_timestamp() ORDER BY name");
            if (!r.ok())
                fail("cannot read which servers use " + where_);
            for (int i = 0; i < r.rows(); ++i)
                names.push_back(r.text(i, 0));
            return names;
        }
        DatabaseIdentity file;
        try {
            // On SQLite the file's identity is what the control socket's "serves" is asked about.
            file = sqliteIdentity(sqlite_->handle(), uri_);
        } catch (const StoreError& e) {
            throw CtlError(e.what());
        }
        try {
            askServer(control, &file, {"serves"});
            // ServerNotRunning and OtherDatabase both mean nobody at `control` serves this file,
            // so the list stays empty; any other error stops the copy, since the answer is
            // unknown.
            names.push_back("the pochta-server at " + control);
        } catch (const ServerNotRunning&) {
        } catch (const OtherDatabase&) {
        } catch (const CtlError& e) {
            throw CtlError("cannot tell whether the server at " + control + " serves " + where_ +
                           ": " + e.what());
        }
        return names;
    }

    // The one prepared statement is reset before each row and reused; placeholders count from 1,
    // so text c goes to ?c+1. On PostgreSQL the row's texts are the statement's parameters.
    void write(bool accounts, const std::vector<Row>& rows) {
        const char* sql = accounts ? dialect().writeAccount : dialect().writeLine;
        if (sqlite_) {
            Statement s(sqlite_->handle(), sql);
            for (const Row& row : rows) {
                s.reset();
                for (std::size_t c = 0; c < row.size(); ++c)
                    s.bindUtf8(static_cast<int>(c + 1), row[c]);
                if (s.step() != SQLITE_DONE)
                    fail("cannot write " + where_);
            }
            return;
        }
        for (const Row& row : rows) {
            if (!postgres_->run(sql, row).ok())
                fail("cannot write " + where_);
        }
    }

  private:
    // Chosen by which connection was opened.
    const Dialect& dialect() const { return sqlite_ ? kSqlite : kPostgres; }
    // On PostgreSQL the URI's password is taken out of the error before it is shown.
    [[noreturn]] void fail(const std::string& what) const {
        throw CtlError(
            what + ": " +
            (sqlite_ ? sqlite_->lastError() : withoutPassword(postgres_->lastError(), uri_)));
    }

    std::string where_;
    std::string uri_;
    std::unique_ptr<Database> sqlite_;
    std::unique_ptr<PostgresStore> postgres_;
};

}  // namespace

std::string migrate(const std::string& from, const std::string& to, bool force,
                    const std::string& control) {
    // Compares the two texts as given.
    if (from == to)
        throw CtlError("--from and --to name the same database");
    std::unique_ptr<End> source, target;
    try {
        // Source first: a missing source fails before a target file is made.
        source = std::make_unique<End>(from, true);
        target = std::make_unique<End>(to, false);
    } catch (const StoreError& e) {
        // libpq quotes a URI it cannot read.
        throw CtlError(withoutPassword(withoutPassword(e.what(), from), to));
    }
    // Both tables are in memory before the target's transaction begins.
    const std::vector<Row> accounts = source->read(true);
    const std::vector<Row> lines = source->read(false);

    // The server check, the count, the deletes and the writes all happen in this one transaction,
    // so a refused or failed copy leaves the target as it was.
    target->exec("BEGIN");
    try {
        const std::vector<std::string> servers = target->servers(control);
        if (!servers.empty()) {
            std::string names;
            for (const std::string& name : servers)
                names += (names.empty() ? "" : ", ") + name;
            throw CtlError(shownDatabase(to) + " is served by " + names +
                           ": stop the servers first (migrate writes only into a database that "
                           "no server serves)");
        }
        const std::int64_t held = target->rowCount();
        // held counts both tables: 0 accounts and 5 lines is 5 and still needs --force.
        if (held > 0 && !force) {
            throw CtlError(shownDatabase(to) + " already holds accounts or chat lines (" +
                           std::to_string(held) + " rows); give --force to replace them");
        }
        if (held > 0)
            target->exec("DELETE FROM lines");
        if (held > 0)
            target->exec("DELETE FROM accounts");
        target->write(true, accounts);
        target->write(false, lines);
        target->exec("COMMIT");
    } catch (...) {
        // An error from the ROLLBACK itself is dropped, so the error that stopped the copy is the
        // one thrown.
        try {
            target->exec("ROLLBACK");
        } catch (const CtlError&) {
        }
        throw;
    }
    // Singular for exactly one: 1 account and 0 lines reads "copied 1 account and 0 lines".
    return "copied " + std::to_string(accounts.size()) +
           (accounts.size() == 1 ? " account" : " accounts") + " and " +
           std::to_string(lines.size()) + (lines.size() == 1 ? " line" : " lines") + " from " +
           shownDatabase(from) + " to " + shownDatabase(to);
}

}  // namespace pochta::server::ctl
