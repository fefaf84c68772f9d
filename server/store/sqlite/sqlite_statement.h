// A thin owner of one SQLite connection and its prepared statements, used by
// the store only. Text is bound and read as UTF-16, the server's own text
// form; SQLite keeps it as UTF-8 in the file. Every SQL text with values goes
// through a prepared statement; exec() is for fixed SQL without values.
// Errors: the constructor and exec() throw StoreError; step() reports SQLite's
// result code for the caller to decide. One thread (the server's loop).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "server/store/store.h"

namespace pochta::server {

class Statement {
  public:
    Statement(sqlite3* db, std::string_view sql);
    Statement(Statement&&) noexcept = default;
    Statement& operator=(Statement&&) noexcept = default;

    // Clears earlier bindings and results; returns *this for chaining binds.
    Statement& reset();
    Statement& bind(int index, std::u16string_view text);
    Statement& bind(int index, std::int64_t number);
    Statement& bindUtf8(int index, std::string_view text);

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step();

    std::u16string text(int column) const;
    std::int64_t number(int column) const;
    std::string utf8(int column) const;

  private:
    struct Finalize {
        void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
    };
    std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
};

class Database {
  public:
    explicit Database(const std::string& path);  // opens or creates the file
    sqlite3* handle() const { return db_.get(); }
    void exec(const char* sql);  // fixed SQL only; throws StoreError
    std::string lastError() const;

  private:
    struct Close {
        void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    };
    std::unique_ptr<sqlite3, Close> db_;
};

}  // namespace pochta::server
