// The identity (database_identity.h) of the SQLite file a connection has
// open: the server reads it once at its start, pochtactl when it tells a
// running server of a change or checks that none serves a migration's
// target.
//
// It is the file SQLite holds open, not merely what the path names now: the
// path is read with stat(), and SQLite then confirms through
// SQLITE_FCNTL_HAS_MOVED that the descriptor it opened (whose inode it took
// with fstat() at the open) is still the file at that path. A file renamed
// or replaced meanwhile is refused rather than taken for the one open.
#pragma once

#include <sqlite3.h>

#include <string>

#include "server/store/database_identity.h"

namespace pochta::server {

// Throws StoreError when the path cannot be read or no longer names the
// file open on `db`.
DatabaseIdentity sqliteIdentity(sqlite3* db, const std::string& path);

}  // namespace pochta::server
