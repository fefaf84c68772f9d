// The server's store on a real SQLite file: accounts by case-insensitive
// nick and no look-alike of a taken one, profile updates, chat lines with the
// author's colour at the time of writing, the latest lines oldest first,
// pruning, reopening the file, grouped writes, and a file made by the server
// before look-alike keys (data/server_store_v0.db) brought up to date.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "protocol/cp1251.h"
#include "server/nick.h"
#include "server/store.h"
#include "server/store_writer.h"
#include "support/temp_dir.h"

namespace pochta::server {
namespace {

Account account(std::u16string nick, Colour colour = {200, 0, 64}) {
    return {
        {std::move(nick), u"Анна", u"25", u"anna@example.org", u"", u"Москва"}, "$hash$", colour};
}

// Lines as "nick: text rrr,ggg,bbb|..." for one-line checks.
std::string show(const std::vector<ChatLine>& lines) {
    std::string out;
    for (const ChatLine& l : lines) {
        out += encodeCp1251(l.nick + u": " + l.text) + " " + std::to_string(l.colour.red) + "," +
               std::to_string(l.colour.green) + "," + std::to_string(l.colour.blue) + "|";
    }
    return out;
}

class StoreTest : public ::testing::Test {
  protected:
    testing::TempDir dir_;
    std::string path_ = dir_.file("pochta.db");
};

TEST_F(StoreTest, AccountsAreFoundAndUniqueRegardlessOfLetterCase) {
    Store store(path_);
    EXPECT_EQ(store.addAccount(account(u"Анна")), Store::AddResult::Added);
    for (std::u16string_view other : {u"Анна", u"АННА", u"анна"}) {
        EXPECT_EQ(store.addAccount(account(std::u16string(other))), Store::AddResult::NickTaken)
            << encodeCp1251(other);
        const auto found = store.findAccount(nickKey(other));
        ASSERT_TRUE(found) << encodeCp1251(other);
        EXPECT_EQ(found->profile, account(u"Анна").profile);
        EXPECT_EQ(found->passwordHash, "$hash$");
        EXPECT_EQ(found->colour, (Colour{200, 0, 64}));
    }
    EXPECT_FALSE(store.findAccount(nickKey(u"Анн")));
    EXPECT_EQ(store.addAccount(account(u"Ёжик")), Store::AddResult::Added);
    EXPECT_EQ(store.addAccount(account(u"ёЖИК")), Store::AddResult::NickTaken);
}

TEST_F(StoreTest, ANickThatPassesForATakenOneIsRefused) {
    Store store(path_);
    ASSERT_EQ(store.addAccount(account(u"anna")), Store::AddResult::Added);
    ASSERT_EQ(store.addAccount(account(u"Вера")), Store::AddResult::Added);
    EXPECT_EQ(store.nickUse(u"ANNA"), Store::NickUse::Taken);
    EXPECT_EQ(store.nickUse(u"\u0430nn\u0430"), Store::NickUse::LooksTaken);
    EXPECT_EQ(store.nickUse(u"ВЕРА"), Store::NickUse::Taken);
    EXPECT_EQ(store.nickUse(u"BEPA"), Store::NickUse::LooksTaken);  // all Latin
    EXPECT_EQ(store.nickUse(u"annа2"), Store::NickUse::Free);
    EXPECT_EQ(store.addAccount(account(u"\u0430nna")), Store::AddResult::LooksTaken);
    EXPECT_EQ(store.addAccount(account(u"BEPA")), Store::AddResult::LooksTaken);
    EXPECT_FALSE(store.findAccount(u"\u0430nna"));
    EXPECT_EQ(store.addAccount(account(u"anna2")), Store::AddResult::Added);
}

TEST_F(StoreTest, ProfileUpdateKeepsNickAndHashAndNeedsAnAccount) {
    Store store(path_);
    store.addAccount(account(u"anna"));
    const Profile changed{u"ignored", u"Anna K", u"26", u"", u"http://a.example", u""};
    EXPECT_EQ(store.updateProfile(nickKey(u"ANNA"), changed, {1, 2, 3}),
              Store::UpdateResult::Changed);
    const auto found = store.findAccount(u"anna");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->profile, (Profile{u"anna", u"Anna K", u"26", u"", u"http://a.example", u""}));
    EXPECT_EQ(found->passwordHash, "$hash$");
    EXPECT_EQ(found->colour, (Colour{1, 2, 3}));
    EXPECT_EQ(store.updateProfile(u"anna", changed, {1, 2, 3}), Store::UpdateResult::Unchanged);
    EXPECT_EQ(store.updateProfile(u"boris", changed, {1, 2, 3}), Store::UpdateResult::Failed);
}

TEST_F(StoreTest, LinesCarryTheAuthorsColourAtTheTimeOfWriting) {
    Store store(path_);
    EXPECT_EQ(show(store.latestLines(20)), "");
    store.addAccount(account(u"Anna", {200, 0, 64}));
    EXPECT_TRUE(store.addLine(u"anna", u"hi"));
    store.updateProfile(u"anna", {}, {0, 0, 255});
    EXPECT_TRUE(store.addLine(u"anna", u"привет"));
    EXPECT_FALSE(store.addLine(u"boris", u"no account"));
    EXPECT_EQ(show(store.latestLines(20)),
              "Anna: hi 200,0,64|" + encodeCp1251(u"Anna: привет") + " 0,0,255|");
}

TEST_F(StoreTest, LatestLinesAreTheNewestOldestFirstAndOldOnesArePruned) {
    Store store(path_, /*keptLines=*/30);
    store.addAccount(account(u"a"));
    for (int i = 1; i <= 100; ++i)
        ASSERT_TRUE(store.addLine(u"a", std::u16string(i, u'x')));
    const auto latest = store.latestLines(20);
    ASSERT_EQ(latest.size(), 20u);
    for (std::size_t i = 0; i < latest.size(); ++i)
        EXPECT_EQ(latest[i].text.size(), 81 + i);
    const auto all = store.latestLines(1000);
    EXPECT_GE(all.size(), 30u);
    EXPECT_LE(all.size(), 33u);
    EXPECT_EQ(all.back().text.size(), 100u);
}

TEST_F(StoreTest, EverythingSurvivesReopeningTheFile) {
    {
        Store store(path_);
        store.addAccount(account(u"anna"));
        store.addLine(u"anna", u"a line with \u0098 and ё");
    }
    Store store(path_);
    EXPECT_TRUE(store.findAccount(u"anna"));
    EXPECT_EQ(store.latestLines(20).at(0).text, u"a line with \u0098 and ё");
    EXPECT_EQ(store.addAccount(account(u"Anna")), Store::AddResult::NickTaken);
}

TEST_F(StoreTest, GroupedWritesCommitTogetherAndAFailedOneIsTakenBackAlone) {
    Store store(path_);
    store.addAccount(account(u"anna"));
    const std::vector<std::string> errors = commitTogether(
        store,
        {[](Store& s) { return s.addLine(u"anna", u"one"); },
         [](Store& s) { return s.addLine(u"anna", u"undone") && s.addLine(u"nobody", u"x"); },
         [](Store& s) { return s.addLine(u"anna", u"two"); }});
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0], "");
    EXPECT_NE(errors[1], "");
    EXPECT_EQ(errors[2], "");
    EXPECT_EQ(show(Store(path_).latestLines(20)), "anna: one 200,0,64|anna: two 200,0,64|");
}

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
        Store store(path_);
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
    Store store(path_);
    EXPECT_EQ(store.addAccount(account(u"Вoris")), Store::AddResult::Added);
    EXPECT_EQ(store.addAccount(account(u"Boris")), Store::AddResult::LooksTaken);
}

TEST_F(StoreTest, AFileFromALaterServerIsRefused) {
    { Store store(path_); }
    {
        Database db(path_);
        db.exec("PRAGMA user_version = 3");
    }
    try {
        Store store(path_);
        ADD_FAILURE() << "opened";
    } catch (const StoreError& e) {
        EXPECT_NE(std::string(e.what()).find("layout version 3"), std::string::npos) << e.what();
    }
}

TEST_F(StoreTest, AFileThatIsNoDatabaseIsRefusedAtOpening) {
    {
        std::FILE* f = std::fopen(path_.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("this is not an SQLite database, just some text long enough to matter", f);
        std::fclose(f);
    }
    EXPECT_THROW(Store store(path_), StoreError);
}

}  // namespace
}  // namespace pochta::server
