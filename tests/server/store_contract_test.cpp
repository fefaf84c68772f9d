// The promises of every store (store.h), one suite run on SQLite and on
// PostgreSQL (a private cluster, a database per test):
// accounts by case-insensitive nick and no look-alike of a taken one, profile
// updates, chat lines with the author's colour at the time of writing, the
// latest lines oldest first, pruning, reopening, grouped writes, what another
// connection sees, and text beyond the Basic Multilingual Plane. Then what
// only a database server does: while it is down a lookup fails (it does not
// find "no account") and the store comes back by itself once it is up.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "protocol/cp1251.h"
#include "server/store/postgres/postgres_store.h"
#include "server/store/sqlite/sqlite_store.h"
#include "server/store/store_writer.h"
#include "server/wire/nick.h"
#include "support/postgres_fixture.h"
#include "support/temp_dir.h"
#include "support/test_addresses.h"

namespace pochta::server {
namespace {

using testing::PostgresFixture;

constexpr const char* kPostgresAddress = addresses::kStoreContractPostgres;

// One cluster for the whole binary, started by the first test that needs it.
PostgresFixture& cluster() {
    static PostgresFixture pg(kPostgresAddress);
    return pg;
}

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

enum class Kind { Sqlite, Postgres };

class StoreContract : public ::testing::TestWithParam<Kind> {
  protected:
    void SetUp() override {
        where_ = GetParam() == Kind::Sqlite ? dir_.file("pochta.db") : cluster().newDatabase();
    }

    // A connection to the test's database.
    std::unique_ptr<Store> open(std::int64_t keptLines = kKeptLines) const {
        if (GetParam() == Kind::Sqlite)
            return std::make_unique<SqliteStore>(where_, keptLines);
        return std::make_unique<PostgresStore>(where_, keptLines);
    }

    testing::TempDir dir_;
    std::string where_;
};

TEST_P(StoreContract, AccountsAreFoundAndUniqueRegardlessOfLetterCase) {
    const auto store = open();
    EXPECT_EQ(store->addAccount(account(u"Анна")), Store::AddResult::Added);
    for (std::u16string_view other : {u"Анна", u"АННА", u"анна"}) {
        EXPECT_EQ(store->addAccount(account(std::u16string(other))), Store::AddResult::NickTaken)
            << encodeCp1251(other);
        const auto found = store->findAccount(nickKey(other));
        ASSERT_TRUE(found) << encodeCp1251(other);
        EXPECT_EQ(found->profile, account(u"Анна").profile);
        EXPECT_EQ(found->passwordHash, "$hash$");
        EXPECT_EQ(found->colour, (Colour{200, 0, 64}));
    }
    EXPECT_FALSE(store->findAccount(nickKey(u"Анн")));
    EXPECT_EQ(store->addAccount(account(u"Ёжик")), Store::AddResult::Added);
    EXPECT_EQ(store->addAccount(account(u"ёЖИК")), Store::AddResult::NickTaken);
}

TEST_P(StoreContract, ANickThatPassesForATakenOneIsRefused) {
    const auto store = open();
    ASSERT_EQ(store->addAccount(account(u"anna")), Store::AddResult::Added);
    ASSERT_EQ(store->addAccount(account(u"Вера")), Store::AddResult::Added);
    EXPECT_EQ(store->nickUse(u"ANNA"), Store::NickUse::Taken);
    EXPECT_EQ(store->nickUse(u"\u0430nn\u0430"), Store::NickUse::LooksTaken);
    EXPECT_EQ(store->nickUse(u"ВЕРА"), Store::NickUse::Taken);
    EXPECT_EQ(store->nickUse(u"BEPA"), Store::NickUse::LooksTaken);  // all Latin
    EXPECT_EQ(store->nickUse(u"annа2"), Store::NickUse::Free);
    EXPECT_EQ(store->addAccount(account(u"\u0430nna")), Store::AddResult::LooksTaken);
    EXPECT_EQ(store->addAccount(account(u"BEPA")), Store::AddResult::LooksTaken);
    EXPECT_FALSE(store->findAccount(u"\u0430nna"));
    EXPECT_EQ(store->addAccount(account(u"anna2")), Store::AddResult::Added);
}

TEST_P(StoreContract, ProfileUpdateKeepsNickAndHashAndNeedsAnAccount) {
    const auto store = open();
    store->addAccount(account(u"anna"));
    const Profile changed{u"ignored", u"Anna K", u"26", u"", u"http://a.example", u""};
    EXPECT_EQ(store->updateProfile(nickKey(u"ANNA"), changed, {1, 2, 3}),
              Store::UpdateResult::Changed);
    const auto found = store->findAccount(u"anna");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->profile, (Profile{u"anna", u"Anna K", u"26", u"", u"http://a.example", u""}));
    EXPECT_EQ(found->passwordHash, "$hash$");
    EXPECT_EQ(found->colour, (Colour{1, 2, 3}));
    EXPECT_EQ(store->updateProfile(u"anna", changed, {1, 2, 3}), Store::UpdateResult::Unchanged);
    EXPECT_EQ(store->updateProfile(u"boris", changed, {1, 2, 3}), Store::UpdateResult::Failed);
}

TEST_P(StoreContract, LinesCarryTheAuthorsColourAtTheTimeOfWritingAndTheirIds) {
    const auto store = open();
    EXPECT_EQ(show(store->latestLines(20)), "");
    store->addAccount(account(u"Anna", {200, 0, 64}));
    const std::int64_t hi = store->addLine(u"anna", u"hi");
    EXPECT_GT(hi, 0);
    store->updateProfile(u"anna", {}, {0, 0, 255});
    const std::int64_t privet = store->addLine(u"anna", u"привет");
    EXPECT_GT(privet, hi);
    EXPECT_EQ(store->addLine(u"boris", u"no account"), 0);
    const LinesRead lines = store->latestLines(20);
    EXPECT_EQ(show(lines), "Anna: hi 200,0,64|" + encodeCp1251(u"Anna: привет") + " 0,0,255|");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].id, hi);
    EXPECT_EQ(lines[1].id, privet);
}

