// The store: accounts (nick, password hash, profile, colour) and chat lines,
// in one SQLite file. Used by the request handler on the server's loop thread.
//
// Durability: WAL journal with synchronous=FULL, and every write is its own
// transaction, committed before the call returns. So an account reported as
// added and a line that any later query returned survive a kill of the
// process (and a power loss) once the call has returned.
//
// Text is UTF-16 in and out. Nicks are looked up by their key (nick.h); the
// nick keeps the spelling it was signed up with. The store keeps the latest
// `keptLines` chat lines (kKeptLines in the program) and deletes older ones in
// batches as new lines come in, so the file does not grow without bound.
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
    enum class AddResult { Added, NickTaken, Failed };

    explicit Store(const std::string& path, std::int64_t keptLines = kKeptLines);

    std::optional<Account> findAccount(std::u16string_view nickKey);
    AddResult addAccount(const Account& account);
    // Changes profile (all but the nick) and colour; false when no such
    // account or on a database error.
    bool updateProfile(std::u16string_view nickKey, const Profile& profile, Colour colour);
    // Appends a line by the account's nick in the account's current colour;
    // false when no such account or on a database error.
    bool addLine(std::u16string_view nickKey, std::u16string_view text);
    // The latest `count` lines, oldest first. Empty on a database error.
    std::vector<ChatLine> latestLines(int count);

    std::string lastError() const { return db_.lastError(); }

  private:
    std::int64_t keptLines_;
    std::int64_t pruneEvery_;
    Database db_;
    Statement findAccount_;
    Statement addAccount_;
    Statement updateProfile_;
    Statement addLine_;
    Statement pruneLines_;
    Statement latestLines_;
};

}  // namespace pochta::server
