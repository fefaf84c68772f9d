// What the login path asks about an account besides its password: whether an
// operator has banned it (pochtactl ban), and the record of its latest login
// (pochtactl accounts and show read it). pochtactl changes the ban in the
// database file, so the answer is read from the file every time and a ban
// counts from the very next login.
//
// Has connections of its own to the store's file: one for reads, one for the
// login record, each behind its own mutex, so it may be called from the loop
// thread and the hashing thread alike. A read never waits for a writer (WAL);
// the login record is written without a disk sync (losing the time of a
// login to a power cut is harmless) and is meant for the hashing thread, so
// the network loop never waits for a write lock. Create it after the Store,
// which sets the file up; the constructor throws StoreError when the file
// cannot be opened.
//
// On PostgreSQL (`path` a postgresql:// URI) the two are connections of
// their own to that database, so a ban made there counts on every server.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "server/postgres_store.h"
#include "server/sqlite_statement.h"

namespace pochta::server {

class AccountStatus {
  public:
    explicit AccountStatus(const std::string& path);

    // True when banned, false when not (or when there is no such account);
    // nullopt on a database error.
    std::optional<bool> banned(std::u16string_view nickKey);
    // Sets the account's last login to now; false on a database error.
    bool noteLogin(std::u16string_view nickKey);

  private:
    struct Sqlite {
        explicit Sqlite(const std::string& path);
        Database reader;
        Statement banned;
        Database writer;
        Statement noteLogin;
    };
    std::mutex readMutex_;
    std::mutex writeMutex_;
    std::unique_ptr<Sqlite> sqlite_;
    std::unique_ptr<PostgresStore> pgReader_, pgWriter_;
};

}  // namespace pochta::server
