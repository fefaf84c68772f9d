/*
 * Serves pochtactl's reads and changes from a PostgreSQL database over one connection. Every
 * statement goes through run, which turns a failure into a one-line CtlError with the URI's
 * password taken out. Changes that servers must act on run inside inTransaction, and their
 * pg_notify sits in the same transaction, so the notice goes out only when the change commits.
 * Result columns become AccountRow and LineRow through shown, time and number. Lines are matched
 * to a nick by folding each line's spelled nick in this process with nickKey, then deleted by id.
 */
#include "server/ctl/postgres_admin_store.h"

#include "server/base/log.h"
#include "server/control/operator_change.h"
#include "server/store/postgres/postgres_identity.h"
#include "server/store/sqlite/sqlite_statement.h"  // StoreError
#include "server/wire/nick.h"
#include "server/wire/utf8.h"

namespace pochta::server::ctl {
namespace {

using Result = PostgresStore::Result;

// An unknown time (NULL) is read as -1.
constexpr char kAccountColumns[] =
    "nick, name, age, email, web_page, home_address, red, green, blue, coalesce(created, -1),"
    " coalesce(last_login, -1), banned::int, ban_reason";

// The column is read as UTF-16 and passed through logText, the form the people's listings show.
std::string shown(const Result& r, int row, int column) {
    return logText(r.utf16(row, column));
}

// Columns read with coalesce(..., -1) give -1 for NULL; any negative value is taken as unknown.
std::optional<std::int64_t> time(const Result& r, int row, int column) {
    const std::int64_t t = r.number(row, column);
    return t < 0 ? std::nullopt : std::optional(t);
}

// Narrowed to int, for the colour columns.
int number(const Result& r, int row, int column) {
    return static_cast<int>(r.number(row, column));
}

AccountRow accountAt(const Result& r, int row) {
    // Positions follow kAccountColumns: 0 to 5 the texts, 6 to 8 the colour, 9 and 10 the times,
    // 11 the ban as 0 or 1, 12 the reason.
    return {shown(r, row, 0),  shown(r, row, 1), shown(r, row, 2),  shown(r, row, 3),
            shown(r, row, 4),  shown(r, row, 5), number(r, row, 6), number(r, row, 7),
            number(r, row, 8), time(r, row, 9),  time(r, row, 10),  r.number(row, 11) != 0,
            shown(r, row, 12)};
}

// libpq's messages run over several lines (a DETAIL, a HINT); an error of
// pochtactl's is one line.
std::string oneLine(const std::string& text) {
    // A newline and the spaces or tabs after it become one space, and a final newline none:
    // "ERROR: x\nDETAIL:  y\n" becomes "ERROR: x DETAIL:  y".
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n') {
            out += text[i];
            continue;
        }
        while (i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\t'))
            ++i;
        if (i + 1 < text.size())
            out += ' ';
    }
    return out;
}

std::string key(std::u16string_view nickKey) {
    // The nick key as the text PostgreSQL takes as a parameter.
    return postgresText(nickKey);
}

// The ids as a PostgreSQL array literal, for "= ANY($1::bigint[])".
std::string idArray(const std::vector<std::int64_t>& ids) {
    // Ids 3, 7 and 12 give "{3,7,12}"; the comma goes before every id but the first.
    std::string out = "{";
    for (std::int64_t id : ids)
        out += (out.size() > 1 ? "," : "") + std::to_string(id);
    return out + "}";
}

std::unique_ptr<PostgresStore> connect(const std::string& uri) {
    try {
        // MustExist makes the connection fail on a database without the servers' tables instead of
        // making them.
        auto db =
            std::make_unique<PostgresStore>(uri, kKeptLines, PostgresStore::Tables::MustExist);
        // A write waits for a server's lock no longer than on SQLite.
        if (!db->run("SET lock_timeout = '5s'").ok())
            throw StoreError(db->lastError());
        return db;
    } catch (const StoreError& e) {
        throw CtlError("cannot use database " + shownDatabase(uri) + ": " +
                       withoutPassword(oneLine(e.what()), uri));
    }
}

}  // namespace

PostgresAdminStore::PostgresAdminStore(const std::string& uri) : uri_(uri), db_(connect(uri)) {}

DatabaseIdentity PostgresAdminStore::identity() {
    // Only a usable identity is kept; an empty key throws each time it is asked for.
    if (!identity_) {
        DatabaseIdentity id = postgresIdentity(*db_, uri_);
        if (id.key.empty())
            throw CtlError("cannot tell the server which database this is: " + id.shown());
        identity_ = std::move(id);
    }
    return *identity_;
}

Result PostgresAdminStore::run(const char* sql, const std::vector<std::string>& params,
                               const char* what) {
    Result r = db_->run(sql, params);
    if (!r.ok())
        throw CtlError(std::string(what) + ": " + withoutPassword(oneLine(db_->lastError()), uri_));
    return r;
}

