// Spam in the chat room, over real TCP: ten accounts on five addresses
// (127.1.20.1 to .5) each say lines at their limit, 50 a second in all,
// while a good user (127.2.0.20) says a line every 1.5 s and another user
// (127.2.0.21) polls "SCH" every 5 s as the client does. The room's 20 lines
// would turn over 12 times between two polls; the poller must still see the
// good user's lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/attacks.h"
#include "support/database_rows.h"
#include "support/room_spam.h"
#include "support/server_args.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "support/test_addresses.h"

namespace pochta::server {
namespace {

TEST(ServerTcpAttackRoom, AUserAtAHumanPaceIsSeenByA5SecondPollerBesideTenSpammers) {
    testing::TempDir dir;
    testing::ServerProcess server(testing::polledServerArgs(addresses::kAttackRoom, dir));
    testing::RoomSpam spam;
    spam.spammers = 10;
    spam.spamSources = testing::sourceAddresses(20, 5);
    spam.goodSource = "127.2.0.20";
    spam.readerSource = "127.2.0.21";
    spam.goodLines = 20;
    const testing::RoomSpamSeen seen = testing::runRoomSpam(addresses::kAttackRoom, spam);
    RecordProperty("good_seen", seen.seen);
    RecordProperty("polls", seen.polls);
    EXPECT_EQ(seen.said, 20);
    EXPECT_GE(seen.polls, 6);
    EXPECT_GE(seen.seen, 19) << "the last reply: " << seen.lastReply;
    // The spam turned the room's 20 lines over between every two polls.
    const std::vector<std::string> spamStored = testing::databaseRows(
        dir.file("pochta.db"), "SELECT count(*) FROM lines WHERE nick LIKE 'spam%'");
    ASSERT_EQ(spamStored.size(), 1u);
    RecordProperty("spam_stored", spamStored[0]);
    EXPECT_GT(std::stoi(spamStored[0]), 20 * seen.polls) << spamStored[0];
}

}  // namespace
}  // namespace pochta::server
