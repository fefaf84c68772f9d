// What several servers on one PostgreSQL database share (a private cluster,
// a database per test): a login ticket issued by one server
// is redeemed at any server, once, and only from its address; an address's
// sign-ups are bounded over all servers; the chat
// sessions of every server are listed once per account in join order; the
// sessions of a server that stops leave at once, and those of one that died
// (no more renewals) leave within its lease; a server the others took for
// dead (away from the database past its lease) enters again with its
// sessions.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "protocol/cp1251.h"
#include "server/store/postgres/postgres_shared_room.h"
#include "server/store/postgres/postgres_store.h"
#include "support/postgres_fixture.h"
#include "support/server_process.h"
#include "support/test_addresses.h"

namespace pochta::server {
namespace {

using namespace std::chrono_literals;

testing::PostgresFixture& cluster() {
    static testing::PostgresFixture pg(addresses::kSharedRoomPostgres);
    return pg;
}

// The nicks of activeNicks(), joined by "~"; "failed" when the read failed.
std::string listed(SharedRoom& room) {
    const std::optional<std::vector<std::u16string>> nicks = room.activeNicks();
    if (!nicks)
        return "failed";
    std::string out;
    for (const std::u16string& nick : *nicks)
        out += encodeCp1251(nick) + "~";
    return out;
}

class SharedRoomTest : public ::testing::Test {
  protected:
    // A server's part of the room, with short leases; what it would post to
    // its loop runs at once on the room's thread.
    std::unique_ptr<PostgresSharedRoom> enter(const std::string& name) {
        return std::make_unique<PostgresSharedRoom>(
            db_, name, [](std::function<void()> f) { f(); }, [](std::string) {},
            PostgresSharedRoom::Leases{1000ms, 200ms});
    }

    // Joins and waits until the join is written.
    void join(SharedRoom& room, std::uint64_t session, std::u16string nick) {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        const std::u16string key = nick == u"Anna" ? u"anna" : nick;
        room.joined(session, nick, key, [&] {
            std::lock_guard lock(m);
            done = true;
            cv.notify_one();
        });
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, testing::kBound, [&] { return done; }));
    }

    // Reads until the list is `expected` or the bound passes.
    static std::string eventually(SharedRoom& room, const std::string& expected) {
        const auto deadline = std::chrono::steady_clock::now() + testing::kBound;
        std::string now = listed(room);
        while (now != expected && std::chrono::steady_clock::now() < deadline)
            now = listed(room);
        return now;
    }

    std::string db_ = cluster().newDatabase();
};

TEST_F(SharedRoomTest, ATicketIsRedeemedAtAnyServerOnceAndOnlyFromItsAddress) {
    auto one = enter("one");
    auto other = enter("other");
    ASSERT_TRUE(one->issueTicket(u"anna", "10.0.0.1"));
    EXPECT_EQ(other->redeemTicket(u"anna", "10.0.0.2"), SharedRoom::Redeemed::No);
    EXPECT_EQ(other->redeemTicket(u"boris", "10.0.0.1"), SharedRoom::Redeemed::No);
    EXPECT_EQ(other->redeemTicket(u"anna", "10.0.0.1"), SharedRoom::Redeemed::Yes);
    EXPECT_EQ(one->redeemTicket(u"anna", "10.0.0.1"), SharedRoom::Redeemed::No);

    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(one->issueTicket(u"anna", "10.0.0.1"));
    int redeemed = 0;
    while (other->redeemTicket(u"anna", "10.0.0.1") == SharedRoom::Redeemed::Yes)
        ++redeemed;
    EXPECT_EQ(redeemed, 8) << "the newest eight are kept";
}

TEST_F(SharedRoomTest, AnAddressesSignUpsAreBoundedOverAllServers) {
    auto one = enter("one");
    auto other = enter("other");
    EXPECT_EQ(one->takeSignUp("10.0.0.1", 3), true);
    EXPECT_EQ(other->takeSignUp("10.0.0.1", 3), true);
    EXPECT_EQ(one->takeSignUp("10.0.0.1", 3), true);
    EXPECT_EQ(other->takeSignUp("10.0.0.1", 3), false);
    EXPECT_EQ(one->takeSignUp("10.0.0.1", 3), false);
    EXPECT_EQ(other->takeSignUp("10.0.0.2", 3), true) << "another address";
}

TEST_F(SharedRoomTest, SessionsOfEveryServerAreListedAndADeadServersLeaveWithinItsLease) {
    auto one = enter("one");
    auto other = enter("other");
    auto third = enter("third");
    join(*one, 1, u"anna");
    join(*other, 1, u"boris");
    join(*other, 2, u"Anna");  // a second session of anna's account
    join(*third, 7, u"vera");
    EXPECT_EQ(listed(*third), "anna~boris~vera~") << "each account once, in join order";

    one->left(1);
    EXPECT_EQ(eventually(*third, "boris~Anna~vera~"), "boris~Anna~vera~")
        << "anna's other session now lists her";
    third->stop();
    EXPECT_EQ(listed(*other), "boris~Anna~") << "a server that stops takes its sessions along";

    other->stop(false);  // as if it died: its lease is no longer renewed
    EXPECT_EQ(eventually(*one, ""), "") << "gone once its lease ran out";
}

TEST_F(SharedRoomTest, AServerTakenForDeadEntersAgainWithItsSessions) {
    auto one = enter("one");
    auto other = enter("other");
    join(*other, 3, u"boris");
    PostgresStore db(db_);
    ASSERT_TRUE(
        db.run("DELETE FROM instances WHERE id = $1", {std::to_string(other->instanceId())}).ok());
    EXPECT_EQ(listed(*one), "");
    EXPECT_EQ(eventually(*one, "boris~"), "boris~") << "back at its next renewal";
}

}  // namespace
}  // namespace pochta::server
