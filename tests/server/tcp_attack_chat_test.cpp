// Attacks on the chat, over real TCP (a server per case), with attackers on
// 127.1.x.y (and 127.20-21.x.1) and users on 127.2.0.y: "LUS" tried again and
// again for another's nick, also while reconnecting as fast as it can and
// from 500 networks at once (the log stays small), a third chat link of one
// account, polls pipelined far beyond one a second, chat links that never
// read their replies, and sign-ups from many addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "protocol/cp1251.h"
#include "server/wire/messages.h"
#include "support/attacks.h"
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

class ServerTcpAttackChat : public ::testing::Test {
  protected:
    void start(const std::string& address, std::vector<std::string> extra = {}) {
        address_ = address;
        server_ = std::make_unique<ServerProcess>(testing::polledServerArgs(address, dir_, extra));
    }

    // Logs `nick` in from `source` and opens a chat link from there.
    TcpClient chatFrom(const std::string& source, const std::string& nick) {
        {
            TcpClient login(address_, source);
            login.send("LOG" + nick + "~pw~");
            EXPECT_EQ(testing::receiveLoginReply(login), "LOGTrue~1~1~1~") << nick;
        }
        TcpClient chat(address_, source);
        chat.send("LUS" + nick + "~");
        return chat;
    }

    testing::TempDir dir_;
    std::string address_;
    std::unique_ptr<ServerProcess> server_;
};

TEST_F(ServerTcpAttackChat, RefusedLusClosesItsLinkAndTooManyKeepOnlyThatNickOutWithoutALogin) {
    start(addresses::kChatRefusedLus);
    ASSERT_TRUE(testing::signUp(address_, "anna"));
    ASSERT_TRUE(testing::signUp(address_, "boris"));
    const std::string shared = "127.1.6.1";  // one address for an attacker, anna and boris (NAT)
    for (int i = 0; i < 10; ++i) {
        TcpClient attempt(address_, shared);
        attempt.send("LUSanna~SCH~");
        EXPECT_TRUE(attempt.closedByServer()) << i;
    }
    TcpClient attempt(address_, shared);
    attempt.send("LUSanna~");
    EXPECT_TRUE(attempt.closedByServer());
    EXPECT_TRUE(server_->waitForLog(
        "chat refused (too many refused for this nick from this address) anna"));
    // Anna's own login from there still gets her into the chat, and boris,
    // behind the same address, is not held back either.
    for (const char* nick : {"anna", "boris"}) {
        TcpClient chat = chatFrom(shared, nick);
        chat.send("AUS~");
        EXPECT_NE(chat.receiveUntil(std::string(nick) + "~").find(nick), std::string::npos) << nick;
    }
}

