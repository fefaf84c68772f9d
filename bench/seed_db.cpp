// bench_seed_db: writes the database the benchmark runs start pochta-server
// on, through the server's own store.
//
//   bench_seed_db FILE ACCOUNTS LINES LINE_CHARS
//
// Accounts "bench0" .. "bench<ACCOUNTS-1>", all with the password "pass"
// hashed at libsodium's minimum cost (interactive-cost hashing would make
// logging in thousands of sessions a benchmark of argon2id instead of the
// server), then LINES chat lines by them, each shown as exactly LINE_CHARS
// characters ("nick: text`RRR`GGG`BBB`"). Everything goes in one
// transaction, so tens of thousands of accounts take a second, not a disk
// sync each.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "server/room/password_hasher.h"
#include "server/store/sqlite/sqlite_store.h"
#include "server/store/store_writer.h"
#include "server/wire/nick.h"

using namespace pochta::server;

namespace {

std::u16string widen(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// Text that makes "nick: text" plus the 13-character colour suffix exactly
// `chars` long, Cyrillic and Latin mixed.
std::u16string lineText(const std::u16string& nick, std::size_t chars, std::size_t index) {
    static const std::u16string words[] = {u"привет ", u"hello ", u"как дела ", u"чат ", u"world "};
    const std::size_t length = chars > nick.size() + 2 + 13 ? chars - nick.size() - 2 - 13 : 1;
    std::u16string text;
    for (std::size_t w = index; text.size() < length; ++w)
        text += words[w % std::size(words)];
    text.resize(length);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_seed_db FILE ACCOUNTS LINES LINE_CHARS\n");
        return 2;
    }
    const long accounts = std::atol(argv[2]);
    const long lines = std::atol(argv[3]);
    const std::size_t lineChars = static_cast<std::size_t>(std::atol(argv[4]));
    try {
        SqliteStore store(argv[1]);
        const PasswordHasher hasher(PasswordHasher::Cost::Minimal);
        const std::string hash = hasher.hash("pass");
        std::vector<WriteOp> ops;
        for (long i = 0; i < accounts; ++i) {
            ops.push_back([i, &hash](Store& s) {
                const std::u16string nick = widen("bench" + std::to_string(i));
                Account account{{nick, u"Bench", u"30", u"bench@example.org", u"", u""},
                                hash,
                                {static_cast<std::uint8_t>(i * 37), 128, 200}};
                return s.addAccount(account) == Store::AddResult::Added;
            });
        }
        for (long i = 0; i < lines; ++i) {
            ops.push_back([i, accounts, lineChars](Store& s) {
                const std::u16string nick = widen("bench" + std::to_string(i % accounts));
                return s.addLine(nickKey(nick), lineText(nick, lineChars, std::size_t(i)));
            });
        }
        const std::vector<std::string> errors = commitTogether(store, ops);
        for (std::size_t i = 0; i < errors.size(); ++i) {
            if (!errors[i].empty()) {
                std::fprintf(stderr, "bench_seed_db: %s %zu: %s\n",
                             i < std::size_t(accounts) ? "account" : "line", i, errors[i].c_str());
                return 1;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_seed_db: %s\n", e.what());
        return 1;
    }
    return 0;
}
