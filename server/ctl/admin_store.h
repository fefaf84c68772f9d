// pochtactl's access to the server's store: accounts, passwords, bans and
// chat lines, in a SQLite file (sqlite_admin_store.h) or a PostgreSQL
// database (postgres_admin_store.h). openAdminStore() picks by what --db
// names, the one place that does; the commands (commands.h) see only this
// interface, so each command reads and fails alike on both.
//
// Every change is one transaction, committed before the call returns. The
// running servers learn of a change in one of two ways (tellsServers()):
// on SQLite the caller tells the server through its control socket; on
// PostgreSQL the change's own transaction notifies every server on the
// database (kChangeChannel, operator_change.h), whether or not one runs
// beside pochtactl.
//
// Text comes in as UTF-16 nicks (keys from nick.h) and UTF-8 reasons, and
// goes out as UTF-8 with control characters shown as "?" (logText). Every
// failure throws CtlError with one line that says what went wrong; a
// PostgreSQL URI's password is never in it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "server/store/database_identity.h"
#include "server/store/store.h"

namespace pochta::server::ctl {

class CtlError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct AccountRow {
    std::string nick, name, age, email, webPage, homeAddress;
    int red = 0, green = 0, blue = 0;
    std::optional<std::int64_t> created, lastLogin;  // Unix seconds; none when unknown
    bool banned = false;
    std::string banReason;
};

struct LineRow {
    std::int64_t id = 0;
    std::optional<std::int64_t> time;
    std::string nick, text;
    int red = 0, green = 0, blue = 0;
};

struct Totals {
    std::int64_t accounts = 0, banned = 0, lines = 0;
};

struct Deleted {
    std::int64_t lines = 0;     // the account's lines deleted with it
    std::int64_t sessions = 0;  // see AdminStore::ban
};

class AdminStore {
  public:
    virtual ~AdminStore() = default;

    // True when every running server learns of this store's changes from
    // the store itself; false when the caller has to tell the server.
    virtual bool tellsServers() const = 0;
    // Which database this is (database_identity.h), for the requests to a
    // running server. Throws CtlError when it cannot be read.
    virtual DatabaseIdentity identity() = 0;

    virtual std::vector<AccountRow> accounts(bool bannedOnly) = 0;
    virtual std::optional<AccountRow> account(std::u16string_view nickKey) = 0;
    // Lines written under the nick (by key, so any spelling of it).
    virtual std::int64_t linesBy(std::u16string_view nickKey) = 0;
    // An account with an empty profile and the colour 0, 0, 0. Refused
    // (NickTaken, LooksTaken) as a sign-up of the nick would be; never Failed
    // (that throws).
    virtual Store::AddResult addAccount(std::u16string_view nick,
                                        const std::string& passwordHash) = 0;
    // False when there is no such account.
    virtual bool setPassword(std::u16string_view nickKey, const std::string& passwordHash) = 0;
    // Bans the account with `reason`; nullopt when there is no such account,
    // else the number of its chat sessions the servers were told to end (0
    // unless tellsServers()).
    virtual std::optional<std::int64_t> ban(std::u16string_view nickKey,
                                            std::string_view reason) = 0;
    // Lifts the ban; false when there is no such account.
    virtual bool unban(std::u16string_view nickKey) = 0;
    // Deletes the account, and with purgeLines its lines; nullopt when there
    // is no such account.
    virtual std::optional<Deleted> deleteAccount(std::u16string_view nickKey, bool purgeLines) = 0;

    // Oldest first; the newest `last` only when given; only the nick's when
    // `byKey` is given.
    virtual std::vector<LineRow> lines(std::optional<std::int64_t> last,
                                       std::optional<std::u16string> byKey) = 0;
    // Each returns the number of lines deleted.
    virtual std::int64_t purgeIds(const std::vector<std::int64_t>& ids) = 0;
    virtual std::int64_t purgeBy(std::u16string_view nickKey) = 0;
    // Lines of no known time (stored before times were kept) stay: deleting
    // them on a guess could lose recent lines.
    virtual std::int64_t purgeBefore(std::int64_t unixSeconds) = 0;

    virtual Totals totals() = 0;
};

class SqliteAdminStore;

// The store --db names: a PostgreSQL database for a postgresql:// or
// postgres:// URI, else a SQLite file. Throws CtlError when it cannot be used.
std::unique_ptr<AdminStore> openAdminStore(const std::string& db);
// The SQLite file --db names, for what only a file has (check, backup). A
// URI is refused with `onPostgres`, which names the tool to use instead.
std::unique_ptr<SqliteAdminStore> openAdminFile(const std::string& db,
                                                const std::string& onPostgres);

// The newest `last` of `rows` (oldest first), or all when none.
void keepNewest(std::vector<LineRow>& rows, std::optional<std::int64_t> last);

}  // namespace pochta::server::ctl
