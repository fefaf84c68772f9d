// pochtactl's store in a PostgreSQL database that one or more servers share
// (admin_store.h says what every store does), over one connection of
// PostgresStore's. A database without the servers' tables is refused, not
// filled with them. A write waits at most 5 s for a lock a server holds.
//
// Each change that a running server must act on commits, in its own
// transaction, a notice on kChangeChannel that every server listens to
// (change_listener.h): a ban or a deletion the notice that ends the nick's
// chat sessions (operator_change.h), a purge the one that drops the kept
// replies. So every server acts on it, even when none runs beside
// pochtactl, and only once it is committed. The number of sessions a ban or
// a deletion reports is what the database lists for the nick under a live
// lease (shared_room.h) when the change commits.
//
// A purge by nick and a deletion with the lines lock the lines against
// writes for their transaction, so a line said meanwhile is not left behind.
#pragma once

#include "server/ctl/admin_store.h"
#include "server/store/postgres/postgres_store.h"

namespace pochta::server::ctl {

class PostgresAdminStore final : public AdminStore {
  public:
    // Throws CtlError when the database cannot be reached or is not a
    // pochta-server database.
    explicit PostgresAdminStore(const std::string& uri);

    bool tellsServers() const override { return true; }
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

  private:
    // The statement's result; throws CtlError naming `what` when it fails.
    PostgresStore::Result run(const char* sql, const std::vector<std::string>& params,
                              const char* what);
    // Runs `change` in one transaction, rolled back when it throws.
    template <typename Change>
    auto inTransaction(Change change);
    void lockLines();
    void notify(const std::string& notice);
    std::int64_t sessionsOf(std::u16string_view nickKey);
    std::vector<std::int64_t> idsBy(std::u16string_view nickKey);
    std::int64_t deleteIds(const std::vector<std::int64_t>& ids);

    std::string uri_;
    std::unique_ptr<PostgresStore> db_;
    std::optional<DatabaseIdentity> identity_;  // read once, when first asked for
};

}  // namespace pochta::server::ctl
