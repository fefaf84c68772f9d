/*
 * Reads the cluster identifier and database name in one query and turns them into an identity key
 * plus a readable description.
 */
#include "server/store/postgres/postgres_identity.h"

namespace pochta::server {

DatabaseIdentity postgresIdentity(PostgresStore& db, const std::string& uri) {
    const PostgresStore::Result r =
        db.run("SELECT system_identifier::text, current_database() FROM pg_control_system()");
    // A failed query or a row count other than one gives an empty key, which equals no other
    // identity.
    if (!r.ok() || r.rows() != 1) {
        return {"", shownDatabase(uri),
                "whose identity cannot be read (" + withoutPassword(db.lastError(), uri) + ")"};
    }
    const std::string cluster = r.text(0, 0);
    const std::string database = r.text(0, 1);
    return {identityKey("postgresql", {cluster, database}), shownDatabase(uri),
            "the database " + database + " of the PostgreSQL cluster " + cluster};
}

}  // namespace pochta::server
