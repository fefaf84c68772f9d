// Attacks that aim at other users rather than at the server, over real TCP (a
// server per case), with attackers on 127.1.x.y and 127.3.x.y and users on
// 127.2.0.y: guessing a public nick's password from many addresses to keep
// its owner out, a thousand fresh addresses filling the password-check
// queue, and a flood of connections from many addresses pushing a user's
// open login window out. Each check waits 100 ms on the hashing thread
// instead of burning the CPU. The assertions are what the user sees: the
// login gets "True" at the first try, the login window stays open. Speed is
// recorded, never asserted (see bench/RESULTS.md).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/attacks.h"
#include "support/server_args.h"
#include "support/server_process.h"
#include "support/tcp_client.h"
#include "support/temp_dir.h"
#include "support/test_addresses.h"

namespace pochta::server {
namespace {

using namespace std::chrono_literals;
using testing::Flood;
using testing::ServerProcess;
using testing::TcpClient;

std::string tail(const std::string& log) {
    return log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
}

class ServerTcpAttackLockout : public ::testing::Test {
  protected:
    void start(const std::string& address, std::vector<std::string> extra = {}) {
        address_ = address;
        std::vector<std::string> options{"--test-check-delay-ms", "100"};
        options.insert(options.end(), extra.begin(), extra.end());
        server_ =
            std::make_unique<ServerProcess>(testing::polledServerArgs(address, dir_, options));
        ASSERT_TRUE(testing::signUp(address_, "anna"));
    }

    // `attempts` logins of anna from `source`, one after the other; each must
    // succeed without a single "busy".
    void expectOwnerLogsIn(const std::string& source, int attempts) {
        long long longest = 0;
        for (int i = 0; i < attempts; ++i) {
            // A generous bound: the outcome is asserted, not the speed (a
            // sanitizer build under a thousand links is many times slower).
            const testing::RetriedLogin login =
                testing::logInRetrying(address_, source, "anna", std::chrono::seconds(90));
            EXPECT_EQ(login.reply, "LOGTrue~1~1~1~") << "attempt " << i << "\n"
                                                     << tail(server_->log());
            EXPECT_EQ(login.busy, 0) << "attempt " << i;
            longest = std::max<long long>(longest, login.took.count());
        }
        RecordProperty("owner_longest_login_ms", std::to_string(longest));
    }

    testing::TempDir dir_;
    std::string address_;
    std::unique_ptr<ServerProcess> server_;
};

TEST_F(ServerTcpAttackLockout, GuessingANickFromFiftyAddressesNeverKeepsItsOwnerOut) {
    start(addresses::kLockoutGuessers);
    // Fifty addresses in five /24s, two links each, each sending a wrong
    // password for anna again at every answer.
    std::vector<std::string> guessers;
    for (int subnet = 20; subnet < 25; ++subnet) {
        for (const std::string& source : testing::sourceAddresses(subnet, 10))
            guessers.push_back(source);
    }
    Flood flood(address_, guessers, 2, "LOGanna~wrong~");
    ASSERT_TRUE(flood.waitForReplies(300));
    // Her own logins, from a prefix that never failed: none waits for the
    // guessers' slow-down of her nick, none is answered "busy".
    expectOwnerLogsIn("127.2.0.1", 8);
    const Flood::Counts counts = flood.stop();
    EXPECT_GT(counts.refused, 0u);
    EXPECT_GT(counts.busy, counts.refused) << "the guessers take turns, one check at a time";
    // Right after the attack, too.
    expectOwnerLogsIn("127.2.1.1", 1);
}

TEST_F(ServerTcpAttackLockout, AThousandFreshAddressesCannotKeepAUserOut) {
    // Room for all their login links: the queue is what this attack is on.
    start(addresses::kLockoutFreshAddresses, {"--max-login-links", "2000"});
    // One link from each of a thousand addresses (four /24s), each guessing
    // at a nick of its own, so that no nick's bound holds them back.
    std::vector<std::string> sources;
    for (int subnet = 0; subnet < 4; ++subnet) {
        for (int host = 1; host <= 250; ++host)
            sources.push_back("127.3." + std::to_string(subnet) + "." + std::to_string(host));
    }
    Flood flood(address_, sources, 1,
                [](const std::string& source) { return "LOGghost" + source + "~wrong~"; });
    ASSERT_TRUE(flood.waitForReplies(2000));
    expectOwnerLogsIn("127.2.0.2", 4);
    const Flood::Counts counts = flood.stop();
    EXPECT_GT(counts.busy, 1000u) << "the flood met a full queue";
}

TEST_F(ServerTcpAttackLockout, AFloodOfConnectionsDoesNotCloseAUsersLoginWindow) {
    start(addresses::kLockoutEviction, {"--max-login-links", "100", "--login-link-grace-ms", "1500",
                                        "--log-lines-per-address", "1000000"});
    // The user opens the login window and types for a while.
    TcpClient window(address_, "127.2.0.3");
    // Six hundred addresses in three /24s, one connection each, opened at
    // about 120 a second and held open; each /24 soon holds more login
    // links than the user's.
    std::atomic<bool> stop{false};
    std::atomic<int> opened{0};
    std::thread attacker([&] {
        std::vector<TcpClient> held;
        for (int i = 0; !stop && i < 600; ++i) {
            const std::string source =
                "127.1." + std::to_string(30 + i % 3) + "." + std::to_string(1 + i / 3);
            try {
                held.emplace_back(address_, source);
                ++opened;
            } catch (const std::exception&) {
            }
            std::this_thread::sleep_for(8ms);
        }
        while (!stop)
            std::this_thread::sleep_for(10ms);
    });
    std::this_thread::sleep_for(5s);  // more than three times the grace
    EXPECT_TRUE(server_->waitForLog("(login link closed for a newer connection)"))
        << "the bound was reached and old links were closed";
    window.send("LOGanna~pw~");
    EXPECT_EQ(testing::receiveLoginReply(window), "LOGTrue~1~1~1~") << "the window is still open\n"
                                                                    << server_->log();
    stop = true;
    attacker.join();
    RecordProperty("attacker_connections", opened.load());
}

}  // namespace
}  // namespace pochta::server
