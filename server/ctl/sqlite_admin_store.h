// pochtactl's store in the server's SQLite file (admin_store.h says what
// every store does). Works beside a running server (SQLite's locking; WAL:
// readers never wait, a writer waits up to 5 s for the server's write to
// end); every change is committed with a full sync before the call returns.
// The server learns of a change only when the caller tells it through its
// control socket.
//
// Opening refuses what is not a pochta database and upgrades a file of an
// earlier release (schema.h). When pochtactl runs as root on a file that
// belongs to the service's user, the SQLite side files it makes (-wal, -shm)
// are handed to that user, so the service can still open them.
//
// Beyond the shared interface, what only a file has: the integrity check
// and the online backup.
#pragma once

#include "server/ctl/admin_store.h"
#include "server/store/sqlite/sqlite_statement.h"

namespace pochta::server::ctl {

class SqliteAdminStore final : public AdminStore {
  public:
    // Throws CtlError when the file is missing, cannot be used or is not a
    // pochta database.
    explicit SqliteAdminStore(const std::string& path);

    bool tellsServers() const override { return false; }
    DatabaseIdentity identity() override;
    std::vector<AccountRow> accounts(bool bannedOnly) override;
    std::optional<AccountRow> account(std::u16string_view nickKey) override;
    std::int64_t linesBy(std::u16string_view nickKey) override;
    Store::AddResult addAccount(std::u16string_view nick, const std::string& passwordHash) override;
    bool setPassword(std::u16string_view nickKey, const std::string& passwordHash) override;
    std::optional<std::int64_t> ban(std::u16string_view nickKey, std::string_view reason) override;
    bool unban(std::u16string_view nickKey) override;
    std::optional<Deleted> deleteAccount(std::u16string_view nickKey, bool purgeLines) override;
    std::vector<LineRow> lines(std::optional<std::int64_t> last,
                               std::optional<std::u16string> byKey) override;
    std::int64_t purgeIds(const std::vector<std::int64_t>& ids) override;
    std::int64_t purgeBy(std::u16string_view nickKey) override;
    std::int64_t purgeBefore(std::int64_t unixSeconds) override;
    Totals totals() override;

    // SQLite's integrity check: {"ok"} when sound, else what it found.
    std::vector<std::string> check();
    // A consistent copy in `file`, written beside it under a temporary name,
    // checked, then renamed over it. Never the database itself.
    void backup(const std::string& file);

  private:
    // Runs `change` in one BEGIN IMMEDIATE ... COMMIT, rolled back when it
    // throws.
    template <typename Change>
    auto inTransaction(Change change);
    bool setBan(std::u16string_view nickKey, bool banned, std::string_view reason);
    std::vector<std::int64_t> idsBy(std::u16string_view nickKey);
    std::int64_t deleteIds(const std::vector<std::int64_t>& ids);
    void handOverSideFiles();
    [[noreturn]] void fail(const std::string& what);

    std::string path_;
    Database db_;
    std::optional<DatabaseIdentity> identity_;  // read once, when first asked for
};

}  // namespace pochta::server::ctl
