// The ban and login record of accounts on PostgreSQL (account_status.h):
// two connections of its own to the shared database, one for reads and one
// for the login record, each behind its own mutex, so a ban made there
// counts on every server. The constructor throws StoreError when the
// database cannot be reached.
#pragma once

#include <mutex>
#include <string>

#include "server/store/account_status.h"
#include "server/store/postgres/postgres_store.h"

namespace pochta::server {

class PostgresAccountStatus final : public AccountStatus {
  public:
    explicit PostgresAccountStatus(const std::string& uri);

    std::optional<bool> banned(std::u16string_view nickKey) override;
    std::optional<bool> knownPrefix(std::u16string_view nickKey, std::string_view prefix) override;
    bool noteLogin(std::u16string_view nickKey, std::string_view prefix) override;

  private:
    std::mutex readMutex_;
    PostgresStore reader_;
    std::mutex writeMutex_;
    PostgresStore writer_;
};

}  // namespace pochta::server
