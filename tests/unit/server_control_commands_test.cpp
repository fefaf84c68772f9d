// The control socket's requests without a socket: who and stats answer in
// their line format, the changes end sessions and drop kept replies and log
// one line naming the user, and a malformed request is refused with an
// "error" line and changes nothing.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "server/control/control_commands.h"
#include "server/store/sqlite/sqlite_account_status.h"
#include "server/store/sqlite/sqlite_store.h"
#include "server/wire/nick.h"
#include "support/settled_outcome.h"
#include "support/temp_dir.h"

namespace pochta::server {
namespace {

using testing::finished;
using testing::settled;

class FixedClock final : public Clock {
  public:
    TimePoint now() const override { return TimePoint(std::chrono::hours(1000)); }
};

class ControlCommandsTest : public ::testing::Test {
  protected:
    // A chat session of `nick` (signed up first) through the handler.
    Client join(const std::u16string& nick) {
        Client login;
        login.id = nextId_++;
        login.address = "10.0.0.1";
        finished(handler_.handle(login, u"REG" + nick + u"~pw~~~~~~ 1~ 2~ 3~"), login);
        finished(handler_.handle(login, u"LOG" + nick + u"~pw~"), login);
        Client chat;
        chat.id = nextId_++;
        chat.address = "10.0.0.1";
        settled(handler_.handle(chat, u"LUS" + nick + u"~"), chat);
        EXPECT_TRUE(chat.chat);
        return chat;
    }

    testing::TempDir dir_;
    SqliteStore store_{dir_.file("pochta.db")};
    SqliteAccountStatus accounts_{dir_.file("pochta.db")};
    PasswordHasher hasher_{PasswordHasher::Cost::Minimal};
    FixedClock clock_;
    std::ostringstream logged_;
    Log log_{logged_};
    InlineStoreWriter writer_{store_};
    InlineStoreReader reader_{store_};
    RequestHandler handler_{reader_, writer_, hasher_, clock_, log_, accounts_};
    ControlCommands commands_{handler_, log_, clock_, [] { return std::int64_t{1700000000}; }};
    std::uint64_t nextId_ = 1;
};

TEST_F(ControlCommandsTest, WhoStatsAndKickAnswerInTheirLineFormat) {
    Client anna = join(u"Анна");
    EXPECT_EQ(commands_.run("who", "root (uid 0)"), "Анна\t10.0.0.1\t1700000000\nok\n");
    EXPECT_EQ(commands_.run("stats", "root (uid 0)"),
              "sessions\t1\ntls-sessions\t0\nplain-sessions\t1\nrequests\t3\nsign-ups\t1\nrefused-"
              "logins\t0\nstarted\t1700000000\n"
              "ok\n");
    EXPECT_EQ(commands_.run("kick\tАННА", "alice (uid 1000)"), "ok\t1\n");
    EXPECT_FALSE(anna.chat);
    EXPECT_EQ(commands_.run("who", "root (uid 0)"), "ok\n");
    EXPECT_EQ(commands_.run("kick\tАнна", "alice (uid 1000)"), "ok\t0\n");
    EXPECT_NE(logged_.str().find("control: alice (uid 1000): kicked АННА (1 chat session ended)"),
              std::string::npos)
        << logged_.str();
}

TEST_F(ControlCommandsTest, MalformedRequestsAreRefusedAndChangeNothing) {
    Client anna = join(u"anna");
    const std::string before = logged_.str();
    for (const char* request : {"", "who\tx", "stats\t1", "kick", "kick\t", "ban", "deluser\t",
                                "adduser\ta\tb", "kick\ta\tb\tc", "kick\tanna\xff", "purge\t3",
                                "purge\t3\tx\ty", "KICK\tanna", "shutdown"}) {
        const std::string reply = commands_.run(request, "root (uid 0)");
        EXPECT_TRUE(reply.starts_with("error\t") && reply.ends_with("\n") &&
                    reply.find('\n') == reply.size() - 1)
            << "[" << request << "] " << reply;
    }
    EXPECT_TRUE(anna.chat);
    EXPECT_EQ(logged_.str(), before);
}

}  // namespace
}  // namespace pochta::server
