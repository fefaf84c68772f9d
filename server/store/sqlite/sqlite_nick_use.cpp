/*
 * Runs the nick-use query with both keys of the nick and maps its single row: 1 to Taken, 0 to
 * LooksTaken, no row to Free.
 */
#include "server/store/sqlite/sqlite_nick_use.h"

#include "server/wire/nick.h"

namespace pochta::server {

std::optional<Store::NickUse> readNickUse(Statement& query, std::u16string_view nick) {
    Statement& s = query.reset().bind(1, nickKey(nick)).bind(2, lookAlikeKey(nick));
    std::optional<Store::NickUse> use;
    const int rc = s.step();
    if (rc == SQLITE_ROW)
        use = s.number(0) != 0 ? Store::NickUse::Taken : Store::NickUse::LooksTaken;
    else if (rc == SQLITE_DONE)
        use = Store::NickUse::Free;
    s.reset();
    return use;
}

}  // namespace pochta::server
