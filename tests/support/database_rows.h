// Reads a server's SQLite database file the way an operator would, on its
// own read-only connection, for the tests that look at what the real server
// stored (tests/server).
#pragma once

#include <string>
#include <vector>

namespace pochta::server::testing {

// Every row of `sql`, its columns joined by "|" (a NULL column as "NULL"),
// each text exactly as the file holds it (UTF-8 bytes). A file that cannot
// be opened or a query that cannot be prepared gives one row that says so,
// never an empty answer.
std::vector<std::string> databaseRows(const std::string& file, const std::string& sql);

}  // namespace pochta::server::testing
