// The store in a PostgreSQL database (store.h says what every store
// promises): the accounts and chat lines that several servers share. One
// PostgresStore is one libpq connection, used by one thread at a time; the
// program opens one per thread that needs the database.
//
// The tables are made when missing (under an advisory lock, so that two
// servers starting at once do not race) and carry their layout's version in
// pochta_schema. Text goes over the wire as UTF-8; a character PostgreSQL
// text cannot hold (U+0000, a lone surrogate) becomes U+FFFD on the way, so
// such a nick is simply not found. A new account takes a lock on its
// look-alike key for its transaction, so two servers cannot sign up two
// look-alike nicks at once. Old lines are deleted in batches, as in SQLite.
//
// Connecting waits at most kConnectTimeout (store.h) unless the URI or the
// environment sets another bound. A connection lost while idle (the
// database restarted) is made anew before the next statement (run() says
// when); one lost otherwise fails the call (its error text says so), and
// the next call tries to connect again, at most once per back-off period,
// which grows from 0.5 s to 5 s while the database stays away and is reset
// by a successful connection. So a server keeps running while its database
// is down, refusing what needs it, and resumes by itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/store/store.h"

struct pg_conn;
struct pg_result;

namespace pochta::server {

inline constexpr int kPostgresSchemaVersion = 2;
// Notified with every line added (change_listener.h).
inline constexpr char kChangeChannel[] = "pochta_changes";

// The notice of a line added, "line ID", and the id it names (none: another
// notice, or one of an older server, "line" alone).
std::string lineNotice(std::int64_t id);
std::optional<std::int64_t> lineNoticeId(std::string_view payload);
// The notice of a change in the room's chat sessions (a join or a leave on
// any server): only "AUS" changed.
inline constexpr char kSessionsNotice[] = "sessions";

class PostgresStore final : public Store {
  public:
    // What opening does with a database that has no tables of ours: make
    // them (a server), or refuse it (pochtactl, so that a wrong database
    // named by mistake is not filled with them).
    enum class Tables { Make, MustExist };

    // Connects to `uri` and makes the tables when missing (or refuses, see
    // Tables); throws StoreError when the database cannot be reached or set
    // up, or is refused.
    explicit PostgresStore(const std::string& uri, std::int64_t keptLines = kKeptLines,
                           Tables tables = Tables::Make);
    ~PostgresStore() override;
    PostgresStore(const PostgresStore&) = delete;
    PostgresStore& operator=(const PostgresStore&) = delete;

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
    std::int64_t changes() const override { return changes_; }

    std::string lastError() const override { return error_; }

    // A result of one statement; empty (ok() false) when the call failed.
    class Result {
      public:
        Result() = default;
        explicit Result(pg_result* result) : result_(result) {}
        ~Result();
        Result(Result&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
        Result& operator=(Result&& other) noexcept;
        bool ok() const { return result_ != nullptr; }
        int rows() const;
        std::string text(int row, int column) const;
        std::u16string utf16(int row, int column) const;
        std::int64_t number(int row, int column) const;
        std::int64_t affected() const;
        std::string tag() const;  // the command's status: "COMMIT", "INSERT 0 1", ...

      private:
        pg_result* result_ = nullptr;
    };

    // Runs one statement with text parameters; the result, or an empty one
    // with lastError() set. For the other parts of the PostgreSQL side
    // (the shared state of several servers) on this same connection.
    //
    // A connection the database closed while it sat idle (it stopped or
    // restarted since the last statement) is found so before a statement
    // outside a transaction is sent: the statement, whatever it is, goes on
    // a new connection, since nothing of it reached the database. Within a
    // transaction a broken connection fails the statement: the transaction
    // is lost with it, and its rest must not run on its own.
    //
    // A statement that fails as the connection breaks under it may have
    // taken effect, unseen (a commit whose answer was lost). Only a read
    // ("SELECT") or a "BEGIN" outside a transaction is then run once more on
    // a new connection; any other statement is reported failed.
    Result run(const char* sql, const std::vector<std::string>& params = {});

  private:
    bool connected();
    bool closedWhileIdle();
    pg_result* execute(const char* sql, const std::vector<std::string>& params);
    void setUp(Tables tables);

    std::string uri_;
    std::int64_t keptLines_;
    std::int64_t pruneEvery_;
    pg_conn* conn_ = nullptr;
    std::string error_;
    std::int64_t changes_ = 0;
    std::chrono::steady_clock::time_point nextTry_{};
    std::chrono::milliseconds backOff_{500};
};

// UTF-16 as UTF-8 for PostgreSQL text (see above).
std::string postgresText(std::u16string_view text);

}  // namespace pochta::server
