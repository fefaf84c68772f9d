// The store: accounts (nick, password hash, profile, colour) and chat lines,
// in one SQLite file. The program opens it twice: the writer thread
// (store_writer.h) makes every change through its own Store, and the loop
// thread reads through another; each Store is used by one thread at a time.
//
// Durability: WAL journal with synchronous=FULL. A call outside a
// transaction is its own transaction, committed before it returns; the
// writer groups calls into one transaction (beginWrites, a savepoint per
// call, commitWrites). A change survives a kill of the process (and a power
// loss) once its commit has returned, and a reader sees it only from then.
//
// Text is UTF-16 in and out. Accounts are found by their nick key (nick.h);
// the nick keeps the spelling it was signed up with. A new account is refused
// when its nick key or its look-alike key is taken. The store keeps the
// latest `keptLines` chat lines (kKeptLines in the program) and deletes older
// ones in batches as new lines come in, so the file does not grow without
// bound.
//
// Versions: a file made before look-alike keys (user_version 0) is brought
// to version 1 when opened: every account gets its look-alike key, and
// control characters in profiles and lines become blanks (plain_text.h).
// Nicks are never changed. A file of a later version is refused.
//
// Errors: the constructor throws StoreError when the file cannot be opened or
// set up. Every other call reports failure as a value (and never throws for a
// database error); lastError() says why.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/sqlite_statement.h"

namespace pochta::server {

inline constexpr std::int64_t kKeptLines = 10000;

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

struct ChatLine {
    std::u16string nick;
    std::u16string text;
    Colour colour;
};

class Store {
  public:
    enum class AddResult { Added, NickTaken, LooksTaken, Failed };
    enum class NickUse { Free, Taken, LooksTaken };
    enum class UpdateResult { Changed, Unchanged, Failed };

    explicit Store(const std::string& path, std::int64_t keptLines = kKeptLines);

    std::optional<Account> findAccount(std::u16string_view nickKey);
    // Taken: an account has this nick's key; LooksTaken: one has its
    // look-alike key. Free also on a database error (addAccount decides).
    NickUse nickUse(std::u16string_view nick);
    AddResult addAccount(const Account& account);
    // Changes profile (all but the nick) and colour. Unchanged (and nothing
    // written) when they are what the account has; Failed when no such
    // account or on a database error.
    UpdateResult updateProfile(std::u16string_view nickKey, const Profile& profile, Colour colour);
    // Appends a line by the account's nick in the account's current colour;
    // false when no such account or on a database error.
    bool addLine(std::u16string_view nickKey, std::u16string_view text);
    // The latest `count` lines, oldest first. Empty on a database error.
    std::vector<ChatLine> latestLines(int count);

    // One transaction around several calls, for the writer. Within it,
    // markWrite() goes before each call, then keepWrite() after one that
    // succeeded or undoWrite() to take back one that failed, alone. False on
    // a database error.
    bool beginWrites();
    bool commitWrites();
    void rollbackWrites();
    bool markWrite();
    void keepWrite();
    void undoWrite();
    // Rows changed since the file was opened, by this Store.
    std::int64_t changes() const;

    std::string lastError() const { return db_.lastError(); }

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
