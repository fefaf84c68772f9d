// Attacks on logging in, over real TCP (a server per case), with attackers
// on 127.1.x.y and users on 127.2.0.y: wrong passwords flooded from one
// address or from forty, "LOG"s with 16 KB passwords whose links close at
// once, a link waiting for its check under a short idle limit, an unknown
// nick, and a check without memory. Each check waits 100 ms on the hashing
// thread instead of burning the CPU. The user's login gets "True" while the
// attack runs; nothing is asserted about its speed (see bench/RESULTS.md).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/attacks.h"
#include "support/server_args.h"
#include "support/server_process.h"
#include "support/tcp_client.h"
#include "support/temp_dir.h"
#include "support/test_addresses.h"

namespace pochta::server {
namespace {

using testing::Flood;
using testing::ServerProcess;
using testing::TcpClient;

class ServerTcpAttackLogin : public ::testing::Test {
  protected:
    void start(const std::string& address, std::vector<std::string> extra = {}) {
        address_ = address;
        std::vector<std::string> options{"--test-check-delay-ms", "100"};
        options.insert(options.end(), extra.begin(), extra.end());
        server_ =
            std::make_unique<ServerProcess>(testing::polledServerArgs(address, dir_, options));
        ASSERT_TRUE(testing::signUp(address_, "anna"));
        ASSERT_TRUE(testing::signUp(address_, "boris"));
    }

    // boris, from an address of his own, gets in while the attack runs.
    void expectUserLogsIn(const std::string& source) {
        const testing::RetriedLogin login = testing::logInRetrying(address_, source, "boris");
        EXPECT_EQ(login.reply, "LOGTrue~1~1~1~") << "after " << login.busy << " busy replies";
        RecordProperty("user_login", std::to_string(login.took.count()) + " ms, " +
                                         std::to_string(login.busy) + " busy replies");
    }

    std::size_t serverKib() const { return testing::residentKib(server_->pid()); }

