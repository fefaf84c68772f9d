// The identity (database_identity.h) of the PostgreSQL database a
// connection reaches: the cluster's system identifier (pg_control_system(),
// which every role may call unless an administrator took that right away)
// and current_database(). The server reads it once at its start, pochtactl
// when it tells a running server of a change or checks a migration's target.
#pragma once

#include <string>

#include "server/store/database_identity.h"
#include "server/store/postgres/postgres_store.h"

namespace pochta::server {

// `uri` is what `db` was opened with, shown without its password. When the
// identity cannot be read the key is empty and the detail says why.
DatabaseIdentity postgresIdentity(PostgresStore& db, const std::string& uri);

}  // namespace pochta::server
