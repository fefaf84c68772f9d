// pochta-server pushes the room's changes to its chat sessions, over real
// TCP: a line said by one session arrives unasked at every chat session, a
// burst of lines makes a few pushes whose last holds all of them, a join
// pushes the room's users; a session that reads nothing does not get a pile
// of pushes queued for it (a newer push takes the place of an unsent one);
// --no-push sends nothing unasked; the budget holds what pushes send, down
// to none where one push would cost more than a second's worth. No test
// here sends a poll: whatever arrives was pushed.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/occurrences.h"
#include "support/server_args.h"
#include "support/server_process.h"
#include "support/tcp_client.h"
#include "support/temp_dir.h"
#include "support/test_addresses.h"

namespace pochta::server {
namespace {

using testing::occurrences;
using testing::ServerProcess;
using testing::TcpClient;

// What arrives on `link` until `text` is in it (or the bound passes).
std::string until(TcpClient& link, const std::string& text) {
    return link.receiveUntilDone(
        [&](const std::string& got) { return got.find(text) != std::string::npos; });
}

class ServerTcpPush : public ::testing::Test {
  protected:
    void start(const std::string& address, std::vector<std::string> extra = {}) {
        address_ = address;
        // Lines as fast as a test says them.
        extra.insert(extra.end(), {"--lines-per-second", "1000", "--lines-per-second-per-address",
                                   "1000", "--chat-sessions-per-account", "8"});
        server_ = std::make_unique<ServerProcess>(testing::serverArgs(address, dir_, extra));
    }

    // A chat session of a new nick, once its own join has been pushed to it.
    TcpClient join(const std::string& nick) {
        EXPECT_TRUE(testing::signUp(address_, nick)) << nick;
        testing::ChatLink chat = testing::openChat(address_, nick);
        EXPECT_EQ(chat.loginReply, "LOGTrue~1~1~1~") << nick;
        return std::move(chat.link);
    }