    testing::TempDir dir_;
    std::string address_;
    std::unique_ptr<ServerProcess> server_;
};

TEST_F(ServerTcpAttackLogin, WrongPasswordsFloodedFromOneAddressLeaveOthersLoggingIn) {
    start(addresses::kAttackOneAddress);
    // 64 links (the cap for one address), each sending a wrong "LOG" for
    // anna again at every answer.
    Flood flood(address_, testing::sourceAddresses(1, 1), 64, "LOGanna~wrong~");
    ASSERT_TRUE(flood.waitForReplies(400));
    expectUserLogsIn("127.2.0.1");
    const Flood::Counts counts = flood.stop();
    // Every "LOG" got an answer: the few that were checked a refusal, the
    // rest "busy" at once (at most two checks of one address at a time).
    EXPECT_GT(counts.refused, 0u);
    EXPECT_GT(counts.busy, counts.refused * 10);
    EXPECT_EQ(counts.other, 0u);
    EXPECT_LE(counts.sent - counts.busy - counts.refused, 64u + counts.closed)
        << "no more unanswered than the last one of each link";
}

TEST_F(ServerTcpAttackLogin, FortyAddressesFloodingAtOnceCannotKeepAUserOut) {
    start(addresses::kAttackFortyAddresses);
    // Ten links from each of forty addresses, each with a nick of its own
    // (none slowed down by the others' failures) and half for nicks that
    // have no account.
    std::vector<std::unique_ptr<Flood>> floods;
    for (int host = 0; host < 40; ++host) {
        const std::string nick = host % 2 ? "anna" : "ghost" + std::to_string(host);
        floods.push_back(std::make_unique<Flood>(
            address_, std::vector<std::string>{"127.1.2." + std::to_string(host + 1)}, 10,
            "LOG" + nick + "~wrong~"));
    }
    for (auto& flood : floods)
        ASSERT_TRUE(flood->waitForReplies(10));
    expectUserLogsIn("127.2.0.3");
    std::size_t refused = 0, other = 0;
    for (auto& flood : floods) {
        const Flood::Counts counts = flood->stop();
        refused += counts.refused;
        other += counts.other;
    }
    EXPECT_GT(refused, 0u);
    EXPECT_EQ(other, 0u);
}

TEST_F(ServerTcpAttackLogin, ChecksOfLinksThatClosedAreDroppedAndMemoryStaysBounded) {
    // Every check is logged here, so that the checks that ran can be counted.
    start(addresses::kAttackClosedChecks,
          {"--log-lines-per-address", "1000000", "--log-lines-in-all", "1000000"});
    const std::size_t before = serverKib();
    const std::string request = "LOGanna~" + std::string(16 * 1024 - 20, 'p') + "~";
    constexpr int kLinks = 1000;
    for (int i = 0; i < kLinks; ++i) {
        for (const char* source : {"127.1.3.1", "127.1.3.2"}) {
            TcpClient link(address_, source);
            link.send(request);
        }  // closed at once
    }
    expectUserLogsIn("127.2.0.4");
    const std::size_t after = serverKib();
    RecordProperty("server_rss_kib", std::to_string(before) + " -> " + std::to_string(after));
#ifndef __SANITIZE_ADDRESS__  // which keeps freed memory (256 MiB of it) out of use a while
    EXPECT_LT(after, 100u * 1024) << "KiB";
#endif
    // Of 2000 checks asked for, only the few that started before their link
    // was seen to close ran at all.
    const std::string log = server_->log();
    std::size_t ran = 0;
    for (std::size_t at = log.find("login refused anna"); at != std::string::npos;
         at = log.find("login refused anna", at + 1)) {
        ++ran;
    }
    RecordProperty("checks_run", std::to_string(ran) + " of " + std::to_string(2 * kLinks));
    EXPECT_LT(ran, 2u * kLinks / 10) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
}

TEST_F(ServerTcpAttackLogin, ALinkWaitingForItsCheckIsNotIdleAndIgnoredRequestsAreNoActivity) {
    start(addresses::kAttackWaitingCheck,
          {"--login-idle-ms", "300", "--test-check-delay-ms", "900"});
    TcpClient waiting(address_, "127.2.0.5");
    waiting.send("LOGboris~pw~");
    EXPECT_EQ(testing::receiveLoginReply(waiting), "LOGTrue~1~1~1~") << "not closed while waiting";

    // "AUS" is no request of a login link: sending it does not keep it open.
    TcpClient polling(address_, "127.2.0.6");
    bool closed = false;
    for (int i = 0; i < 40 && !closed; ++i) {
        polling.send("AUS~");
        closed = polling.closedByServer(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(closed);
    EXPECT_TRUE(server_->waitForLog("(login link idle)")) << server_->log();
}

TEST_F(ServerTcpAttackLogin, AnUnknownNickTakesAPasswordCheckLikeAKnownOne) {
    // One check at a time per address: while a check runs for a nick that
    // has no account, a second "LOG" from the same address is "busy".
    start(addresses::kAttackUnknownNick,
          {"--login-checks-per-address", "1", "--test-check-delay-ms", "1000"});
    for (const char* nick : {"nobody", "anna"}) {
        TcpClient first(address_, "127.2.0.7");
        TcpClient second(address_, "127.2.0.7");
        first.send("LOG" + std::string(nick) + "~wrong~");
        ASSERT_TRUE(server_->waitForLog("opened #"));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the first is taken
        second.send("LOGboris~pw~");
        EXPECT_EQ(testing::receiveLoginReply(second), testing::busyReply()) << nick;
        EXPECT_EQ(testing::receiveLoginReply(first), testing::loginFailedReply()) << nick;
    }
}

TEST_F(ServerTcpAttackLogin, ACheckWithoutMemoryIsAServerErrorNotAWrongPassword) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address sanitizer reserves far more address space than any limit";
#endif
    // Real hashing (64 MiB a check); the account is made before the limit.
    address_ = addresses::kAttackNoMemory;
    server_ = std::make_unique<ServerProcess>(
        std::vector<std::string>{"--listen", address_, "--db", dir_.file("pochta.db")});
    ASSERT_TRUE(testing::signUp(address_, "anna"));
    std::ifstream status("/proc/" + std::to_string(server_->pid()) + "/status");
    std::size_t sizeKib = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmSize:"))
            sizeKib = std::stoul(line.substr(7));
    }
    ASSERT_GT(sizeKib, 0u);
    const rlimit limit{(sizeKib + 16 * 1024) * 1024, RLIM_INFINITY};
    ASSERT_EQ(prlimit(server_->pid(), RLIMIT_AS, &limit, nullptr), 0);

    TcpClient login(address_);
    login.send("LOGanna~pw~");
    EXPECT_EQ(testing::receiveLoginReply(login), testing::serverErrorReply());
    EXPECT_TRUE(server_->waitForLog("login failed (password check: Cannot allocate memory) anna"))
        << server_->log();
    EXPECT_EQ(server_->log().find("login refused"), std::string::npos) << server_->log();

    const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
    ASSERT_EQ(prlimit(server_->pid(), RLIMIT_AS, &none, nullptr), 0);
    login.send("LOGanna~pw~");
    EXPECT_EQ(testing::receiveLoginReply(login), "LOGTrue~1~1~1~");
}

}  // namespace
}  // namespace pochta::server
