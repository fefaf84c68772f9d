// What the login path asks about an account besides its password: whether an
// operator has banned it (pochtactl ban), the record of its latest login
// (pochtactl accounts and show read it), and the address prefixes
// (address_prefix.h) it logged in from within kKnownPrefixMemory: a password
// check from one of those goes before checks from anywhere else
// (check_queue.h), so failures others make on a public nick cannot keep its
// owner waiting. pochtactl changes the ban in the
// database, so the answer is read from it every time and a ban counts from
// the very next login.
//
// Callable from the loop thread and the hashing threads alike. A read never
// waits for a writer; the login record is meant for the hashing thread, so
// the network loop never waits for a write lock. Two kinds, one per store:
// SqliteAccountStatus (store/sqlite) and PostgresAccountStatus
// (store/postgres); the request handling sees only this interface.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace pochta::server {

inline constexpr std::chrono::hours kKnownPrefixMemory{30 * 24};

class AccountStatus {
  public:
    virtual ~AccountStatus() = default;

    // True when banned, false when not (or when there is no such account);
    // nullopt on a database error.
    [[nodiscard]] virtual std::optional<bool> banned(std::u16string_view nickKey) = 0;
    // Whether the account logged in from `prefix` within kKnownPrefixMemory;
    // nullopt on a database error.
    [[nodiscard]] virtual std::optional<bool> knownPrefix(std::u16string_view nickKey,
                                                          std::string_view prefix) = 0;
    // Sets the account's last login to now and remembers `prefix` for it
    // (forgetting its prefixes older than kKnownPrefixMemory); false on a
    // database error.
    virtual bool noteLogin(std::u16string_view nickKey, std::string_view prefix) = 0;
};

}  // namespace pochta::server
