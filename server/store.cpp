#include "server/store.h"

namespace pochta::server {

// True only when `db` starts with either PostgreSQL URI scheme, by exact, case-sensitive prefix.
bool isPostgresUri(std::string_view db) {
    return db.starts_with("postgresql://") || db.starts_with("postgres://");
}

}  // namespace pochta::server
