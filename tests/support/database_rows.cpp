/*
 * Opens the file read-only, prepares the query and steps through every row, joining each row's
 * column texts with "|". A failure comes back as one row that describes it, so a test comparing
 * rows shows the message in its failure.
 */
#include "support/database_rows.h"

#include <sqlite3.h>

#include <cstddef>

namespace pochta::server::testing {

std::vector<std::string> databaseRows(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    // A handle can be allocated even when the open fails, so it is closed either way.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return {"cannot open " + file};
    }
    std::vector<std::string> rows;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
        rows.push_back(std::string("cannot prepare: ") + sqlite3_errmsg(db));
    } else {
        while (sqlite3_step(s) == SQLITE_ROW) {
            std::string row;
            // For example, the columns 'a', NULL and 5 give "a|NULL|5".
            for (int c = 0; c < sqlite3_column_count(s); ++c) {
                if (c > 0)
                    row += '|';
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
                if (text == nullptr)
                    row += "NULL";
                else
                    row.append(text, static_cast<std::size_t>(sqlite3_column_bytes(s, c)));
            }
            rows.push_back(std::move(row));
        }
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return rows;
}

}  // namespace pochta::server::testing
