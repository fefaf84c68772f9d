// pochta-server on PostgreSQL over real TCP: the server (and a second one), a
// private PostgreSQL (one cluster, a database per test). The room works as on
// SQLite and survives a restart of the server; a line said through one server
// is in the next "SCH" reply of the other, whose kept reply was dropped, and
// counts there among the busy room's recent lines; a
// "LOG" on one server lets its "LUS" in at the other (once), "AUS" lists the
// sessions of both, and a server that stops takes its sessions off the list;
// a kick through one server's control socket ends the sessions on the other;
// with the database stopped under a running pair, a login is answered with
// the server-error message (never "wrong password"), a line is dropped and
// logged, nothing crashes, and once the database is back the service resumes
// by itself with every line served before still there; after a restart of
// the database the first line, chat link, sign-up and login are served.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "protocol/cp1251.h"
#include "server/wire/messages.h"
#include "support/ctl_run.h"
#include "support/postgres_fixture.h"
#include "support/server_args.h"
#include "support/server_process.h"
#include "support/tcp_client.h"
#include "support/temp_dir.h"
#include "support/test_addresses.h"

namespace pochta::server {
namespace {

using testing::PostgresFixture;
using testing::ServerProcess;
using testing::TcpClient;

const std::string kAddress = addresses::kTcpPostgres;
const std::string kOtherAddress = addresses::kTcpPostgresSecond;
constexpr const char* kPostgresAddress = addresses::kTcpPostgresCluster;

PostgresFixture& cluster() {
    static PostgresFixture pg(kPostgresAddress);
    return pg;
}

class ServerTcpPostgres : public ::testing::Test {
  protected:
    // A server on the test's database, once it hears the other servers'
    // notices: one told before its LISTEN is in place would be missed.
    std::unique_ptr<ServerProcess> start(const std::string& address = kAddress) {
        // The test asks and says far more often than a client.
        auto server = std::make_unique<ServerProcess>(testing::polledServerArgs(
            address, db_,
            {"--poll-interval-ms", "0", "--lines-per-second", "1000",
             "--lines-per-second-per-address", "1000", "--control", control(address)}));
        EXPECT_TRUE(server->waitForLog("database notifications on")) << server->log();
        return server;
    }

    // The server's control socket, for pochtactl.
    std::string control(const std::string& address) const {
        return dir_.file("control-" + address);
    }

    // Asks until `done` holds for the answer or the bound passes (the store
    // connects again within its back-off, which no event announces).
    static std::string eventually(const std::function<std::string()>& ask,
                                  const std::function<bool(const std::string&)>& done) {
        const auto deadline = std::chrono::steady_clock::now() + testing::kBound;
        std::string answer = ask();
        while (!done(answer) && std::chrono::steady_clock::now() < deadline)
            answer = ask();
        return answer;
    }

    static TcpClient chat(const std::string& nick, const std::string& address = kAddress) {
        testing::ChatLink chat = testing::openChat(address, nick);
        EXPECT_EQ(chat.loginReply, "LOGTrue~10~20~30~");
        return std::move(chat.link);
    }

    // A sign-up of a nick that is taken: its answer.
    static std::string signUpTaken(const std::string& address, const std::string& nick) {
        TcpClient c(address);
        c.send("REG" + nick + "~pw~~~~~~ 1~ 1~ 1~");
        const std::string taken = "MSG" + encodeCp1251(msg::kNickTaken);
        return c.receive(taken.size());
    }

    static std::string shown(const std::string& nick, const std::string& text) {
        return nick + ": " + text + "`010`020`030`~";
    }