TEST_P(StoreContract, LatestLinesAreTheNewestOldestFirstAndOldOnesArePruned) {
    const auto store = open(/*keptLines=*/30);
    store->addAccount(account(u"a"));
    for (int i = 1; i <= 100; ++i)
        ASSERT_TRUE(store->addLine(u"a", std::u16string(i, u'x')));
    const auto latest = store->latestLines(20);
    ASSERT_EQ(latest.size(), 20u);
    for (std::size_t i = 0; i < latest.size(); ++i)
        EXPECT_EQ(latest[i].text.size(), 81 + i);
    const auto all = store->latestLines(1000);
    EXPECT_GE(all.size(), 30u);
    EXPECT_LE(all.size(), 33u);
    EXPECT_EQ(all.back().text.size(), 100u);
}

TEST_P(StoreContract, EverythingSurvivesReopeningTheFile) {
    {
        const auto store = open();
        store->addAccount(account(u"anna"));
        store->addLine(u"anna", u"a line with \u0098 and ё");
    }
    const auto store = open();
    EXPECT_TRUE(store->findAccount(u"anna"));
    EXPECT_EQ(store->latestLines(20).at(0).text, u"a line with \u0098 and ё");
    EXPECT_EQ(store->addAccount(account(u"Anna")), Store::AddResult::NickTaken);
}

TEST_P(StoreContract, GroupedWritesCommitTogetherAndAFailedOneIsTakenBackAlone) {
    const auto store = open();
    store->addAccount(account(u"anna"));
    const std::vector<std::string> errors = commitTogether(
        *store,
        {[](Store& s) { return s.addLine(u"anna", u"one"); },
         [](Store& s) { return s.addLine(u"anna", u"undone") && s.addLine(u"nobody", u"x"); },
         [](Store& s) { return s.addLine(u"anna", u"two"); }});
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0], "");
    EXPECT_NE(errors[1], "");
    EXPECT_EQ(errors[2], "");
    EXPECT_EQ(show(open()->latestLines(20)), "anna: one 200,0,64|anna: two 200,0,64|");
}