TEST_F(ServerTcpAttackChat, ReconnectingWithRefusedLusAsFastAsItCanLeavesTheLogSmall) {
    start(addresses::kChatReconnecting);
    const std::string attacker = "127.1.7.1";
    std::atomic<bool> stop{false};
    std::atomic<int> tries{0};
    std::vector<std::thread> links;
    for (int i = 0; i < 4; ++i) {
        links.emplace_back([&] {
            while (!stop) {
                TcpClient link(address_, attacker);
                link.send("LUSanna~");
                link.closedByServer(std::chrono::milliseconds(1000));
                ++tries;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    stop = true;
    for (std::thread& t : links)
        t.join();
    ASSERT_TRUE(testing::signUp(address_, "anna"));  // the server still answers
    const std::string log = server_->log();
    RecordProperty("tries", tries.load());
    RecordProperty("log_bytes", static_cast<int>(log.size()));
    EXPECT_GT(tries, 100) << "each try logs two lines or more";
    // At most 60 lines about the address in 10 s (and the summary of the
    // rest once the 10 s are over).
    EXPECT_LE(occurrences(log, attacker), 60u + 1u) << log.substr(0, 3000);
}

TEST_F(ServerTcpAttackChat, RefusedLusFromFiveHundredNetworksStaysWithinTheLogBudgetInAll) {
    // The default budgets: 60 lines a prefix and 500 in all in each 10 s.
    const auto began = std::chrono::steady_clock::now();
    start(addresses::kChatLogBudget);
    const std::size_t startUp = server_->log().size();
    std::vector<std::string> sources;  // 127.20.0.1 to 127.21.249.1, each in a /24 of its own
    for (int i = 0; i < 500; ++i)
        sources.push_back("127." + std::to_string(20 + i / 250) + "." + std::to_string(i % 250) +
                          ".1");
    testing::Flood flood(address_, sources, 1, "LUSanna~");
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const testing::Flood::Counts tries = flood.stop();
    // The summary comes when the server's first interval is over.
    const std::string summary =
        "prefixes left out (server-wide budget of 500 in 10 s), most about 127.2";
    EXPECT_TRUE(server_->waitForLog(summary)) << server_->log().substr(0, 3000);
    const auto elapsed = std::chrono::steady_clock::now() - began;
    const std::string log = server_->log().substr(startUp);
    // Intervals in all are 10 s or longer, the first from the server's start.
    const auto intervals = static_cast<std::size_t>(elapsed / std::chrono::seconds(10)) + 1;
    const std::size_t lines = occurrences(log, "\n"),
                      summaries = occurrences(log, "server-wide budget");
    RecordProperty("tries", static_cast<int>(tries.closed));
    RecordProperty("log_bytes", static_cast<int>(log.size()));
    RecordProperty("lines", static_cast<int>(lines));
    EXPECT_GT(tries.closed, 1000u) << "each try logs three lines";
    EXPECT_LE(lines - summaries, 500 * intervals) << log.substr(0, 3000);
}

TEST_F(ServerTcpAttackChat, AThirdChatLinkOfAnAccountClosesTheOldest) {
    start(addresses::kChatThirdLink);
    ASSERT_TRUE(testing::signUp(address_, "anna"));
    std::vector<TcpClient> chats;
    for (int i = 0; i < 3; ++i) {
        chats.push_back(chatFrom("127.2.0.12", "anna"));
        chats.back().send("AUS~");
        ASSERT_EQ(chats.back().receive(8), "AUSanna~") << i;
    }
    EXPECT_TRUE(chats[0].closedByServer());
    EXPECT_TRUE(server_->waitForLog("(replaced by a newer chat session of its account)"));
    for (std::size_t i : {1u, 2u}) {
        const std::string line = "anna: still here " + std::to_string(i) + "`001`001`001`~";
        chats[i].send("RCHanna~still here " + std::to_string(i) + "~SCH~");
        EXPECT_TRUE(chats[i].receiveUntil(line).ends_with(line)) << i;
    }
}

TEST_F(ServerTcpAttackChat, PollsPipelinedBeyondOneASecondAreIgnored) {
    start(addresses::kChatPipelinedPolls);
    ASSERT_TRUE(testing::signUp(address_, "anna"));
    TcpClient chat = chatFrom("127.2.0.13", "anna");
    std::string polls;
    for (int i = 0; i < 50; ++i)
        polls += "SCH~AUS~";
    chat.send(polls);
    EXPECT_EQ(chat.receive(11), "SCHAUSanna~");
    EXPECT_EQ(chat.receive(1, std::chrono::milliseconds(500)), "") << "the other 98 ignored";
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the next second
    chat.send("AUS~");
    EXPECT_EQ(chat.receive(8), "AUSanna~");
}

TEST_F(ServerTcpAttackChat, ChatLinksThatNeverReadAreClosedAndOthersAreServed) {
    // Small buffers and a short stall so that the test fills them quickly;
    // every poll is answered, so that a non-reader gets replies fast.
    start(addresses::kChatNeverReading,
          {"--send-buffer-bytes", "4096", "--send-stall-ms", "300", "--poll-interval-ms", "0"});
    const std::vector<std::string> nicks{"anna", "boris", "vera", "gleb", "reader"};
    for (const std::string& nick : nicks)
        ASSERT_TRUE(testing::signUp(address_, nick));
    // A room of ten lines of 500 characters: every "SCH" reply is 5 KB.
    for (std::size_t n = 0; n < 2; ++n) {
        TcpClient writer = chatFrom("127.2.0.14", nicks[n]);
        for (int i = 0; i < 5; ++i)
            writer.send("RCH" + nicks[n] + "~" + std::string(500, 'a' + static_cast<char>(i)) +
                        "~");
        writer.send("AUS~");
        ASSERT_EQ(writer.receiveUntil("~").substr(0, 3), "AUS");
    }
    // Eight links of four accounts ask for 200 replies each and read none.
    std::vector<TcpClient> silent;
    for (std::size_t i = 0; i < 8; ++i) {
        silent.push_back(chatFrom("127.1.8." + std::to_string(i + 1), nicks[i / 2]));
        std::string polls;
        for (int p = 0; p < 200; ++p)
            polls += "SCH~";
        silent.back().send(polls);
    }
    ASSERT_TRUE(server_->waitForLog("(the peer reads nothing)", 8)) << server_->log();
    TcpClient reader = chatFrom("127.2.0.15", "reader");
    reader.send("SCH~");
    const std::string room = reader.receiveTildes(10);
    EXPECT_TRUE(room.starts_with("SCHanna: aaa")) << room.substr(0, 20);
    EXPECT_EQ(room.size(), 3u + 5 * (4 + 2 + 500 + 14) + 5 * (5 + 2 + 500 + 14));
}

TEST_F(ServerTcpAttackChat, SignUpsFromManyAddressesMeetTheServerWideRate) {
    start(addresses::kChatSignUps, {"--sign-up-burst", "3", "--sign-ups-per-minute", "60"});
    const std::string busy = "MSG" + encodeCp1251(msg::kTooManySignUpsInAll);
    const std::string ok = "MSG" + encodeCp1251(msg::kSignedUp);
    std::vector<std::string> replies;
    for (int i = 1; i <= 4; ++i) {
        TcpClient link(address_, "127.1.9." + std::to_string(i));
        link.send("REGuser" + std::to_string(i) + "~pw~~~~~~ 1~ 1~ 1~");
        replies.push_back(
            link.receiveUntilDone([&](const std::string& r) { return r == busy || r == ok; }));
    }
    EXPECT_EQ(replies, (std::vector<std::string>{ok, ok, ok, busy}));
}

}  // namespace
}  // namespace pochta::server
