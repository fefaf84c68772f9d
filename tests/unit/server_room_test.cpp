// The room without sockets: "AUS" lists each account once at the place of
// its earliest session, a join beyond the account's bound takes its oldest
// sessions off, and through any mix of joins and leaves (holes, packing) the
// room agrees with a plain list and every member knows its place.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "protocol/cp1251.h"
#include "server/room/room.h"

namespace pochta::server {
namespace {

std::unique_ptr<Client> session(std::uint64_t id, std::u16string nick) {
    auto c = std::make_unique<Client>();
    c->id = id;
    c->chat = true;
    c->nickKey = nick;
    c->nick = std::move(nick);
    return c;
}

TEST(Room, ListsEachAccountOnceAtItsEarliestSessionAndBoundsItsSessions) {
    Room room(2);
    auto anna1 = session(1, u"anna"), boris = session(2, u"boris"), anna2 = session(3, u"anna"),
         anna3 = session(4, u"anna"), vera = session(5, u"вера");
    EXPECT_TRUE(room.join(*anna1).empty());
    EXPECT_TRUE(room.join(*boris).empty());
    EXPECT_TRUE(room.join(*anna2).empty());
    EXPECT_EQ(room.activeUsersBytes(), "AUSanna~boris~");
    EXPECT_EQ(room.join(*anna3), std::vector<std::uint64_t>{1}) << "the oldest of three goes";
    EXPECT_EQ(anna1->member, Client::kNoMember);
    EXPECT_FALSE(room.leave(*anna1)) << "already off the room";
    EXPECT_EQ(room.activeUsersBytes(), "AUSboris~anna~") << "anna now at her earliest left";
    room.join(*vera);
    EXPECT_EQ(room.activeUsersBytes(), "AUSboris~anna~" + encodeCp1251(u"вера") + "~");
    EXPECT_TRUE(room.leave(*anna2));
    EXPECT_EQ(room.activeUsersBytes(), "AUSboris~anna~" + encodeCp1251(u"вера") + "~");
    EXPECT_EQ(room.find(4), anna3.get());
    EXPECT_EQ(room.find(3), nullptr);
    EXPECT_EQ(room.size(), 3u);
}

// Random joins and leaves against a model: the sessions in join order with
// the bound applied.
TEST(Room, AgreesWithAPlainListThroughHolesAndPacking) {
    constexpr std::size_t kBound = 2;
    const std::u16string nicks[] = {u"a", u"b", u"c", u"d", u"e"};
    std::mt19937 random(7);
    Room room(kBound);
    std::deque<std::unique_ptr<Client>> all;
    std::vector<Client*> model;  // members in join order
    std::uint64_t nextId = 1;
    for (int step = 0; step < 3000; ++step) {
        if (model.empty() || random() % 3 != 0) {
            all.push_back(session(nextId++, nicks[random() % 5]));
            Client& c = *all.back();
            std::vector<std::uint64_t> expectedOut;
            std::size_t same = 1;
            for (Client* m : model)
                same += m->nickKey == c.nickKey;
            model.push_back(&c);
            for (auto it = model.begin(); same > kBound;) {
                if ((*it)->nickKey == c.nickKey) {
                    expectedOut.push_back((*it)->id);
                    it = model.erase(it);
                    --same;
                } else {
                    ++it;
                }
            }
            ASSERT_EQ(room.join(c), expectedOut) << "step " << step;
        } else {
            const std::size_t at = random() % model.size();
            ASSERT_TRUE(room.leave(*model[at])) << "step " << step;
            model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
        }
        std::string expected = "AUS";
        std::vector<std::u16string> listed;
        for (Client* m : model) {
            if (std::find(listed.begin(), listed.end(), m->nickKey) == listed.end()) {
                listed.push_back(m->nickKey);
                expected += encodeCp1251(m->nick) + "~";
            }
        }
        ASSERT_EQ(room.activeUsersBytes(), expected) << "step " << step;
        ASSERT_EQ(room.size(), model.size());
        for (Client* m : model)
            ASSERT_EQ(room.find(m->id), m) << "step " << step;
    }
}

}  // namespace
}  // namespace pochta::server