TEST_P(StoreContract, AnotherConnectionSeesWritesOnlyOnceCommitted) {
    const auto writer = open();
    const auto reader = open();
    ASSERT_TRUE(writer->beginWrites());
    ASSERT_TRUE(writer->markWrite());
    ASSERT_EQ(writer->addAccount(account(u"anna")), Store::AddResult::Added);
    writer->keepWrite();
    EXPECT_FALSE(reader->findAccount(u"anna"));
    EXPECT_FALSE(reader->findAccount(u"anna").failed());
    ASSERT_TRUE(writer->commitWrites());
    EXPECT_TRUE(reader->findAccount(u"anna"));
    EXPECT_GT(writer->changes(), 0);
}

TEST_P(StoreContract, TextOutsideTheBasicPlaneComesBackAsItWent) {
    const auto store = open();
    ASSERT_EQ(store->addAccount(account(u"Ёлка")), Store::AddResult::Added);
    const std::u16string text = u"ёлка \U0001F384 and \u00A0 and ~";
    ASSERT_TRUE(store->addLine(nickKey(u"Ёлка"), text));
    EXPECT_EQ(open()->latestLines(1).at(0).text, text);
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreContract, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const ::testing::TestParamInfo<Kind>& kind) {
                             return kind.param == Kind::Sqlite ? "Sqlite" : "Postgres";
                         });

// The database stopped under an open store: every call fails (a lookup says
// it could not look, never "no account"); once the database is back, the
// store connects again by itself within its back-off.
TEST(PostgresStore, FailsWhileTheDatabaseIsDownAndComesBackByItself) {
    PostgresFixture& pg = cluster();
    PostgresStore store(pg.newDatabase());
    ASSERT_EQ(store.addAccount(account(u"anna")), Store::AddResult::Added);
    ASSERT_TRUE(pg.stop());
    const AccountLookup lost = store.findAccount(u"anna");
    EXPECT_FALSE(lost);
    EXPECT_TRUE(lost.failed());
    EXPECT_FALSE(store.addLine(u"anna", u"lost"));
    EXPECT_EQ(store.addAccount(account(u"boris")), Store::AddResult::Failed);
    EXPECT_NE(store.lastError(), "");
    pg.start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    AccountLookup back = store.findAccount(u"anna");
    while (!back && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the back-off runs on
        back = store.findAccount(u"anna");
    }
    ASSERT_TRUE(back) << store.lastError();
    EXPECT_TRUE(store.addLine(u"anna", u"back"));
    EXPECT_EQ(show(store.latestLines(20)), encodeCp1251(u"anna: back") + " 200,0,64|");
}

// Stores that had nothing to do while the database restarted still hold
// connections that look open; the first call on each finds its connection
// closed, connects again and is answered, instead of failing once: a read,
// and a write outside a transaction (nothing of it had reached the
// database, so it is safe to send on the new connection).
TEST(PostgresStore, ItsFirstCallsAfterARestartAreAnswered) {
    PostgresFixture& pg = cluster();
    const std::string db = pg.newDatabase();
    PostgresStore reads(db);
    PostgresStore writes(db);
    ASSERT_EQ(writes.addAccount(account(u"anna")), Store::AddResult::Added);
    ASSERT_TRUE(pg.stop());
    pg.start();
    const AccountLookup back = reads.findAccount(u"anna");
    EXPECT_TRUE(back) << reads.lastError();
    EXPECT_FALSE(back.failed());
    EXPECT_TRUE(writes.addLine(u"anna", u"after")) << writes.lastError();
    EXPECT_EQ(show(reads.latestLines(20)), encodeCp1251(u"anna: after") + " 200,0,64|");
}

}  // namespace
}  // namespace pochta::server
