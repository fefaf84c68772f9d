// What the login path asks about an account besides its password: whether an
// operator has banned it (pochtactl ban), and the record of its latest login
// (pochtactl accounts and show read it). pochtactl changes the ban in the
// database, so the answer is read from it every time and a ban counts from
// the very next login.
//
// Callable from the loop thread and the hashing threads alike. A read never
// waits for a writer; the login record is meant for the hashing thread, so
// the network loop never waits for a write lock. Two kinds, one per store:
// SqliteAccountStatus (store/sqlite) and PostgresAccountStatus
// (store/postgres); the request handling sees only this interface.
#pragma once

#include <optional>
#include <string_view>

namespace pochta::server {

class AccountStatus {
  public:
    virtual ~AccountStatus() = default;

    // True when banned, false when not (or when there is no such account);
    // nullopt on a database error.
    [[nodiscard]] virtual std::optional<bool> banned(std::u16string_view nickKey) = 0;
    // Sets the account's last login to now; false on a database error.
    virtual bool noteLogin(std::u16string_view nickKey) = 0;
};

}  // namespace pochta::server
