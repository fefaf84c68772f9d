// The control socket's requests without a socket: who and stats answer in
// their line format, the changes end sessions and drop kept replies and log
// one line naming the user, and a malformed request is refused with an
// "error" line and changes nothing. A request about a change stored in
// another database than the server's, or in none it names, or from another
// version of pochtactl, is refused, ends nothing and logs nothing.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "server/control/control_commands.h"
#include "server/control/control_line.h"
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

// The server's database in these tests, and a copy of it.
const DatabaseIdentity kServed{"sqlite:2049:77", "/srv/pochta.db", "device 8:1, inode 77"};
const std::string kCopy = "sqlite:2049:78";

class ControlCommandsTest : public ::testing::Test {
  protected:
    // `request` as pochtactl sends it, about `database` (a key or "-").
    std::string ask(const std::string& request, const std::string& database = kServed.key,
                    const std::string& who = "root (uid 0)") {
        return commands_.run(std::string(kControlVersion) + "\t" + database + "\t" + request, who);
    }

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
    ControlCommands commands_{handler_, log_, clock_, [] { return std::int64_t{1700000000}; },
                              kServed};
    std::uint64_t nextId_ = 1;
};

TEST_F(ControlCommandsTest, WhoStatsAndKickAnswerInTheirLineFormat) {
    Client anna = join(u"Анна");
    EXPECT_EQ(ask("who", "-"), "Анна\t10.0.0.1\t1700000000\nok\n");
    EXPECT_EQ(ask("stats", "-"),
              "sessions\t1\ntls-sessions\t0\nplain-sessions\t1\nrequests\t3\nsign-ups\t1\nrefused-"
              "logins\t0\nstarted\t1700000000\n"
              "ok\n");
    EXPECT_EQ(ask("kick\tАННА", "-", "alice (uid 1000)"), "ok\t1\n");
    EXPECT_FALSE(anna.chat);
    EXPECT_EQ(ask("who"), "ok\n") << "who may name the server's database too";
    EXPECT_EQ(ask("kick\tАнна", "-", "alice (uid 1000)"), "ok\t0\n");
    EXPECT_EQ(ask("serves"), "ok\n");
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
        const std::string reply = ask(request);
        EXPECT_TRUE(reply.starts_with("error\t") && reply.ends_with("\n") &&
                    reply.find('\n') == reply.size() - 1)
            << "[" << request << "] " << reply;
    }
    EXPECT_TRUE(anna.chat);
    EXPECT_EQ(logged_.str(), before);
}

TEST_F(ControlCommandsTest, AChangeInAnotherDatabaseOrInNoneNamedIsRefusedAndNotLogged) {
    Client anna = join(u"anna");
    const std::string before = logged_.str();
    const std::string otherDatabase = "other-database\t/srv/pochta.db, device 8:1, inode 77\n";
    for (const char* request :
         {"ban\tanna\tspam", "deluser\tanna\tlines", "purge\t3\tby anna", "adduser\tvera",
          "passwd\tanna", "unban\tanna", "serves", "kick\tanna", "who"}) {
        SCOPED_TRACE(request);
        EXPECT_EQ(ask(request, kCopy), otherDatabase);
        EXPECT_EQ(ask(request, ""), otherDatabase);
    }
    for (const char* request : {"ban\tanna", "deluser\tanna", "purge\t3\tby id", "adduser\tvera",
                                "passwd\tanna", "unban\tanna", "serves"}) {
        EXPECT_EQ(ask(request, "-"), "error\t" + std::string(splitControlFields(request)[0]) +
                                         " needs the database it is about\n");
    }
    // Another version of pochtactl, older (no version, no database) or newer.
    EXPECT_EQ(commands_.run("ban\tanna", "root (uid 0)"),
              "error\tthis pochtactl is older than pochta-server: its requests name no database "
              "(use the pochtactl installed with this server)\n");
    EXPECT_EQ(commands_.run("pochtactl/3\t" + kServed.key + "\tban\tanna", "root (uid 0)"),
              "error\tpochtactl and pochta-server are of different versions (use the pochtactl "
              "installed with this server)\n");
    EXPECT_TRUE(anna.chat);
    EXPECT_EQ(logged_.str(), before);
    EXPECT_EQ(ask("ban\tanna"), "ok\t1\n");
    EXPECT_FALSE(anna.chat);
}

// A server that could not read its database's identity takes no request
// that names a database, and says what it serves and why.
TEST_F(ControlCommandsTest, WithoutItsOwnIdentityTheServerTakesNoChange) {
    ControlCommands unsure{
        handler_,
        log_,
        clock_,
        [] { return std::int64_t{1700000000}; },
        {"", "postgresql://pochta@db/pochta", "whose identity cannot be read (x)"}};
    const std::string prefix = std::string(kControlVersion) + "\t";
    EXPECT_EQ(unsure.run(prefix + "\tserves", "root (uid 0)"),
              "other-database\tpostgresql://pochta@db/pochta, whose identity cannot be read (x)\n");
    EXPECT_EQ(unsure.run(prefix + "-\twho", "root (uid 0)"), "ok\n");
}

}  // namespace
}  // namespace pochta::server
