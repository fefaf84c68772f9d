// pochta-server over real TCP against sessions that write too much, a server
// per case (clients from 127.2.2.N where the address matters): twenty chat
// links of one account store no more than the account's rate; accounts at one
// address share that address's rate; four links flooding "EUS" against a disk
// whose every sync takes 2 ms leave "SCH" served, change the profile no more
// than its limit and never write an unchanged one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "protocol/cp1251.h"
#include "server/wire/messages.h"
#include "support/database_rows.h"
#include "support/occurrences.h"
#include "support/server_args.h"
#include "support/server_process.h"
#include "support/tcp_client.h"
#include "support/temp_dir.h"
#include "support/test_addresses.h"

namespace pochta::server {
namespace {

using testing::databaseRows;
using testing::occurrences;
using testing::ServerProcess;
using testing::TcpClient;

class ServerTcpDataLimits : public ::testing::Test {
  protected:
    void start(const std::string& address, std::vector<std::string> extra = {}) {
        address_ = address;
        std::vector<std::string> options{"--poll-interval-ms", "0", "--chat-sessions-per-account",
                                         "64"};
        options.insert(options.end(), extra.begin(), extra.end());
        server_ =
            std::make_unique<ServerProcess>(testing::polledServerArgs(address, db(), options));
    }
    std::string db() const { return dir_.file("pochta.db"); }

    // A chat link of `nick` (signed up with the colour 1, 1, 1), logged in
    // and opened from `source`.
    TcpClient chat(const std::string& nick, const std::string& source) {
        {
            TcpClient login(address_, source);
            login.send("LOG" + nick + "~pw~");
            EXPECT_EQ(login.receiveTildes(4), "LOGTrue~1~1~1~") << nick << " from " << source;
        }
        TcpClient link(address_, source);
        link.send("LUS" + nick + "~");
        return link;
    }

    // Sends each link its flood, then "AUS" on each: once every link has its
    // "AUS" reply, every line before it has been taken. The seconds that
    // took, rounded up.
    static long flood(std::vector<TcpClient>& links, const std::vector<std::string>& floods) {
        const auto began = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < links.size(); ++i)
            links[i].send(floods[i] + "AUS~");  // a link closed by the server may refuse it
        for (TcpClient& link : links)
            link.receiveUntil("~");
        return std::chrono::ceil<std::chrono::seconds>(std::chrono::steady_clock::now() - began)
            .count();
    }