    testing::TempDir dir_;
    std::string db_ = cluster().newDatabase();
};

TEST_F(ServerTcpPostgres, AKickThroughOneServerEndsTheSessionsOnTheOther) {
    auto one = start();
    auto other = start(kOtherAddress);
    ASSERT_TRUE(testing::signUp(kAddress, "anna", " 10~ 20~ 30~"));
    TcpClient anna = chat("anna", kOtherAddress);
    const testing::CtlResult r = testing::runCtl({"--control", control(kAddress), "kick", "anna"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "kicked anna (0 chat sessions ended on this server; the other servers were told)\n");
    EXPECT_TRUE(anna.closedByServer()) << other->log();
    EXPECT_TRUE(other->waitForLog("control (told by the database): kicked anna by operator"))
        << other->log();
}

TEST_F(ServerTcpPostgres, TheRoomWorksAndOutlivesTheServer) {
    auto server = start();
    ASSERT_TRUE(testing::signUp(kAddress, "anna", " 10~ 20~ 30~"));
    ASSERT_TRUE(testing::signUp(kAddress, "boris", " 10~ 20~ 30~"));
    EXPECT_EQ(signUpTaken(kAddress, "ANNA"), "MSG" + encodeCp1251(msg::kNickTaken))
        << "taken in any letter case";
    TcpClient anna = chat("anna");
    anna.send("RCHanna~" + encodeCp1251(u"привет") + "~SCH~");
    const std::string line = shown("anna", encodeCp1251(u"привет"));
    EXPECT_EQ(anna.receive(3 + line.size()), "SCH" + line);
    anna.send("EUSanna~Anna~25~~~~ 10~ 20~ 30~IUSanna~");
    EXPECT_EQ(anna.receiveTildes(6), "IUSanna~Anna~25~~~~");
    const int status = server->terminate();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << server->log();

    server = start();
    TcpClient boris = chat("boris");
    boris.send("AUS~SCH~");
    EXPECT_EQ(boris.receive(9 + 3 + line.size()), "AUSboris~SCH" + line);
}

TEST_F(ServerTcpPostgres, ALineSaidThroughOneServerReachesTheOthersNextReply) {
    auto one = start();
    auto other = start(kOtherAddress);
    ASSERT_TRUE(testing::signUp(kAddress, "anna", " 10~ 20~ 30~"));
    ASSERT_TRUE(testing::signUp(kOtherAddress, "boris", " 10~ 20~ 30~"));
    EXPECT_EQ(signUpTaken(kOtherAddress, "Anna"), "MSG" + encodeCp1251(msg::kNickTaken))
        << "one room, one set of nicks";
    TcpClient anna = chat("anna");
    TcpClient boris = chat("boris", kOtherAddress);
    boris.send("RCHboris~first~SCH~");
    const std::string first = shown("boris", "first");
    ASSERT_EQ(boris.receive(3 + first.size()), "SCH" + first);  // kept by the other server

    anna.send("RCHanna~hello~SCH~");
    const std::string hello = shown("anna", "hello");
    EXPECT_EQ(anna.receive(3 + first.size() + hello.size()), "SCH" + first + hello);
    const std::string seen = eventually(
        [&] {
            boris.send("SCH~");
            return boris.receiveUntilDone([](const std::string& r) { return r.ends_with("~"); });
        },
        [&](const std::string& r) { return r.find("hello") != std::string::npos; });
    EXPECT_EQ(seen, "SCH" + first + hello) << other->log();

    // A busy room: this server learns of each of the other's lines from its
    // notice, so they count among the last seconds' lines, and anna's one
    // line stays in view beside boris's 25 newer ones.
    std::string burst;
    for (int i = 1; i <= 25; ++i)
        burst += "RCHboris~b" + std::to_string(i) + "~";
    boris.send(burst);
    const std::string busy = eventually(
        [&] {
            anna.send("SCH~");
            return anna.receiveUntilDone([](const std::string& r) { return r.ends_with("~"); });
        },
        [&](const std::string& r) {
            return r.find(shown("boris", "b25")) != std::string::npos &&
                   r.find(hello) != std::string::npos;
        });
    EXPECT_NE(busy.find(hello), std::string::npos) << busy;
    EXPECT_NE(busy.find(shown("boris", "b25")), std::string::npos) << busy;
}

TEST_F(ServerTcpPostgres, ALoginOnOneServerOpensAChatOnTheOtherAndAusListsTheWholeRoom) {
    auto one = start();
    auto other = start(kOtherAddress);
    ASSERT_TRUE(testing::signUp(kAddress, "anna", " 10~ 20~ 30~"));
    ASSERT_TRUE(testing::signUp(kAddress, "boris", " 10~ 20~ 30~"));
    TcpClient login(kAddress);
    login.send("LOGanna~pw~");
    ASSERT_EQ(login.receiveTildes(4), "LOGTrue~10~20~30~");
    TcpClient anna(kOtherAddress);
    anna.send("LUSanna~AUS~");
    EXPECT_EQ(anna.receive(8), "AUSanna~") << other->log();
    TcpClient again(kAddress);
    again.send("LUSanna~");
    EXPECT_TRUE(again.closedByServer()) << "a ticket lets one chat in";
    EXPECT_TRUE(one->waitForLog("chat refused (no recent login) anna")) << one->log();

    TcpClient boris = chat("boris");
    const auto users = [](TcpClient& link) {
        return [&link] {
            link.send("AUS~");
            return link.receiveUntilDone([](const std::string& r) { return r.ends_with("~"); });
        };
    };
    const auto both = [](const std::string& r) { return r == "AUSanna~boris~"; };
    EXPECT_EQ(eventually(users(anna), both), "AUSanna~boris~") << "in join order";
    EXPECT_EQ(eventually(users(boris), both), "AUSanna~boris~");

    const int status = other->terminate();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << other->log();
    EXPECT_EQ(eventually(users(boris), [](const std::string& r) { return r == "AUSboris~"; }),
              "AUSboris~")
        << "a server that stops takes its sessions along";
}

TEST_F(ServerTcpPostgres, ADatabaseStoppedUnderTheServerIsRefusedThenResumed) {
    auto server = start();
    auto other = start(kOtherAddress);
    ASSERT_TRUE(testing::signUp(kAddress, "anna", " 10~ 20~ 30~"));
    ASSERT_TRUE(testing::signUp(kAddress, "boris", " 10~ 20~ 30~"));
    TcpClient boris = chat("boris", kOtherAddress);
    // "LUS" has no answer: boris's "AUS" says he is in before anna joins.
    boris.send("AUS~");
    ASSERT_EQ(boris.receive(10), "AUSboris~");
    TcpClient anna = chat("anna");
    anna.send("RCHanna~served~SCH~");
    const std::string served = shown("anna", "served");
    ASSERT_EQ(anna.receive(3 + served.size()), "SCH" + served);

    ASSERT_TRUE(cluster().stop());
    anna.send("RCHanna~lost~");
    EXPECT_TRUE(server->waitForLog("chat line lost (")) << server->log();
    {
        TcpClient login(kAddress);
        login.send("LOGanna~pw~");
        const std::string error = "MSG" + encodeCp1251(msg::kServerError);
        EXPECT_EQ(login.receive(error.size()), error);
    }
    EXPECT_TRUE(server->waitForLog("login failed (database) anna")) << server->log();
    EXPECT_TRUE(server->waitForLog("database notifications lost (")) << server->log();
    EXPECT_TRUE(other->waitForLog("shared room: lease not renewed (")) << other->log();

    cluster().start();
    const std::string reply = eventually(
        [&] {
            // A store within its back-off refuses until its next try: the
            // line is dropped and the "SCH" gets no answer.
            anna.send("RCHanna~again~SCH~");
            return anna.receiveUntilDone([](const std::string& r) { return r.ends_with("~"); },
                                         std::chrono::seconds(1));
        },
        [](const std::string& r) { return r.find("again") != std::string::npos; });
    // The served line is still there; a line said while the store was still
    // refusing may show as well.
    EXPECT_TRUE(reply.starts_with("SCH" + served + shown("anna", "again"))) << reply;
    const std::string login = eventually(
        [] {
            TcpClient c(kAddress);
            c.send("LOGanna~pw~");
            const std::string error = "MSG" + encodeCp1251(msg::kServerError);
            return c.receiveUntilDone([&](const std::string& r) {
                return r == error || std::count(r.begin(), r.end(), '~') == 4;
            });
        },
        [](const std::string& r) { return r.starts_with("LOGTrue"); });
    EXPECT_EQ(login, "LOGTrue~10~20~30~") << server->log();
    EXPECT_TRUE(server->waitForLog("database notifications back")) << server->log();
    EXPECT_TRUE(other->waitForLog("shared room: lease renewed again")) << other->log();
    const std::string users = eventually(
        [&] {
            // A read that finds its connection broken gets no answer.
            anna.send("AUS~");
            return anna.receiveUntilDone([](const std::string& r) { return r.ends_with("~"); },
                                         std::chrono::seconds(1));
        },
        [](const std::string& r) { return r == "AUSboris~anna~"; });
    EXPECT_EQ(users, "AUSboris~anna~") << "the pair's room is whole again, in join order\n"
                                       << server->log() << other->log();
    const int status = server->terminate();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << server->log();
}

// PostgreSQL restarted under a running server, which then says that its
// notifications are back: every connection it holds broke while idle, and
// the first request of each kind is answered all the same, each after a
// restart of its own (one connection serves tickets and sign-ups): a line
// said on a chat link opened before, with its "SCH"; the "LUS" of a login
// answered before; a sign-up; a login.
TEST_F(ServerTcpPostgres, TheFirstRequestsAfterADatabaseRestartAreAnswered) {
    auto server = start();
    ASSERT_TRUE(testing::signUp(kAddress, "anna", " 10~ 20~ 30~"));
    ASSERT_TRUE(testing::signUp(kAddress, "boris", " 10~ 20~ 30~"));
    TcpClient anna = chat("anna");
    // "LUS" has no answer: anna's "AUS" says her session is written.
    anna.send("AUS~");
    ASSERT_EQ(anna.receive(8), "AUSanna~");
    TcpClient borisLogin(kAddress);
    borisLogin.send("LOGboris~pw~");
    ASSERT_EQ(borisLogin.receiveTildes(4), "LOGTrue~10~20~30~");
    std::size_t restarts = 0;
    const auto restart = [&] {
        ASSERT_TRUE(cluster().stop());
        cluster().start();
        ASSERT_TRUE(server->waitForLog("database notifications back", ++restarts)) << server->log();
    };

    restart();
    anna.send("RCHanna~after~SCH~");
    const std::string after = shown("anna", "after");
    EXPECT_EQ(anna.receive(3 + after.size()), "SCH" + after) << server->log();
    TcpClient boris(kAddress);
    boris.send("LUSboris~AUS~");
    EXPECT_EQ(boris.receive(14), "AUSanna~boris~") << server->log();

    restart();
    EXPECT_TRUE(testing::signUp(kAddress, "carl")) << server->log();

    restart();
    TcpClient login(kAddress);
    login.send("LOGanna~pw~");
    EXPECT_EQ(login.receiveTildes(4), "LOGTrue~10~20~30~") << server->log();
    EXPECT_EQ(server->log().find("(database)"), std::string::npos) << server->log();
}

// libpq quotes a URI it cannot parse; the server's start-up error does not
// repeat its password.
TEST(ServerStartUp, ADatabaseUriItCannotUseIsReportedWithoutItsPassword) {
    const char* server = std::getenv("POCHTA_SERVER");
    ASSERT_NE(server, nullptr);
    for (const std::string& db :
         {"postgresql://pochta:s3cret-pw@[" + kAddress + "/pochta",
          "postgresql://pochta@" + kAddress + ":1/pochta?password=s3cret-pw"}) {
        testing::ChildProcess process({server, "--listen", kAddress, "--db", db}, {});
        const int status = process.wait(std::chrono::seconds(30));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_NE(process.output().find("pochta-server: "), std::string::npos) << process.output();
        EXPECT_EQ(process.output().find("s3cret"), std::string::npos) << process.output();
    }
}

}  // namespace
}  // namespace pochta::server
