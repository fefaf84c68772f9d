#include "server/store/postgres/postgres_account_status.h"

namespace pochta::server {

PostgresAccountStatus::PostgresAccountStatus(const std::string& uri) : reader_(uri), writer_(uri) {}

std::optional<bool> PostgresAccountStatus::banned(std::u16string_view nickKey) {
    std::lock_guard lock(readMutex_);
    const PostgresStore::Result r =
        reader_.run("SELECT banned FROM accounts WHERE nick_key = $1", {postgresText(nickKey)});
    if (!r.ok())
        return std::nullopt;
    return r.rows() == 1 && r.text(0, 0) == "t";
}

bool PostgresAccountStatus::noteLogin(std::u16string_view nickKey) {
    std::lock_guard lock(writeMutex_);
    return writer_
        .run(
            "UPDATE accounts SET last_login = extract(epoch FROM now())::bigint"
            " WHERE nick_key = $1",
            {postgresText(nickKey)})
        .ok();
}

}  // namespace pochta::server
