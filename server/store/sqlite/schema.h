// The layout of the database file and its upgrade in place. The file carries
// its layout's version in SQLite's user_version; migrateSchema() brings a
// file of any earlier version (0: the first release, before the version was
// kept) up to kSchemaVersion inside one transaction, keeping every account
// and line. Called by the store when it opens the file and by pochtactl; two
// processes opening an old file at once are safe (the second finds the work
// done).
//
// Version 1 adds the look-alike key of each nick (nick.h) and blanks control
// characters in profiles and lines. Version 2 adds to `accounts` the columns created, last_login
// (Unix seconds, NULL when unknown), banned (0 or 1) and ban_reason, and to `lines` the column time
// (Unix seconds, NULL for lines written before). created and time default to the moment of the
// insert, so a writer that names only the first release's columns fills them.
// Version 3 adds the table login_prefixes (nick_key, prefix, last_login): the
// address prefixes each account logged in from lately.
//
// Throws StoreError when the file cannot be upgraded or comes from a newer
// release (a version above kSchemaVersion).
#pragma once

#include "server/store/sqlite/sqlite_statement.h"

namespace pochta::server {

inline constexpr int kSchemaVersion = 3;

void migrateSchema(Database& db);

// The file's user_version.
int schemaVersion(Database& db);

}  // namespace pochta::server
