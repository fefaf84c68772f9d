// Whether a nick may be signed up in a SQLite file: free, taken by an
// account with the same key, or looking like one's (nick.h gives both keys).
// The one statement of the rule for that file; the server's store
// (sqlite_store.h) and pochtactl's (server/ctl/sqlite_admin_store.h) both
// ask it before they add an account.
#pragma once

#include <optional>
#include <string_view>

#include "server/store/sqlite/sqlite_statement.h"
#include "server/store/store.h"

namespace pochta::server {

// The query, to prepare once (a store keeps it) or at each use: one row when
// the nick is in use, 1 when an account has its key, 0 when one only has its
// look-alike key; a taken key wins over a look-alike.
inline constexpr std::string_view kNickUseSql =
    "SELECT nick_key = ?1 FROM accounts WHERE nick_key = ?1 OR look_key = ?2"
    " ORDER BY 1 DESC LIMIT 1";

// Runs `query` (prepared from kNickUseSql) for `nick` and leaves it reset;
// std::nullopt when SQLite failed.
std::optional<Store::NickUse> readNickUse(Statement& query, std::u16string_view nick);

}  // namespace pochta::server