    testing::TempDir dir_;
    std::string address_;
    std::unique_ptr<ServerProcess> server_;
};

TEST_F(ServerTcpDataLimits, TwentyChatLinksOfOneAccountStoreNoMoreThanTheAccountsRate) {
    start(addresses::kLimitsOneAccount);
    ASSERT_TRUE(testing::signUp(address_, "anna", " 1~ 1~ 1~"));
    std::vector<TcpClient> links;
    std::vector<std::string> floods;
    for (int l = 0; l < 20; ++l) {
        links.push_back(chat("anna", "127.2.2." + std::to_string(l + 1)));
        std::string lines;
        for (int i = 0; i < 20; ++i)
            lines += "RCHanna~link " + std::to_string(l) + " line " + std::to_string(i) + "~";
        floods.push_back(lines);
    }
    const long seconds = flood(links, floods);
    const std::size_t kept = databaseRows(db(), "SELECT text FROM lines").size();
    RecordProperty("kept", std::to_string(kept) + " of 400 in " + std::to_string(seconds) + " s");
    EXPECT_GE(kept, 5u);
    EXPECT_LE(kept, static_cast<std::size_t>(5 * (seconds + 1))) << seconds << " s";
}

TEST_F(ServerTcpDataLimits, AccountsAtOneAddressShareItsRateAndOthersAreNotHeldBack) {
    start(addresses::kLimitsOneAddress, {"--lines-per-second-per-address", "6"});
    std::vector<TcpClient> crowd;
    std::vector<std::string> floods;
    for (const char* nick : {"a1", "a2", "a3"}) {
        ASSERT_TRUE(testing::signUp(address_, nick, " 1~ 1~ 1~"));
        crowd.push_back(chat(nick, "127.2.2.1"));
        std::string lines;
        for (int i = 0; i < 20; ++i)
            lines += "RCH" + std::string(nick) + "~crowd " + std::to_string(i) + "~";
        floods.push_back(lines);
    }
    ASSERT_TRUE(testing::signUp(address_, "vera", " 1~ 1~ 1~"));
    std::vector<TcpClient> alone;
    alone.push_back(chat("vera", "127.2.2.2"));
    const long seconds = flood(crowd, floods);
    flood(alone, {"RCHvera~one~RCHvera~two~RCHvera~three~"});

    const std::size_t crowded =
        databaseRows(db(), "SELECT text FROM lines WHERE nick != 'vera'").size();
    RecordProperty("kept", std::to_string(crowded) + " of 60 in " + std::to_string(seconds) + " s");
    EXPECT_GE(crowded, 6u);
    EXPECT_LE(crowded, static_cast<std::size_t>(6 * (seconds + 1))) << seconds << " s";
    EXPECT_EQ(databaseRows(db(), "SELECT text FROM lines WHERE nick = 'vera' ORDER BY id"),
              (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(ServerTcpDataLimits, AnEusFloodOnASlowDiskLeavesSchServedAndWritesOnlyWhatIsAllowed) {
    start(addresses::kLimitsSlowDisk, {"--test-sync-delay-ms", "2"});
    for (const char* nick : {"f1", "f2", "same", "reader"})
        ASSERT_TRUE(testing::signUp(address_, nick, " 1~ 1~ 1~"));
    // Four links of two accounts flood edits that each change the profile;
    // a fifth sends one profile again and again.
    std::vector<TcpClient> flooders;
    for (int l = 0; l < 4; ++l) {
        const std::string nick = l < 2 ? "f1" : "f2";
        flooders.push_back(chat(nick, "127.2.2." + std::to_string(l + 1)));
        std::string edits;
        for (int i = 0; i < 300; ++i)
            edits += "EUS" + nick + "~edit " + std::to_string(l) + "." + std::to_string(i) +
                     "~~~~~ 1~ 1~ 1~";
        flooders.back().send(edits);
    }
    TcpClient same = chat("same", "127.2.2.5");
    std::string repeated;
    for (int i = 0; i < 5; ++i)
        repeated += "EUSsame~Same~1~~~~ 9~ 9~ 9~";
    same.send(repeated);

    // Meanwhile a normal user polls and is answered every time.
    TcpClient reader = chat("reader", "127.2.2.6");
    reader.send("RCHreader~still here~");
    for (int i = 0; i < 20; ++i) {
        reader.send("SCH~");
        ASSERT_EQ(reader.receiveTildes(1), "SCHreader: still here`001`001`001`~") << i;
    }

    // Every edit has been taken once an "IUS" after it is answered.
    for (TcpClient* link : {&flooders[0], &flooders[1], &flooders[2], &flooders[3], &same}) {
        link->send("IUSsame~");
        EXPECT_EQ(link->receiveTildes(6), "IUSsame~Same~1~~~~");
    }
    const std::string log = server_->log();
    EXPECT_LE(occurrences(log, "profile changed f1\n"), 10u);
    EXPECT_LE(occurrences(log, "profile changed f2\n"), 10u);
    EXPECT_GE(occurrences(log, "profile changed f1\n"), 1u);
    EXPECT_EQ(occurrences(log, "profile changed same\n"), 1u)
        << "an unchanged profile is not written";
    for (const std::string& name :
         databaseRows(db(), "SELECT name FROM accounts WHERE nick LIKE 'f_'"))
        EXPECT_TRUE(name.starts_with("edit ")) << name;
}

}  // namespace
}  // namespace pochta::server
