/*
 * Answers the ban and known-prefix questions and records logins with parameterized SQL on two
 * connections. banned() and knownPrefix() share reader_ under readMutex_, while noteLogin() uses
 * writer_ under writeMutex_, so a read never waits behind a login being recorded.
 */
#include "server/store/postgres/postgres_account_status.h"

namespace pochta::server {

PostgresAccountStatus::PostgresAccountStatus(const std::string& uri) : reader_(uri), writer_(uri) {}

std::optional<bool> PostgresAccountStatus::banned(std::u16string_view nickKey) {
    std::lock_guard lock(readMutex_);
    const PostgresStore::Result r =
        reader_.run("SELECT banned FROM accounts WHERE nick_key = $1", {postgresText(nickKey)});
    if (!r.ok())
        return std::nullopt;
    // A missing account gives zero rows and so false, not nullopt; PostgreSQL sends a boolean as
    // the text "t" or "f".
    return r.rows() == 1 && r.text(0, 0) == "t";
}

std::optional<bool> PostgresAccountStatus::knownPrefix(std::u16string_view nickKey,
                                                       std::string_view prefix) {
    std::lock_guard lock(readMutex_);
    // kKnownPrefixMemory.count() is 720 (30 × 24) and goes as the hours of the interval; a
    // matching row older than that window counts as unknown.
    const PostgresStore::Result r = reader_.run(
        "SELECT 1 FROM login_prefixes WHERE nick_key = $1 AND prefix = $2"
        " AND last_login >= clock_timestamp() - make_interval(hours => $3)",
        {postgresText(nickKey), std::string(prefix), std::to_string(kKnownPrefixMemory.count())});
    if (!r.ok())
        return std::nullopt;
    return r.rows() == 1;
}

bool PostgresAccountStatus::noteLogin(std::u16string_view nickKey, std::string_view prefix) {
    std::lock_guard lock(writeMutex_);
    const std::string key = postgresText(nickKey);
    // Three statements without a transaction: each is harmless alone.
    const bool noted = writer_
                           .run(
                               "UPDATE accounts SET last_login = extract(epoch FROM now())::bigint"
                               " WHERE nick_key = $1",
                               {key})
                           .ok();
    const bool remembered =
        writer_
            .run(
                "INSERT INTO login_prefixes(nick_key, prefix) VALUES ($1, $2)"
                " ON CONFLICT(nick_key, prefix) DO UPDATE SET last_login = clock_timestamp()",
                {key, std::string(prefix)})
            .ok();
    const bool forgot = writer_
                            .run(
                                "DELETE FROM login_prefixes WHERE nick_key = $1"
                                " AND last_login < clock_timestamp() - make_interval(hours => $2)",
                                {key, std::to_string(kKnownPrefixMemory.count())})
                            .ok();
    // Each statement runs even when an earlier one failed, so a failed UPDATE still refreshes the
    // prefix; any single failure makes the result false.
    return noted && remembered && forgot;
}

}  // namespace pochta::server
