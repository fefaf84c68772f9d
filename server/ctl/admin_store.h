// pochtactl's access to the server's database file: accounts, passwords,
// bans, chat lines, the integrity check and the online backup. Works beside a
// running server (SQLite's locking; WAL: readers never wait, a writer waits
// up to 5 s for the server's write to end). Every change is one transaction,
// committed with a full sync before the call returns.
//
// Opening refuses what is not a pochta database and upgrades a file of an
// earlier release (schema.h). When pochtactl runs as root on a file that
// belongs to the service's user, the SQLite side files it makes (-wal, -shm)
// are handed to that user, so the service can still open them.
//
// Text comes in as UTF-16 nicks (keys from nick.h) and goes out as UTF-8
// with control characters shown as "?" (logText). Every failure throws
// CtlError with one line that says what went wrong.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "server/sqlite_statement.h"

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

class AdminStore {
  public:
    explicit AdminStore(const std::string& path);

    std::vector<AccountRow> accounts(bool bannedOnly);
    std::optional<AccountRow> account(std::u16string_view nickKey);
    // Lines written under the nick (by key, so any spelling of it).
    std::int64_t linesBy(std::u16string_view nickKey);
    // False when the nick (by key) is taken.
    bool addAccount(std::u16string_view nick, const std::string& passwordHash);
    // False when there is no such account.
    bool setPassword(std::u16string_view nickKey, const std::string& passwordHash);
    bool setBan(std::u16string_view nickKey, bool banned, std::string_view reason);
    // Deletes the account, and with purgeLines its lines; nullopt when there
    // is no such account, else the number of lines deleted.
    std::optional<std::int64_t> deleteAccount(std::u16string_view nickKey, bool purgeLines);

    // Oldest first; the newest `last` only when given; only the nick's when
    // `byKey` is given.
    std::vector<LineRow> lines(std::optional<std::int64_t> last,
                               std::optional<std::u16string> byKey);
    // Each returns the number of lines deleted.
    std::int64_t purgeIds(const std::vector<std::int64_t>& ids);
    std::int64_t purgeBy(std::u16string_view nickKey);
    std::int64_t purgeBefore(std::int64_t unixSeconds);

    Totals totals();
    // SQLite's integrity check: {"ok"} when sound, else what it found.
    std::vector<std::string> check();
    // A consistent copy in `file`, written beside it under a temporary name,
    // checked, then renamed over it. Never the database itself.
    void backup(const std::string& file);

  private:
    std::vector<std::int64_t> idsBy(std::u16string_view nickKey);
    std::int64_t deleteIds(const std::vector<std::int64_t>& ids);
    void handOverSideFiles();
    [[noreturn]] void fail(const std::string& what);

    std::string path_;
    Database db_;
};

}  // namespace pochta::server::ctl
