// The ban, login record and known prefixes of accounts in a SQLite file
// (account_status.h).
// Has connections of its own to the store's file: one for reads, one for the
// login record, each behind its own mutex. A read never waits for a writer
// (WAL); the login record is written without a disk sync (losing the time of
// a login to a power cut is harmless). Create it after the SqliteStore,
// which sets the file up; the constructor throws StoreError when the file
// cannot be opened.
#pragma once

#include <mutex>
#include <string>

#include "server/store/account_status.h"
#include "server/store/sqlite/sqlite_statement.h"

namespace pochta::server {

class SqliteAccountStatus final : public AccountStatus {
  public:
    explicit SqliteAccountStatus(const std::string& path);

    std::optional<bool> banned(std::u16string_view nickKey) override;
    std::optional<bool> knownPrefix(std::u16string_view nickKey, std::string_view prefix) override;
    bool noteLogin(std::u16string_view nickKey, std::string_view prefix) override;

  private:
    std::mutex readMutex_;
    Database reader_;
    Statement banned_;
    Statement knownPrefix_;
    std::mutex writeMutex_;
    Database writer_;
    Statement noteLogin_;
    Statement notePrefix_;
    Statement forgetPrefixes_;
};

}  // namespace pochta::server
