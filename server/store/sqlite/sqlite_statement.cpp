/*
 * Wraps the SQLite C calls. Prepared statements are reused through reset and chained binds, and
 * text crosses in UTF-16 or UTF-8 with its byte lengths worked out here.
 */
#include "server/store/sqlite/sqlite_statement.h"

namespace pochta::server {

Statement::Statement(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // Prepared as persistent because callers keep each statement for the life of the connection.
    if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                           &stmt, nullptr) != SQLITE_OK) {
        throw StoreError(std::string("cannot prepare statement: ") + sqlite3_errmsg(db));
    }
    stmt_.reset(stmt);
}

Statement& Statement::reset() {
    sqlite3_reset(stmt_.get());
    // Clearing the bindings as well means any parameter left unbound reads as NULL, not as its
    // previous value.
    sqlite3_clear_bindings(stmt_.get());
    return *this;
}

// SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive the call; the length
// is in bytes, two for each code unit.
Statement& Statement::bind(int index, std::u16string_view text) {
    // An empty view may have no data pointer, which SQLite would bind as NULL.
    sqlite3_bind_text16(stmt_.get(), index, text.empty() ? u"" : text.data(),
                        static_cast<int>(text.size() * sizeof(char16_t)), SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::bind(int index, std::int64_t number) {
    sqlite3_bind_int64(stmt_.get(), index, number);
    return *this;
}

Statement& Statement::bindUtf8(int index, std::string_view text) {
    sqlite3_bind_text(stmt_.get(), index, text.empty() ? "" : text.data(),
                      static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
}

int Statement::step() {
    return sqlite3_step(stmt_.get());
}

std::u16string Statement::text(int column) const {
    const auto* data = static_cast<const char16_t*>(sqlite3_column_text16(stmt_.get(), column));
    // The byte count is taken after the text call, which is when it gives the UTF-16 length, and
    // it is halved to get code units. A NULL column gives an empty string.
    const int bytes = sqlite3_column_bytes16(stmt_.get(), column);
    if (data == nullptr)
        return {};
    return std::u16string(data, static_cast<std::size_t>(bytes) / sizeof(char16_t));
}

std::string Statement::utf8(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
    if (data == nullptr)
        return {};
    return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column)));
}

std::int64_t Statement::number(int column) const {
    return sqlite3_column_int64(stmt_.get(), column);
}

Database::Database(const std::string& path) {
    sqlite3* db = nullptr;
    // NOMUTEX turns off SQLite's locking per connection, so each Database must be used by one
    // thread at a time.
    const int rc =
        sqlite3_open_v2(path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // The handle is owned before the check because a failed open can still return a handle that
    // needs closing; unwinding from the throw closes it.
    db_.reset(db);
    if (rc != SQLITE_OK) {
        throw StoreError("cannot open database " + path + ": " +
                         (db ? sqlite3_errmsg(db) : "out of memory"));
    }
}

void Database::exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : "unknown error";
        sqlite3_free(message);
        throw StoreError(text);
    }
}

std::string Database::lastError() const {
    return sqlite3_errmsg(db_.get());
}

}  // namespace pochta::server
