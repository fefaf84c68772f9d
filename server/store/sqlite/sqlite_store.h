// The store in one SQLite file (store.h says what every store promises):
// one server's accounts and chat lines. The program opens it twice: the
// writer thread (store_writer.h) makes every change through its own
// SqliteStore, and the loop thread reads through another.
//
// Durability: WAL journal with synchronous=FULL. A call outside a
// transaction is its own transaction, committed before it returns; the
// writer groups calls into one transaction (beginWrites, a savepoint per
// call, commitWrites). A change survives a kill of the process (and a power
// loss) once its commit has returned, and a reader sees it only from then.
// The store deletes lines older than the latest `keptLines` in batches as new
// lines come in, so the file does not grow without bound.
//
// Versions: a file made before look-alike keys (user_version 0) is brought
// to version 1 when opened: every account gets its look-alike key, and
// control characters in profiles and lines become blanks (plain_text.h).
// Nicks are never changed. A file of a later version is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/store/sqlite/sqlite_statement.h"
#include "server/store/store.h"

namespace pochta::server {

class SqliteStore final : public Store {
  public:
    explicit SqliteStore(const std::string& path, std::int64_t keptLines = kKeptLines);

    AccountLookup findAccount(std::u16string_view nickKey) override;
    NickUse nickUse(std::u16string_view nick) override;
    AddResult addAccount(const Account& account) override;
    UpdateResult updateProfile(std::u16string_view nickKey, const Profile& profile,
                               Colour colour) override;
    std::int64_t addLine(std::u16string_view nickKey, std::u16string_view text) override;
    LinesRead latestLines(int count) override;

    bool beginWrites() override;
    bool commitWrites() override;
    void rollbackWrites() override;
    bool markWrite() override;
    void keepWrite() override;
    void undoWrite() override;
    std::int64_t changes() const override;

    std::string lastError() const override { return db_.lastError(); }

    // The connection, for what only the file has (sqlite_identity.h).
    sqlite3* handle() const { return db_.handle(); }

  private:
    std::int64_t keptLines_;
    std::int64_t pruneEvery_;
    Database db_;
    Statement findAccount_;
    Statement nickUse_;
    Statement addAccount_;
    Statement updateProfile_;
    Statement accountExists_;
    Statement addLine_;
    Statement pruneLines_;
    Statement latestLines_;
    Statement begin_;
    Statement commit_;
    Statement rollback_;
    Statement savepoint_;
    Statement rollbackToSavepoint_;
    Statement releaseSavepoint_;
};

}  // namespace pochta::server
