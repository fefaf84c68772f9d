/*
 * Opens pochtactl's store by what --db names: a PostgreSQL URI (isPostgresUri) gives the
 * PostgreSQL store, anything else a SQLite file. It also trims line listings to the newest rows.
 */
#include "server/ctl/admin_store.h"

#include "server/ctl/postgres_admin_store.h"
#include "server/ctl/sqlite_admin_store.h"

namespace pochta::server::ctl {

std::unique_ptr<AdminStore> openAdminStore(const std::string& db) {
    if (isPostgresUri(db))
        return std::make_unique<PostgresAdminStore>(db);
    return std::make_unique<SqliteAdminStore>(db);
}

std::unique_ptr<SqliteAdminStore> openAdminFile(const std::string& db,
                                                const std::string& onPostgres) {
    if (isPostgresUri(db))
        throw CtlError(onPostgres);
    return std::make_unique<SqliteAdminStore>(db);
}

void keepNewest(std::vector<LineRow>& rows, std::optional<std::int64_t> last) {
    // Rows are oldest first, so erasing from the front keeps the newest. With last 3 and 5 rows,
    // the first 2 go; a last at or above the size keeps all.
    if (last && static_cast<std::size_t>(*last) < rows.size())
        rows.erase(rows.begin(), rows.end() - *last);
}

}  // namespace pochta::server::ctl
