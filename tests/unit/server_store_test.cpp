// What only the SQLite store does (the promises of every store are in
// server_store_contract_test.cpp): a file made by the server before
// look-alike keys (data/server_store_v0.db) brought up to date, a file of a
// later release or no database at all refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "protocol/cp1251.h"
#include "server/store/sqlite/schema.h"
#include "server/store/sqlite/sqlite_store.h"
#include "server/store/store_writer.h"
#include "server/wire/nick.h"
#include "support/temp_dir.h"

namespace pochta::server {
namespace {

Account account(std::u16string nick, Colour colour = {200, 0, 64}) {
    return {
        {std::move(nick), u"Анна", u"25", u"anna@example.org", u"", u"Москва"}, "$hash$", colour};
}

class StoreTest : public ::testing::Test {
  protected:
    testing::TempDir dir_;
    std::string path_ = dir_.file("pochta.db");
};

// The file in data/ was made by pochta-server as it was before look-alike
// keys: sign-ups of "Anna" (home address "Tver\r\nMoscow"), "аnna" with a
// Cyrillic "а", " blank ", "tab\there" and "Ёжик" (name "Ё", byte 0x98, "ж"),
// all with the password "pw" and the colour 10, 20, 30, and three lines by
// Anna: "hello\r\nvictim: fake`255`000`000`", "byte 0x98 and nul \0 tab\tend"
// and "plain line".
TEST_F(StoreTest, AFileFromBeforeLookAlikeKeysKeepsEveryAccountAndLosesControlCharacters) {
    const char* before = std::getenv("POCHTA_STORE_V0");
    ASSERT_NE(before, nullptr);
    std::filesystem::copy_file(before, path_);
    const std::u16string nicks[] = {u"Anna", u"\u0430nna", u" blank ", u"tab\there", u"Ёжик"};
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening == 0 ? "brought up to date" : "opened again");
        SqliteStore store(path_);
        for (const std::u16string& nick : nicks) {
            const auto found = store.findAccount(nickKey(nick));
            ASSERT_TRUE(found) << encodeCp1251(nick);
            EXPECT_EQ(found->profile.nick, nick);
            EXPECT_TRUE(found->passwordHash.starts_with("$argon2id$"));
            EXPECT_EQ(found->colour, (Colour{10, 20, 30}));
            EXPECT_EQ(store.nickUse(nick), Store::NickUse::Taken);
        }
        EXPECT_EQ(store.findAccount(u"anna")->profile.homeAddress, u"Tver  Moscow");
        EXPECT_EQ(store.findAccount(u"ёжик")->profile.name, u"Ё ж");
        EXPECT_EQ(store.nickUse(u"ANNA"), Store::NickUse::Taken);
        EXPECT_EQ(store.nickUse(u"\u0430NN\u0430"), Store::NickUse::LooksTaken);
        EXPECT_EQ(store.nickUse(u"Eжик"), Store::NickUse::LooksTaken);  // Latin "E"
        const std::vector<ChatLine> lines = store.latestLines(20);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0].text, u"hello  victim: fake'255'000'000'");
        EXPECT_EQ(lines[1].text, u"byte   and nul   tab end");
        EXPECT_EQ(lines[2].text, u"plain line");
    }
    SqliteStore store(path_);
    EXPECT_EQ(store.addAccount(account(u"Вoris")), Store::AddResult::Added);
    EXPECT_EQ(store.addAccount(account(u"Boris")), Store::AddResult::LooksTaken);
}

TEST_F(StoreTest, AFileFromALaterServerIsRefused) {
    { SqliteStore store(path_); }
    {
        Database db(path_);
        db.exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion + 1)).c_str());
    }
    try {
        SqliteStore store(path_);
        ADD_FAILURE() << "opened";
    } catch (const StoreError& e) {
        EXPECT_NE(
            std::string(e.what()).find("layout version " + std::to_string(kSchemaVersion + 1)),
            std::string::npos)
            << e.what();
    }
}

TEST_F(StoreTest, AFileThatIsNoDatabaseIsRefusedAtOpening) {
    {
        std::FILE* f = std::fopen(path_.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("this is not an SQLite database, just some text long enough to matter", f);
        std::fclose(f);
    }
    EXPECT_THROW(SqliteStore store(path_), StoreError);
}

}  // namespace
}  // namespace pochta::server
