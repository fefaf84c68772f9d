// The store: what the server keeps of its room, accounts (nick, password
// hash, profile, colour) and chat lines, as the request handler and the
// writer (store_writer.h) see it. Two kinds: SqliteStore (sqlite_store.h),
// one file for one server, the default; PostgresStore (postgres_store.h),
// one database that several servers share. openStore() picks by what --db
// names. A Store object is one connection: one thread uses it at a time.
//
// Promises of both kinds (one contract test runs on each): a change made
// outside a transaction is committed when the call returns; within
// beginWrites()..commitWrites() each call is made between markWrite() and
// keepWrite() (or undoWrite(), which takes back that call alone) and nothing
// is seen by other connections before the commit. Text is UTF-16 in and out.
// Accounts are found by their nick key (nick.h); the nick keeps the spelling
// it was signed up with. A new account is refused when its nick key or its
// look-alike key is taken. The store keeps the latest `keptLines` chat lines.
//
// Errors: a constructor throws StoreError when the database cannot be
// opened or set up. Every other call reports failure as a value and never
// throws for a database error; lastError() says why. A lookup tells "no
// such account" from "could not look": a failed lookup is the server's
// fault, never the user's.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pochta::server {

inline constexpr std::int64_t kKeptLines = 10000;

// A database that cannot be opened or set up (constructors only).
class StoreError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Colour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(const Colour&, const Colour&) = default;
};

// The six fields "IUS" shows, in that order; `nick` is ignored by updates.
struct Profile {
    std::u16string nick, name, age, email, webPage, homeAddress;
    friend bool operator==(const Profile&, const Profile&) = default;
};

struct Account {
    Profile profile;
    std::string passwordHash;
    Colour colour;
};

// What looking an account up found: the account, none with that key, or no
// answer (a database error). A failed lookup is the server's fault, never
// the user's, so every caller tells the three apart: state() names them;
// true (and -> reaches the account) only when found.
class [[nodiscard]] AccountLookup {
  public:
    enum class State { Found, None, Failed };

    AccountLookup() = default;  // none
    AccountLookup(Account account) : state_(State::Found), account_(std::move(account)) {}
    static AccountLookup failure() {
        AccountLookup failed;
        failed.state_ = State::Failed;
        return failed;
    }

    State state() const { return state_; }
    bool failed() const { return state_ == State::Failed; }
    explicit operator bool() const { return state_ == State::Found; }
    const Account& operator*() const { return account_; }
    const Account* operator->() const { return &account_; }

  private:
    State state_ = State::None;
    Account account_;
};

// A line as stored. `id` grows with every line added and is never given
// twice, so it names the line for as long as the store keeps it.
struct ChatLine {
    std::int64_t id = 0;
    std::u16string nick;
    std::u16string text;
    Colour colour;
};

// The latest lines, or `failed` (a database error) and none.
struct [[nodiscard]] LinesRead : std::vector<ChatLine> {
    bool failed = false;
};

class Store {
  public:
    enum class AddResult { Added, NickTaken, LooksTaken, Failed };
    enum class NickUse { Free, Taken, LooksTaken };
    enum class UpdateResult { Changed, Unchanged, Failed };

    virtual ~Store() = default;

    virtual AccountLookup findAccount(std::u16string_view nickKey) = 0;
    // Taken: an account has this nick's key; LooksTaken: one has its
    // look-alike key. Free also on a database error (addAccount decides).
    virtual NickUse nickUse(std::u16string_view nick) = 0;
    virtual AddResult addAccount(const Account& account) = 0;
    // Changes profile (all but the nick) and colour. Unchanged (and nothing
    // written) when they are what the account has; Failed when no such
    // account or on a database error.
    virtual UpdateResult updateProfile(std::u16string_view nickKey, const Profile& profile,
                                       Colour colour) = 0;
    // Appends a line by the account's nick in the account's current colour:
    // the new line's id, or 0 (false) when no such account or on a database
    // error.
    virtual std::int64_t addLine(std::u16string_view nickKey, std::u16string_view text) = 0;
    // The latest `count` lines, oldest first; on a database error none,
    // and `failed` set.
    virtual LinesRead latestLines(int count) = 0;

    // One transaction around several calls, for the writer. Within it,
    // markWrite() goes before each call, then keepWrite() after one that
    // succeeded or undoWrite() to take back one that failed, alone. False on
    // a database error.
    virtual bool beginWrites() = 0;
    virtual bool commitWrites() = 0;
    virtual void rollbackWrites() = 0;
    virtual bool markWrite() = 0;
    virtual void keepWrite() = 0;
    virtual void undoWrite() = 0;
    // Rows changed through this Store since it was opened.
    virtual std::int64_t changes() const = 0;

    virtual std::string lastError() const = 0;
};

// True when `db` names a PostgreSQL database (a postgresql:// or
// postgres:// URI) rather than a SQLite file.
bool isPostgresUri(std::string_view db);

// How long a connection to PostgreSQL may take to open. libpq has no bound
// of its own: towards a host that drops packets it waits as long as the
// system's TCP connect does (minutes), and a server thread or pochtactl
// waiting so looks hung.
inline constexpr std::chrono::seconds kConnectTimeout{10};
// `conninfo` (a postgresql:// URI or a "key=value ..." string) with libpq's
// connect_timeout set to kConnectTimeout, unless it sets one itself, names a
// service (whose file may), or the environment does (PGCONNECT_TIMEOUT,
// PGSERVICE): the operator's choice stands. A string libpq cannot read is
// returned as it is, for libpq to say why. PostgresStore applies it to every
// connection the server and pochtactl open.
std::string withConnectTimeout(std::string_view conninfo);

// `db` as it may be shown (output, errors, logs): a URI without the password
// it may hold, in its user part (postgresql://USER:PASSWORD@HOST) or as a
// parameter (?password=...); a file's path as it is.
std::string shownDatabase(std::string_view db);
// `text` with every trace of the password `db` holds hidden: `db` itself
// shown as above, and the password, as written or percent-decoded, as
// "***". For libpq's errors, which may quote the URI they could not parse.
std::string withoutPassword(std::string text, std::string_view db);

}  // namespace pochta::server