// The result of `change` is returned only after the COMMIT is confirmed by its tag; on any
// exception the connection's writes are rolled back and the exception goes on.
template <typename Change>
auto PostgresAdminStore::inTransaction(Change change) {
    run("BEGIN", {}, "cannot begin a transaction");
    try {
        auto result = change();
        // A transaction that went wrong ends in a "ROLLBACK" however it is ended.
        if (run("COMMIT", {}, "cannot commit the change").tag() != "COMMIT")
            throw CtlError("cannot commit the change: it was rolled back");
        return result;
    } catch (...) {
        db_->rollbackWrites();
        throw;
    }
}

// The lock lasts until the transaction ends, so it only has effect inside inTransaction.
void PostgresAdminStore::lockLines() {
    // Reads go on; the servers' new lines wait for the commit.
    run("LOCK TABLE lines IN EXCLUSIVE MODE", {}, "cannot lock the lines");
}

void PostgresAdminStore::notify(const std::string& notice) {
    // A notice sent inside a transaction is delivered only when that transaction commits, and not
    // at all when it rolls back.
    run("SELECT pg_notify($1, $2)", {kChangeChannel, notice}, "cannot tell the servers");
}

std::int64_t PostgresAdminStore::sessionsOf(std::u16string_view nickKey) {
    // Only sessions of servers whose lease has not run out count, measured at this moment.
    return run("SELECT count(*) FROM chat_sessions s JOIN instances i ON i.id = s.instance"
               " WHERE s.nick_key = $1 AND i.lease_until > clock_timestamp()",
               {key(nickKey)}, "cannot count the chat sessions")
        .number(0, 0);
}

std::vector<AccountRow> PostgresAdminStore::accounts(bool bannedOnly) {
    // With bannedOnly false, "NOT $1" holds for every row, so all accounts come back; with true,
    // only banned ones.
    const Result r = run((std::string("SELECT ") + kAccountColumns +
                          " FROM accounts WHERE banned OR NOT $1::boolean ORDER BY nick_key")
                             .c_str(),
                         {bannedOnly ? "true" : "false"}, "cannot read the accounts");
    std::vector<AccountRow> rows;
    for (int i = 0; i < r.rows(); ++i)
        rows.push_back(accountAt(r, i));
    return rows;
}

std::optional<AccountRow> PostgresAdminStore::account(std::u16string_view nickKey) {
    const Result r = run(
        (std::string("SELECT ") + kAccountColumns + " FROM accounts WHERE nick_key = $1").c_str(),
        {key(nickKey)}, "cannot read the account");
    if (r.rows() == 0)
        return std::nullopt;
    return accountAt(r, 0);
}

std::int64_t PostgresAdminStore::linesBy(std::u16string_view nickKey) {
    // Goes through idsBy, which reads every line.
    return static_cast<std::int64_t>(idsBy(nickKey).size());
}

Store::AddResult PostgresAdminStore::addAccount(std::u16string_view nick,
                                                const std::string& passwordHash) {
    // The server's own sign-up: the look-alike key's lock, its checks, the
    // row with both keys.
    const Store::AddResult added =
        db_->addAccount({{std::u16string(nick), u"", u"", u"", u"", u""}, passwordHash, {}});
    if (added == Store::AddResult::Failed)
        throw CtlError("cannot add the account: " +
                       withoutPassword(oneLine(db_->lastError()), uri_));
    return added;
}

bool PostgresAdminStore::setPassword(std::u16string_view nickKey, const std::string& passwordHash) {
    // false when no account has that key.
    return run("UPDATE accounts SET password_hash = $2 WHERE nick_key = $1",
               {key(nickKey), passwordHash}, "cannot set the password")
               .affected() == 1;
}

std::optional<std::int64_t> PostgresAdminStore::ban(std::u16string_view nickKey,
                                                    std::string_view reason) {
    // No notice and nothing deleted when the key names no account. The sessions are counted before
    // the notice, inside the transaction.
    return inTransaction([&]() -> std::optional<std::int64_t> {
        const Result r = run(
            "UPDATE accounts SET banned = true, ban_reason = $2 WHERE nick_key = $1 RETURNING nick",
            {key(nickKey), std::string(reason)}, "cannot ban");
        if (r.rows() != 1)
            return std::nullopt;
        // Where it logged in from goes with it: a later account of that nick
        // is somebody else.
        run("DELETE FROM login_prefixes WHERE nick_key = $1", {key(nickKey)},
            "cannot delete the account");
        const std::string nick = shown(r, 0, 0);
        const std::int64_t sessions = sessionsOf(nickKey);
        // A reason that is not valid UTF-8 is shown as "?".
        const std::string why = logText(utf16FromUtf8(reason).value_or(u"?"));
        notify(endNotice(nick, bannedChange(nick, why)));
        return sessions;
    });
}

