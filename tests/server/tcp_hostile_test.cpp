// pochta-server over real TCP against hostile clients, a server per case,
// with clients bound to addresses of their own where the peer address
// matters: "LUS" from another address or twice, senders that
// dribble bytes, a thousand connections left open, a flood of "RCH", SQL
// metacharacters in every text field, a read-only database, and kill -9 in
// the middle of a flood. After each the server still serves a well-behaved
// user and its database passes PRAGMA integrity_check.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/cp1251.h"
#include "server/wire/messages.h"
#include "support/database_rows.h"
#include "support/server_args.h"
#include "support/server_process.h"
#include "support/tcp_client.h"
#include "support/temp_dir.h"
#include "support/test_addresses.h"

namespace pochta::server {
namespace {

using testing::databaseRows;
using ::testing::HasSubstr;
using testing::ServerProcess;
using testing::TcpClient;

std::string cp(std::u16string_view text) {
    return encodeCp1251(text);
}

std::string msg(std::u16string_view text) {
    return "MSG" + cp(text);
}

std::string fileBytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class ServerTcpHostile : public ::testing::Test {
  protected:
    void start(const std::string& address, std::vector<std::string> extra = {}) {
        address_ = address;
        server_ = std::make_unique<ServerProcess>(testing::polledServerArgs(address, db(), extra));
    }
    std::string db() const { return dir_.file("pochta.db"); }

    // A well-behaved user signs up, logs in, writes a line and reads it back.
    void expectServes(const std::string& nick) {
        SCOPED_TRACE("a well-behaved " + nick);
        ASSERT_TRUE(testing::signUp(address_, nick));
        testing::ChatLink chat = testing::openChat(address_, nick);
        ASSERT_EQ(chat.loginReply, "LOGTrue~1~1~1~");
        chat.link.send("RCH" + nick + "~still served~SCH~");
        const std::string line = nick + ": still served`001`001`001`~";
        EXPECT_THAT(chat.link.receiveUntil(line), ::testing::EndsWith(line));
    }

    void expectIntact() {
        EXPECT_EQ(databaseRows(db(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    }

    void TearDown() override {
        if (server_ != nullptr)
            expectIntact();
    }

    testing::TempDir dir_;
    std::string address_;
    std::unique_ptr<ServerProcess> server_;
};

TEST_F(ServerTcpHostile, LusFromAnotherAddressOrTwiceMakesNoSession) {
    start(addresses::kHostileLus);
    ASSERT_TRUE(testing::signUp(address_, "anna"));
    ASSERT_TRUE(testing::signUp(address_, "boris"));
    const std::string annasHost = addresses::kHostileAnnasHost,
                      otherHost = addresses::kHostileOtherHost;
    for (const char* nick : {"anna", "boris"}) {
        TcpClient login(address_, annasHost);
        login.send("LOG" + std::string(nick) + "~pw~");
        ASSERT_EQ(login.receiveTildes(4), "LOGTrue~1~1~1~") << nick;
    }

    // From another address anna's login counts for nothing: the "LUS" is
    // refused and closes the link before anything after it is taken.
    TcpClient other(address_, otherHost);
    other.send("LUSanna~SCH~AUS~RCHanna~from elsewhere~LOGanna~wrong~");
    EXPECT_TRUE(other.closedByServer());
    EXPECT_TRUE(server_->waitForLog("chat refused (no recent login) anna from " + otherHost));

    // From anna's address it makes her session; a second "LUS" on it, even
    // for boris who has a login there too, changes nothing.
    TcpClient chat(address_, annasHost);
    chat.send("LUSanna~LUSboris~RCHboris~as boris~AUS~SCH~");
    EXPECT_EQ(chat.receive(11), "AUSanna~SCH");

    // One login is one session: anna's is spent, boris's is still there.
    TcpClient again(address_, annasHost);
    again.send("LUSanna~LOGanna~wrong~");
    EXPECT_TRUE(again.closedByServer());
    TcpClient boris(address_, annasHost);
    boris.send("LUSboris~AUS~");
    EXPECT_EQ(boris.receive(14), "AUSanna~boris~");

    EXPECT_TRUE(databaseRows(db(), "SELECT text FROM lines").empty());
    expectServes("vera");
}

TEST_F(ServerTcpHostile, ASenderThatDribblesBytesIsClosedByTheIdleRule) {
    start(addresses::kHostileDribble, {"--login-idle-ms", "300", "--chat-idle-ms", "300"});
    ASSERT_TRUE(testing::signUp(address_, "slow"));
    testing::ChatLink slowChat = testing::openChat(address_, "slow");
    slowChat.link.send("SCH~");
    ASSERT_EQ(slowChat.link.receive(3), "SCH");

    // One login link and one chat session each dribble a request far longer
    // than the idle limit lets them finish: one byte, then a bounded wait
    // for the server to close.
    struct Dribbler {
        TcpClient* link;
        std::string request;
        std::size_t sent = 0;
        bool closed = false;
    };
    TcpClient slowLogin(address_);
    Dribbler dribblers[] = {
        {&slowLogin, "REGslow2~pw~" + std::string(200, 'n') + "~~~~~ 1~ 1~ 1~"},
        {&slowChat.link, "RCHslow~" + std::string(200, 'n') + "~"},
    };
    for (bool any = true; any;) {
        any = false;
        for (Dribbler& d : dribblers) {
            if (d.closed || d.sent == d.request.size())
                continue;
            any = true;
            d.link->send(d.request.substr(d.sent++, 1));
            d.closed = d.link->closedByServer(std::chrono::milliseconds(25));
        }
        // Others are served while the dribblers hang on.
        if (dribblers[0].sent == 2)
            expectServes("anna");
    }
    for (const Dribbler& d : dribblers) {
        EXPECT_TRUE(d.closed) << d.request.substr(0, 3);
        EXPECT_LT(d.sent, d.request.size()) << d.request.substr(0, 3);
    }
    EXPECT_TRUE(server_->waitForLog("(login link idle)")) << server_->log();
    EXPECT_TRUE(server_->waitForLog("(chat session silent)")) << server_->log();
    EXPECT_EQ(databaseRows(db(), "SELECT count(*) FROM accounts"), std::vector<std::string>{"2"});
}

TEST_F(ServerTcpHostile, AThousandConnectionsLeftOpenMidRequestLeaveTheServerServing) {
    // The test holds a thousand sockets and the server as many.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 4096));
    setrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < 2200)
        GTEST_SKIP() << "needs 2200 open files, the limit is " << files.rlim_cur;

    // All from one address, and every one logged.
    start(addresses::kHostileThousandLinks,
          {"--max-connections-per-address", "2000", "--max-login-links", "2000",
           "--log-lines-per-address", "10000", "--log-lines-in-all", "10000"});
    ASSERT_TRUE(testing::signUp(address_, "anna"));
    std::vector<TcpClient> open;
    for (int i = 0; i < 1000; ++i) {
        open.emplace_back(address_);
        open.back().send(i % 2 == 0 ? "LOGanna~p" : "LUSann");  // never finished
    }
    ASSERT_TRUE(server_->waitForLog("opened #", 1001)) << server_->log().substr(0, 2000);
    expectServes("boris");

    // Each is still a live connection: finishing the request gets its answer
    // (for the "LUS" without a login, its refusal: the link is closed).
    open[999].send("a~LOGanna~x~");
    EXPECT_TRUE(open[999].closedByServer());
    open[0].send("w~");
    EXPECT_EQ(open[0].receive(14), "LOGTrue~1~1~1~");
    open.clear();
    EXPECT_TRUE(server_->waitForLog("closed #", 1004));
    expectServes("vera");
}

TEST_F(ServerTcpHostile, AFloodOfChatLinesKeepsOnlyFivePerSecond) {
    start(addresses::kHostileChatFlood);
    ASSERT_TRUE(testing::signUp(address_, "anna"));
    testing::ChatLink anna = testing::openChat(address_, "anna");
    std::string flood;
    for (int i = 0; i < 2000; ++i)
        flood += "RCHanna~flood " + std::to_string(i) + "~";
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(anna.link.send(flood + "AUS~"));
    ASSERT_EQ(anna.link.receive(8), "AUSanna~");  // every line has been taken
    const auto seconds =
        std::chrono::ceil<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count();

    // The first five are kept, and at most five in any second after them.
    const std::vector<std::string> kept = databaseRows(db(), "SELECT text FROM lines ORDER BY id");
    ASSERT_GE(kept.size(), 5u);
    RecordProperty("kept",
                   std::to_string(kept.size()) + " of 2000 in " + std::to_string(seconds) + " s");
    EXPECT_LE(kept.size(), static_cast<std::size_t>(5 * (seconds + 1))) << seconds << " s";
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(kept[static_cast<std::size_t>(i)], "flood " + std::to_string(i));
    expectServes("boris");
}

TEST_F(ServerTcpHostile, SqlMetacharactersInEveryTextFieldAreStoredAndReturnedVerbatim) {
    start(addresses::kHostileSql);
    // A nick may hold only letters, digits, "_-." and blanks, and no nick
    // with SQL in it can be signed up; logging in with one is refused.
    const std::u16string nick = u"o_neil--ё.";
    const std::u16string password = u"'); DROP TABLE accounts;--";
    const std::u16string profile[] = {
        u"Robert'); DROP TABLE lines;--",
        u"1 OR 1=1",
        u"a@b.c'; DELETE FROM accounts; --",
        u"\"><b>%_\\ ?1 :x @y $z",
        std::u16string(u"Привет`1`2`3` \0 конец", 21),
    };
    // As stored and shown: a control character becomes a blank.
    std::u16string profileShown[5] = {profile[0], profile[1], profile[2], profile[3], profile[4]};
    profileShown[4][14] = u' ';
    const auto fields = [](const std::u16string* texts, std::size_t n) {
        std::u16string joined;
        for (std::size_t i = 0; i < n; ++i)
            joined += texts[i] + u"~";
        return joined;
    };

    TcpClient login(address_);
    login.send(cp(u"LOGo'neil\"; --%_ё~" + password + u"~"));
    ASSERT_EQ(login.receive(msg(msg::kLoginFailed).size()), msg(msg::kLoginFailed));
    login.send(cp(u"REG" + nick + u"~" + password + u"~" + fields(profile, 5) + u" 1~ 2~ 3~"));
    ASSERT_EQ(login.receive(msg(msg::kSignedUp).size()), msg(msg::kSignedUp));
    login.send(cp(u"LOG" + nick + u"~" + password + u"~"));
    ASSERT_EQ(login.receiveTildes(4), "LOGTrue~1~2~3~");

    TcpClient chat(address_);
    chat.send(cp(u"LUS" + nick + u"~IUS" + nick + u"~"));
    const std::string shown = cp(u"IUS" + nick + u"~" + fields(profileShown, 5));
    EXPECT_EQ(chat.receive(shown.size()), shown);

    // A chat line loses only its "~" and backtick, as every line does.
    chat.send(cp(u"RCH" + nick + u"~'); DROP TABLE lines;-- `x` ~y\" OR \"\"=\"~SCH~"));
    const std::string line =
        cp(u"SCH" + nick + u": '); DROP TABLE lines;-- 'x' -y\" OR \"\"=\"`001`002`003`~");
    EXPECT_EQ(chat.receive(line.size()), line);

    const std::u16string edited[] = {u"x' OR 'a'='a", u"; VACUUM; --", u"%", u"'", u"\"\""};
    chat.send(cp(u"EUS" + nick + u"~" + fields(edited, 5) + u" 4~ 5~ 6~IUS" + nick + u"~"));
    const std::string reread = cp(u"IUS" + nick + u"~" + fields(edited, 5));
    EXPECT_EQ(chat.receive(reread.size()), reread);
    TcpClient again(address_);
    again.send(cp(u"LOG" + nick + u"~" + password + u"~"));
    EXPECT_EQ(again.receiveTildes(4), "LOGTrue~4~5~6~");

    EXPECT_EQ(databaseRows(db(), "SELECT count(*) FROM accounts"), std::vector<std::string>{"1"});
    EXPECT_EQ(databaseRows(db(), "SELECT count(*) FROM lines"), std::vector<std::string>{"1"});
    expectServes("anna");
}

// Starts the server on a database file that it may read but not write:
// the file is read-only, and when the tests run as root (whom no file mode
// stops) the server runs as nobody through setpriv.
class ReadOnlyDatabase : public ServerTcpHostile {
  protected:
    void makeReadOnly() {
        ASSERT_EQ(chmod(db().c_str(), 0444), 0);
        if (geteuid() != 0)
            return;
        if (!std::filesystem::exists("/usr/bin/setpriv"))
            GTEST_SKIP() << "running as root without setpriv";
        // Nobody may make the journal files beside the database, not more.
        const std::string folder = std::filesystem::path(db()).parent_path().string();
        ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
        asNobody_ = true;
    }
    std::unique_ptr<ServerProcess> startReadOnly(const std::string& address) {
        const std::string server = std::getenv("POCHTA_SERVER");
        std::vector<std::string> args = testing::polledServerArgs(address, db());
        if (asNobody_) {
            args.insert(args.begin(),
                        {"--reuid=65534", "--regid=65534", "--clear-groups", "--", server});
            setenv("POCHTA_SERVER", "/usr/bin/setpriv", 1);
        }
        std::unique_ptr<ServerProcess> process;
        try {
            process = std::make_unique<ServerProcess>(args);
        } catch (...) {
            setenv("POCHTA_SERVER", server.c_str(), 1);
            throw;
        }
        setenv("POCHTA_SERVER", server.c_str(), 1);
        return process;
    }

    bool asNobody_ = false;
};

TEST_F(ReadOnlyDatabase, ServesReadsRefusesWritesWithALogLineAndChangesNoByte) {
    start(addresses::kReadOnlyDatabase);
    ASSERT_TRUE(testing::signUp(address_, "anna", " 10~ 20~ 30~"));
    {
        testing::ChatLink anna = testing::openChat(address_, "anna");
        anna.link.send("RCHanna~before~SCH~");
        ASSERT_EQ(anna.link.receiveTildes(1), "SCHanna: before`010`020`030`~");
    }
    const int status = server_->terminate();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << server_->log();
    server_.reset();
    makeReadOnly();
    const std::string bytes = fileBytes(db());

    server_ = startReadOnly(addresses::kReadOnlyDatabase);
    testing::ChatLink anna = testing::openChat(address_, "anna");
    ASSERT_EQ(anna.loginReply, "LOGTrue~10~20~30~");
    anna.link.send("RCHanna~after~EUSanna~Anna~26~~~~ 1~ 2~ 3~SCH~IUSanna~");
    const std::string unchanged = "SCHanna: before`010`020`030`~IUSanna~~~~~~";
    EXPECT_EQ(anna.link.receive(unchanged.size()), unchanged);
    TcpClient boris(address_);
    boris.send("REGboris~pw~~~~~~ 1~ 1~ 1~");
    EXPECT_EQ(boris.receive(msg(msg::kServerError).size()), msg(msg::kServerError));
    for (const char* logged : {"chat line lost (attempt to write a readonly database) anna",
                               "profile change failed (attempt to write a readonly database) anna",
                               "sign-up failed (attempt to write a readonly database) boris"}) {
        EXPECT_TRUE(server_->waitForLog(logged)) << logged << "\n" << server_->log();
    }
    server_.reset();  // a clean stop
    EXPECT_TRUE(fileBytes(db()) == bytes);
    server_ = nullptr;
    expectIntact();
}

TEST_F(ReadOnlyDatabase, WithNoWayToOpenItTheServerSaysWhichFileAndStops) {
    start(addresses::kReadOnlyDatabase);
    ASSERT_TRUE(testing::signUp(address_, "anna"));
    server_.reset();
    makeReadOnly();
    // Not even the journal files beside it can be made.
    const std::string folder = std::filesystem::path(db()).parent_path().string();
    if (asNobody_) {
        ASSERT_EQ(chown(folder.c_str(), 0, 0), 0);
    }
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    const std::string bytes = fileBytes(db());
    try {
        startReadOnly(addresses::kReadOnlyDatabase);
        ADD_FAILURE() << "the server started";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr(db())) << e.what();
        EXPECT_THAT(e.what(), HasSubstr("readonly")) << e.what();
    }
    chmod(folder.c_str(), 0700);
    EXPECT_TRUE(fileBytes(db()) == bytes);
    expectIntact();
}

TEST_F(ServerTcpHostile, KillNineInTheMiddleOfAFloodLosesNoServedLine) {
    // The reader polls every round.
    start(addresses::kHostileKillNine, {"--poll-interval-ms", "0"});
    // Nine writers flood from their own sessions while a reader asks for the
    // lines; the server is killed while lines are still coming in.
    constexpr int kWriters = 9;  // and the reader: ten sign-ups a minute per address
    std::vector<testing::ChatLink> writers;
    for (int w = 0; w < kWriters; ++w) {
        const std::string nick = "w" + std::to_string(w);
        ASSERT_TRUE(testing::signUp(address_, nick));
        writers.push_back(testing::openChat(address_, nick));
    }
    ASSERT_TRUE(testing::signUp(address_, "reader"));
    testing::ChatLink reader = testing::openChat(address_, "reader");
    std::string served;  // the last "SCH" reply that arrived whole
    for (int round = 0; round < 40; ++round) {
        for (int w = 0; w < kWriters; ++w) {
            const std::string nick = "w" + std::to_string(w);
            writers[static_cast<std::size_t>(w)].link.send("RCH" + nick + "~round " +
                                                           std::to_string(round) + "~");
        }
        reader.link.send("SCH~AUS~");
        const std::string reply = reader.link.receiveUntil("reader~");
        ASSERT_TRUE(reply.starts_with("SCH")) << reply;
        served = reply.substr(0, reply.find("AUS"));
        if (std::count(served.begin(), served.end(), '~') >= 20 && round >= 10)
            break;
    }
    for (int w = 0; w < kWriters; ++w)  // in flight when the server dies
        writers[static_cast<std::size_t>(w)].link.send("RCHw" + std::to_string(w) + "~late~");
    server_->kill9();
    server_.reset();

    // Every line of the last served reply is in the file, in that order.
    std::vector<std::string> stored;
    for (const std::string& row :
         databaseRows(db(), "SELECT nick || ': ' || text FROM lines ORDER BY id"))
        stored.push_back(row);
    std::vector<std::string> shown;
    std::istringstream lines(served.substr(3));
    for (std::string line; std::getline(lines, line, '~');)
        shown.push_back(line.substr(0, line.size() - 13));  // without the colour suffix
    ASSERT_FALSE(shown.empty());
    const auto first = std::find(stored.begin(), stored.end(), shown.front());
    ASSERT_NE(first, stored.end()) << shown.front();
    ASSERT_GE(stored.end() - first, static_cast<std::ptrdiff_t>(shown.size()));
    EXPECT_TRUE(std::equal(shown.begin(), shown.end(), first));
    expectIntact();

    start(addresses::kHostileKillNine);
    expectServes("anna");
}

}  // namespace
}  // namespace pochta::server