    testing::TempDir dir_;
    std::string address_;
    std::unique_ptr<ServerProcess> server_;
};

TEST_F(ServerTcpPush, LinesAndJoinsArriveUnaskedAndABurstMakesAFewPushes) {
    start(addresses::kTcpPush);
    TcpClient anna = join("anna");
    EXPECT_NE(until(anna, "AUSanna~").find("AUSanna~"), std::string::npos) << "her own join";
    TcpClient boris = join("boris");
    EXPECT_NE(until(anna, "boris~").find("AUSanna~boris~"), std::string::npos)
        << "a join reaches the others";

    anna.send("RCHanna~first~");
    for (TcpClient* link : {&anna, &boris})
        EXPECT_NE(until(*link, "anna: first`").find("SCH"), std::string::npos);

    std::string said;
    for (int i = 10; i < 60; ++i)
        said += "RCHanna~line " + std::to_string(i) + "~";
    anna.send(said);
    std::string got = until(boris, "anna: line 59`");
    got += boris.receive(1 << 20, std::chrono::milliseconds(300));  // any push still under way
    const std::size_t pushes = occurrences(got, "SCH");
    EXPECT_GE(pushes, 1u);
    // The session takes each line once the one before is committed, so the
    // lines come over a few hundred milliseconds: a push at most every 35 ms
    // (5 ms of coalescing, the 30 ms gap), not one a line.
    EXPECT_LE(pushes, 25u) << "50 lines coalesced into fewer pushes:\n" << got;
    const std::string last = got.substr(got.rfind("SCH"));
    EXPECT_NE(last.find("anna: line 40`"), std::string::npos) << last;
    EXPECT_NE(last.find("anna: line 59`"), std::string::npos) << last;
}

// A session that reads nothing: the pushes its socket cannot take wait in
// its queue, where each takes the place of the one before. Long lines make
// each push about 10 KB, so a few fill the kernel's buffers; without the
// rule every push would wait in the queue.
TEST_F(ServerTcpPush, ASessionThatReadsNothingHoldsNoPileOfPushes) {
    start(addresses::kTcpPushStalled, {"--send-buffer-bytes", "4096"});
    TcpClient anna = join("anna");
    TcpClient dora = join("dora");  // reads only at the end
    const std::string text(490, 'x');
    for (int i = 100; i < 300; ++i) {
        anna.send("RCHanna~" + std::to_string(i) + text + "~");
        // Paced past the reply gap, so that each line is a push of its own.
        until(anna, "anna: " + std::to_string(i) + "x");
    }
    const std::string got = until(dora, "anna: 299x");
    EXPECT_NE(got.find("anna: 299x"), std::string::npos) << "the newest push arrives";
    EXPECT_LT(occurrences(got, "SCH"), 60u)
        << "of 200 pushes, only what the buffers held and the last";
}

TEST_F(ServerTcpPush, WithoutPushesNothingArrivesUnasked) {
    start(addresses::kTcpPushOff, {"--no-push"});
    TcpClient anna = join("anna");
    TcpClient boris = join("boris");
    anna.send("RCHanna~hello~");
    EXPECT_EQ(boris.receive(1, std::chrono::seconds(1)), "");
    EXPECT_EQ(anna.receive(1, std::chrono::milliseconds(200)), "");
    boris.send("SCH~");
    EXPECT_NE(until(boris, "anna: hello`").find("SCHanna: hello`"), std::string::npos)
        << "the poll answers as ever";
}

// A budget of 2000 bytes a second, two sessions and a room that grows to
// 20 short lines (pushes of up to about 900 bytes in all): over a line every
// 50 ms, the pushes go spaced out, within the budget plus one second's worth.
TEST_F(ServerTcpPush, TheBudgetSpacesPushesOut) {
    constexpr std::size_t kBudget = 2000;
    start(addresses::kTcpPushBudget, {"--push-bytes-per-second", std::to_string(kBudget)});
    TcpClient anna = join("anna");
    TcpClient boris = join("boris");
    until(anna, "boris~");  // the pushes of the joins are over
    const auto begin = std::chrono::steady_clock::now();
    std::string got;
    for (int i = 0; i < 60; ++i) {
        anna.send("RCHanna~" + std::to_string(i % 10) + "~");
        got += boris.receive(1 << 16, std::chrono::milliseconds(50));
    }
    got += boris.receive(1 << 16, std::chrono::milliseconds(300));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_GE(occurrences(got, "SCH"), 2u) << "the budget affords some";
    EXPECT_LT(occurrences(got, "SCH"), 30u) << "but not one a line";
    // Both sessions get each push: twice what boris got.
    EXPECT_LE(2.0 * static_cast<double>(got.size()), static_cast<double>(kBudget) * (seconds + 1))
        << got;
}

TEST_F(ServerTcpPush, APushCostingMoreThanASecondsBudgetIsLeftToThePolls) {
    start(addresses::kTcpPushNone, {"--push-bytes-per-second", "50"});
    TcpClient anna = join("anna");
    TcpClient boris = join("boris");
    anna.send("RCHanna~hello~");
    EXPECT_TRUE(server_->waitForLog("push of SCH left to the polls"));
    EXPECT_EQ(occurrences(boris.receive(1 << 16, std::chrono::milliseconds(500)), "SCH"), 0u);
    boris.send("SCH~");
    EXPECT_NE(until(boris, "anna: hello`").find("SCHanna: hello`"), std::string::npos);
}

// A room whose pushes the budget leaves to the polls is not made to build
// its users' reply at every join: "AUS" fetches stay spaced a second apart,
// as the pushes themselves are (the server says how many it made at stop).
TEST_F(ServerTcpPush, JoinsInARoomOverTheBudgetFetchTheUsersAtMostOnceASecond) {
    start(addresses::kTcpPushSpaced,
          {"--push-bytes-per-second", "50", "--sign-ups-per-address", "100",
           "--sign-ups-per-minute", "100", "--sign-up-burst", "100"});
    const auto begin = std::chrono::steady_clock::now();
    std::vector<TcpClient> links;
    for (int i = 0; i < 30; ++i)
        links.push_back(join("user" + std::to_string(i)));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_TRUE(server_->waitForLog("push of AUS left to the polls"));
    ASSERT_EQ(server_->terminate(), 0);
    const std::string log = server_->log();
    const std::string marker = " left to the polls, ";
    const auto at = log.find(marker, log.find("pushes since the start"));
    ASSERT_NE(at, std::string::npos) << log;
    const unsigned long fetches = std::stoul(log.substr(at + marker.size()));
    // One a second of the joins, the first, and one for a line of the sign-ups.
    EXPECT_LE(static_cast<double>(fetches), seconds + 3) << "over " << seconds << " s";
}

}  // namespace
}  // namespace pochta::server
