#include "server/store/sqlite/sqlite_account_status.h"

namespace pochta::server {
namespace {

Database open(const std::string& path, bool writer) {
    Database db(path);
    db.exec("PRAGMA busy_timeout=1000");
    if (writer)
        db.exec("PRAGMA synchronous=NORMAL");
    return db;
}

}  // namespace

SqliteAccountStatus::SqliteAccountStatus(const std::string& path)
    : reader_(open(path, false)),
      banned_(reader_.handle(), "SELECT banned FROM accounts WHERE nick_key = ?1"),
      writer_(open(path, true)),
      noteLogin_(writer_.handle(),
                 "UPDATE accounts SET last_login = CAST(strftime('%s', 'now') AS INTEGER)"
                 " WHERE nick_key = ?1") {}

std::optional<bool> SqliteAccountStatus::banned(std::u16string_view nickKey) {
    std::lock_guard lock(readMutex_);
    Statement& s = banned_.reset().bind(1, nickKey);
    const int rc = s.step();
    std::optional<bool> result;
    if (rc == SQLITE_ROW)
        result = s.number(0) != 0;
    else if (rc == SQLITE_DONE)
        result = false;
    s.reset();
    return result;
}

bool SqliteAccountStatus::noteLogin(std::u16string_view nickKey) {
    std::lock_guard lock(writeMutex_);
    Statement& s = noteLogin_.reset().bind(1, nickKey);
    const bool ok = s.step() == SQLITE_DONE;
    s.reset();
    return ok;
}

}  // namespace pochta::server