bool PostgresAdminStore::unban(std::u16string_view nickKey) {
    // Not in a transaction and no notice: unbanning ends no sessions. The reason is cleared.
    return run("UPDATE accounts SET banned = false, ban_reason = '' WHERE nick_key = $1",
               {key(nickKey)}, "cannot unban")
               .affected() == 1;
}

std::optional<Deleted> PostgresAdminStore::deleteAccount(std::u16string_view nickKey,
                                                         bool purgeLines) {
    return inTransaction([&]() -> std::optional<Deleted> {
        // The lock comes before the account is deleted, so a line that nick says meanwhile waits
        // for the commit and is not missed by idsBy.
        if (purgeLines)
            lockLines();
        const Result r = run("DELETE FROM accounts WHERE nick_key = $1 RETURNING nick",
                             {key(nickKey)}, "cannot delete the account");
        if (r.rows() != 1)
            return std::nullopt;
        // Where it logged in from goes with it: a later account of that nick
        // is somebody else.
        run("DELETE FROM login_prefixes WHERE nick_key = $1", {key(nickKey)},
            "cannot delete the account");
        const std::string nick = shown(r, 0, 0);
        // 0 lines when purgeLines is false; the sessions are counted while the transaction is
        // still open.
        const Deleted deleted{purgeLines ? deleteIds(idsBy(nickKey)) : 0, sessionsOf(nickKey)};
        notify(endNotice(nick, deletedChange(nick, purgeLines)));
        return deleted;
    });
}

std::vector<LineRow> PostgresAdminStore::lines(std::optional<std::int64_t> last,
                                               std::optional<std::u16string> byKey) {
    const Result r =
        run("SELECT id, coalesce(time, -1), nick, text, red, green, blue FROM lines ORDER BY id",
            {}, "cannot read the lines");
    std::vector<LineRow> rows;
    for (int i = 0; i < r.rows(); ++i) {
        // The whole table is read and filtered here, before keepNewest, so `last` applies only to
        // the lines that matched.
        if (byKey && nickKey(r.utf16(i, 2)) != *byKey)
            continue;
        rows.push_back({r.number(i, 0), time(r, i, 1), shown(r, i, 2), shown(r, i, 3),
                        number(r, i, 4), number(r, i, 5), number(r, i, 6)});
    }
    keepNewest(rows, last);
    return rows;
}

// Lines carry the nick as it was spelled; the key is folded here, the way
// the server folds it, so any spelling finds them.
std::vector<std::int64_t> PostgresAdminStore::idsBy(std::u16string_view nickKeyWanted) {
    // Every line is read; the folding cannot be done in SQL the way the server does it.
    const Result r = run("SELECT id, nick FROM lines ORDER BY id", {}, "cannot read the lines");
    std::vector<std::int64_t> ids;
    for (int i = 0; i < r.rows(); ++i) {
        if (nickKey(r.utf16(i, 1)) == nickKeyWanted)
            ids.push_back(r.number(i, 0));
    }
    return ids;
}

std::int64_t PostgresAdminStore::deleteIds(const std::vector<std::int64_t>& ids) {
    // No statement for no ids; the count returned is what the DELETE removed, not how many ids
    // were given.
    if (ids.empty())
        return 0;
    return run("DELETE FROM lines WHERE id = ANY($1::bigint[])", {idArray(ids)},
               "cannot delete lines")
        .affected();
}

std::int64_t PostgresAdminStore::purgeIds(const std::vector<std::int64_t>& ids) {
    // Not locked: the ids are given, so no new line can join them.
    return inTransaction([&] {
        const std::int64_t deleted = deleteIds(ids);
        notify(kChangedNotice);
        return deleted;
    });
}

std::int64_t PostgresAdminStore::purgeBy(std::u16string_view nickKey) {
    return inTransaction([&] {
        // Locked before the ids are read, so no line by that nick lands between the read and the
        // delete.
        lockLines();
        const std::int64_t deleted = deleteIds(idsBy(nickKey));
        notify(kChangedNotice);
        return deleted;
    });
}

std::int64_t PostgresAdminStore::purgeBefore(std::int64_t unixSeconds) {
    return inTransaction([&] {
        // "time < $1" never matches a NULL time, so lines of unknown time are kept.
        const std::int64_t deleted = run("DELETE FROM lines WHERE time < $1",
                                         {std::to_string(unixSeconds)}, "cannot delete lines")
                                         .affected();
        notify(kChangedNotice);
        return deleted;
    });
}

Totals PostgresAdminStore::totals() {
    // One statement, so the three counts are from the same moment, read from its one row.
    const Result r =
        run("SELECT (SELECT count(*) FROM accounts), (SELECT count(*) FROM accounts WHERE banned),"
            " (SELECT count(*) FROM lines)",
            {}, "cannot count");
    return {r.number(0, 0), r.number(0, 1), r.number(0, 2)};
}

}  // namespace pochta::server::ctl
