// The server's store on a real SQLite file: accounts by case-insensitive
// nick, profile updates, chat lines with the author's colour at the time of
// writing, the latest lines oldest first, pruning, and reopening the file.
#include <gtest/gtest.h>

#include <string>

#include "protocol/cp1251.h"
#include "server/nick.h"
#include "server/store.h"
#include "server_temp_dir.h"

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

TEST_F(StoreTest, ProfileUpdateKeepsNickAndHashAndNeedsAnAccount) {
    Store store(path_);
    store.addAccount(account(u"anna"));
    const Profile changed{u"ignored", u"Anna K", u"26", u"", u"http://a.example", u""};
    EXPECT_TRUE(store.updateProfile(nickKey(u"ANNA"), changed, {1, 2, 3}));
    const auto found = store.findAccount(u"anna");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->profile, (Profile{u"anna", u"Anna K", u"26", u"", u"http://a.example", u""}));
    EXPECT_EQ(found->passwordHash, "$hash$");
    EXPECT_EQ(found->colour, (Colour{1, 2, 3}));
    EXPECT_FALSE(store.updateProfile(u"boris", changed, {1, 2, 3}));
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
