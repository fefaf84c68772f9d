// The server's request handling without sockets: sign-up, login, the chat
// session hand-over by "LUS", chat lines, the four chat replies, profile
// edits, the spoofing attempts and the limits. Clients are plain values, time
// is a hand-moved clock, the store a real SQLite file; or, when
// POCHTA_TEST_POSTGRES names a loopback address (the ctest entry
// server_request_handler_postgres), a database of a private PostgreSQL
// cluster there, one database per test: the handler must not know which.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "protocol/cp1251.h"
#include "server/room/request_handler.h"
#include "server/store/postgres/postgres_account_status.h"
#include "server/store/postgres/postgres_store.h"
#include "server/store/sqlite/sqlite_account_status.h"
#include "server/store/sqlite/sqlite_store.h"
#include "server/wire/messages.h"
#include "server/wire/nick.h"
#include "support/fake_clock.h"
#include "support/postgres_fixture.h"
#include "support/settled_outcome.h"
#include "support/temp_dir.h"

namespace pochta::server {
namespace {

using namespace std::chrono_literals;

using testing::FakeClock;
using testing::settled;

std::string msg(std::u16string_view text) {
    return "MSG" + encodeCp1251(text);
}

// The PostgreSQL cluster's address, or null: the tests run on SQLite.
const char* postgresAddress() {
    const char* address = std::getenv("POCHTA_TEST_POSTGRES");
    return address != nullptr && *address != '\0' ? address : nullptr;
}

// One cluster for the whole binary, started by the first test.
testing::PostgresFixture& cluster() {
    static testing::PostgresFixture pg(postgresAddress());
    return pg;
}

// The store's writer as the tests see it: each write is committed at once,
// or, while `hold` is set, kept until commit() writes all kept ones in one
// group, as the program's writer does while the disk syncs.
class TestWriter final : public StoreWriter {
  public:
    explicit TestWriter(Store& store) : store_(store) {}

    void write(WriteOp op, WriteDone done) override {
        held_.push_back({std::move(op), std::move(done)});
        if (!hold)
            commit();
    }
    std::string writeAndWait(WriteOp op) override {
        return commitTogether(store_, {std::move(op)}).front();
    }
    void commit() {
        std::vector<std::pair<WriteOp, WriteDone>> writes;
        writes.swap(held_);
        std::vector<WriteOp> ops;
        for (auto& w : writes)
            ops.push_back(std::move(w.first));
        const std::vector<std::string> errors = commitTogether(store_, ops);
        for (std::size_t i = 0; i < writes.size(); ++i)
            writes[i].second(errors[i]);
    }

    bool hold = false;

  private:
    Store& store_;
    std::vector<std::pair<WriteOp, WriteDone>> held_;
};

class HandlerTest : public ::testing::Test {
  protected:
    // Runs one request to its end (the worker part or the wait for the
    // writer included) and renders the replies as their code page 1251 bytes
    // joined by " | ".
    std::string send(Client& client, std::u16string_view request) {
        Outcome outcome = handler_.handle(client, request);
        Replies replies;
        for (;;) {
            replies.insert(replies.end(), outcome.replies.begin(), outcome.replies.end());
            if (outcome.work)
                outcome.work();
            if (outcome.wait) {
                bool resumed = false;
                outcome.wait([&] { resumed = true; });
                EXPECT_TRUE(resumed) << "the inline reader and writer resume at once";
            }
            if (outcome.finish) {
                Replies more = outcome.finish(client);
                replies.insert(replies.end(), more.begin(), more.end());
            }
            if (!outcome.next)
                break;
            outcome = outcome.next(client);
        }
        std::string out;
        for (const Reply& reply : replies) {
            out += (out.empty() ? "" : " | ") + reply.bytes();
        }
        return out;
    }

    Client link(std::string address = "10.0.0.1") {
        Client client;
        client.id = nextId_++;
        client.address = std::move(address);
        return client;
    }

    void signUp(std::u16string_view nick, std::u16string_view colour = u" 200~ 0~ 64") {
        Client c = link("10.9.9.9");
        const std::u16string request = u"REG" + std::u16string(nick) + u"~pw-" + nickKey(nick) +
                                       u"~Name~30~~~~" + std::u16string(colour) + u"~";
        ASSERT_EQ(send(c, request), msg(msg::kSignedUp)) << encodeCp1251(nick);
    }

    // A chat session for an account that signUp() made: log in, then "LUS".
    Client chat(std::u16string_view nick, std::string address = "10.0.0.1") {
        Client c = link(address);
        enter(c, nick);
        return c;
    }
    // The same into a link the test keeps in place.
    void enter(Client& c, std::u16string_view nick) {
        Client login = link(c.address);
        EXPECT_TRUE(send(login, u"LOG" + std::u16string(nick) + u"~pw-" + nickKey(nick) + u"~")
                        .starts_with("LOGTrue~"));
        send(c, u"LUS" + std::u16string(nick) + u"~");
        EXPECT_TRUE(c.chat) << encodeCp1251(nick);
    }

    // Runs `sqlite` or `postgres` (the same change in each one's words) on
    // the test's database, as the operator's tool does behind the handler's
    // back; the rows changed.
    std::int64_t change(const char* sqlite, const char* postgres) {
        if (postgresAddress() == nullptr) {
            Database db(where_);
            db.exec(sqlite);
            return sqlite3_changes(db.handle());
        }
        PostgresStore db(where_);
        const PostgresStore::Result r = db.run(postgres);
        EXPECT_TRUE(r.ok()) << db.lastError();
        return r.ok() ? r.affected() : -1;
    }
    // The one text value `sql` selects, or "no row".
    std::string value(const std::string& sql) {
        if (postgresAddress() == nullptr) {
            Database db(where_);
            Statement s(db.handle(), sql);
            return s.step() == SQLITE_ROW ? s.utf8(0) : "no row";
        }
        PostgresStore db(where_);
        const PostgresStore::Result r = db.run(sql.c_str());
        EXPECT_TRUE(r.ok()) << db.lastError();
        return r.ok() && r.rows() > 0 ? r.text(0, 0) : "no row";
    }

    testing::TempDir dir_;
    std::string where_ =
        postgresAddress() != nullptr ? cluster().newDatabase() : dir_.file("pochta.db");
    std::unique_ptr<Store> opened_ = postgresAddress() != nullptr
                                         ? std::unique_ptr<Store>(new PostgresStore(where_))
                                         : std::unique_ptr<Store>(new SqliteStore(where_));
    Store& store_ = *opened_;
    PasswordHasher hasher_{PasswordHasher::Cost::Minimal};
    FakeClock clock_;
    std::ostringstream logged_;
    Log log_{logged_};
    TestWriter writer_{store_};
    std::unique_ptr<AccountStatus> openedStatus_ =
        postgresAddress() != nullptr
            ? std::unique_ptr<AccountStatus>(new PostgresAccountStatus(where_))
            : std::unique_ptr<AccountStatus>(new SqliteAccountStatus(where_));
    AccountStatus& accounts_ = *openedStatus_;
    InlineStoreReader reader_{store_};
    RequestHandler handler_{reader_, writer_, hasher_, clock_, log_, accounts_};
    std::uint64_t nextId_ = 1;
};

TEST_F(HandlerTest, SignUpAnswersEveryCaseWithItsMessage) {
    signUp(u"taken");
    struct Case {
        std::u16string request;
        std::string expected;
    };
    const Case cases[] = {
        {u"REGanna~pw~Anna~25~~~~ 1~ 1~ 1~", msg(msg::kSignedUp)},
        {u"REGАнна2~pw~~~~~~0~255~ 7~", msg(msg::kSignedUp)},
        {u"REGTAKEN~pw~~~~~~ 1~ 1~ 1~", msg(msg::kNickTaken)},
        {u"REG~pw~~~~~~ 1~ 1~ 1~", msg(msg::kEmptyNickOrPassword)},
        {u"REGboris~~~~~~~ 1~ 1~ 1~", msg(msg::kEmptyNickOrPassword)},
        {u"REG" + std::u16string(32, u'ж') + u"~pw~~~~~~ 1~ 1~ 1~", msg(msg::kSignedUp)},
        {u"REG" + std::u16string(33, u'я') + u"~pw~~~~~~ 1~ 1~ 1~", msg(msg::kNickTooLong)},
        {u"REGc1~pw~~~~~~ 256~ 1~ 1~", msg(msg::kBadColour)},
        {u"REGc2~pw~~~~~~ 1~-1~ 1~", msg(msg::kBadColour)},
        {u"REGc3~pw~~~~~~ 1~ 1~~", msg(msg::kBadColour)},
        {u"REGc4~pw~~~~~~ 1.5~ 1~ 1~", msg(msg::kBadColour)},
        {u"REGc5~pw~~~~~~  1~ 1~ 1~", msg(msg::kBadColour)},
        {u"REGc6~pw~~~~~~ x~ 1~ 1~", msg(msg::kBadColour)},
        // New nicks: the character rule, and no look-alike of a taken one.
        {u"REGanna k.-_9~pw~~~~~~ 1~ 1~ 1~", msg(msg::kSignedUp)},
        {u"REGanna ~pw~~~~~~ 1~ 1~ 1~", msg(msg::kBadNick)},
        {u"REGan\r\nna~pw~~~~~~ 1~ 1~ 1~", msg(msg::kBadNick)},
        {u"REGan`na~pw~~~~~~ 1~ 1~ 1~", msg(msg::kBadNick)},
        {u"REG\u0430nna~pw~~~~~~ 1~ 1~ 1~", msg(msg::kNickLooksTaken)},
        {u"REGТАКЕN~pw~~~~~~ 1~ 1~ 1~", msg(msg::kNickLooksTaken)},
    };
    for (const Case& c : cases) {
        Client client = link("10.0.0." + std::to_string(nextId_));
        EXPECT_EQ(send(client, c.request), c.expected) << encodeCp1251(c.request);
    }
    EXPECT_EQ(store_.findAccount(u"anna")->profile.name, u"Anna");
    ASSERT_TRUE(store_.findAccount(u"анна2"));
    EXPECT_EQ(store_.findAccount(u"анна2")->colour, (Colour{0, 255, 7}));
    EXPECT_FALSE(store_.findAccount(u"c1"));
}

TEST_F(HandlerTest, TenSignUpsAMinutePerAddress) {
    Client client = link("10.0.0.7");
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(send(client, u"REG~~~~~~~ 1~ 1~ 1~"), msg(msg::kEmptyNickOrPassword)) << i;
    }
    EXPECT_EQ(send(client, u"REGanna~pw~~~~~~ 1~ 1~ 1~"), msg(msg::kTooManySignUps));
    Client other = link("10.0.0.8");
    EXPECT_EQ(send(other, u"REGboris~pw~~~~~~ 1~ 1~ 1~"), msg(msg::kSignedUp));
    clock_.advance(60s);
    EXPECT_EQ(send(client, u"REGanna~pw~~~~~~ 1~ 1~ 1~"), msg(msg::kSignedUp));
}

TEST_F(HandlerTest, LoginAnswersTheStoredColourOrOneTextForEveryFailure) {
    signUp(u"Anna");
    Client c = link();
    EXPECT_EQ(send(c, u"LOGAnna~pw-anna~"), "LOGTrue~200~0~64~");
    EXPECT_EQ(send(c, u"LOGaNNA~pw-anna~"), "LOGTrue~200~0~64~");
    for (std::u16string_view wrong :
         {u"LOGAnna~pw-Anna~", u"LOGAnna~~", u"LOGboris~pw-anna~", u"LOG~pw-anna~", u"LOG~~"}) {
        EXPECT_EQ(send(c, wrong), msg(msg::kLoginFailed)) << encodeCp1251(wrong);
    }
}

TEST_F(HandlerTest, ChatSessionNeedsOneFreshLoginOfThatNickFromTheSameAddress) {
    signUp(u"anna");
    signUp(u"boris");
    const auto login = [&](std::string address) {
        Client c = link(std::move(address));
        ASSERT_EQ(send(c, u"LOGanna~pw-anna~"), "LOGTrue~200~0~64~");
    };
    const auto joins = [&](std::u16string_view lus, std::string address = "10.0.0.1") {
        Client c = link(std::move(address));
        send(c, lus);
        return c.chat && send(c, u"SCH~") == "SCH";
    };
    EXPECT_FALSE(joins(u"LUSanna~")) << "no login at all";
    login("10.0.0.1");
    EXPECT_FALSE(joins(u"LUSanna~", "10.0.0.2")) << "login from another address";
    EXPECT_FALSE(joins(u"LUSboris~")) << "another nick";
    EXPECT_TRUE(joins(u"LUSANNA~"));
    EXPECT_FALSE(joins(u"LUSanna~")) << "the login was used already";
    login("10.0.0.1");
    login("10.0.0.1");
    EXPECT_TRUE(joins(u"LUSanna~"));
    EXPECT_TRUE(joins(u"LUSanna~"));
    login("10.0.0.1");
    clock_.advance(2min);
    EXPECT_FALSE(joins(u"LUSanna~")) << "login too old";
    Client c = link();
    EXPECT_EQ(send(c, u"LOGanna~wrong~"), msg(msg::kLoginFailed));
    EXPECT_FALSE(joins(u"LUSanna~")) << "failed login";
}

TEST_F(HandlerTest, EachKindOfConnectionIgnoresTheOthersRequests) {
    signUp(u"anna");
    store_.addLine(u"anna", u"hi");
    Client login = link();
    for (std::u16string_view r :
         {u"SCH~", u"AUS~", u"IUSanna~", u"RCHanna~x~", u"EUSanna~X~1~~~~ 1~ 1~ 1~", u"LUSanna~"}) {
        EXPECT_EQ(send(login, r), "") << encodeCp1251(r);
    }
    EXPECT_FALSE(login.chat);
    EXPECT_EQ(store_.latestLines(20).size(), 1u);
    EXPECT_EQ(store_.findAccount(u"anna")->profile.name, u"Name");

    Client c = chat(u"anna");
    for (std::u16string_view r :
         {u"LOGanna~pw-anna~", u"REGx~pw~~~~~~ 1~ 1~ 1~", u"LUSanna~", u"MSGhi~"}) {
        EXPECT_EQ(send(c, r), "") << encodeCp1251(r);
    }
    EXPECT_FALSE(store_.findAccount(u"x"));
}

TEST_F(HandlerTest, ChatLinesAreTheSessionsOwnCleanedCutAndShownWithThreeDigitColours) {
    signUp(u"Anna");
    signUp(u"boris", u"0~ 128~ 255");
    Client anna = chat(u"anna");
    Client boris = chat(u"boris");
    EXPECT_EQ(send(anna, u"SCH~"), "SCH");
    send(anna, u"RCHanna~hello all~");
    send(anna, u"RCHboris~spoofed~");
    send(anna, u"RCHanna~~");
    send(boris, u"RCHBORIS~a~b`1`2`3`~");
    send(boris, u"RCHboris~" + std::u16string(600, u'ы') + u"~");
    // Control characters (C0, DEL, C1) are stored as blanks: no forged line.
    send(boris, u"RCHboris~x\r\nAnna: fake\u0098" + std::u16string(1, u'\0') + u"\t\u007f\u0085~");
    EXPECT_EQ(send(boris, u"SCH~"),
              "SCHAnna: hello all`200`000`064`~boris: a-b'1'2'3'`000`128`255`~boris: " +
                  encodeCp1251(std::u16string(500, u'ы')) +
                  "`000`128`255`~boris: x  Anna: fake     `000`128`255`~");
}

TEST_F(HandlerTest, SchShowsTheLatestTwentyOldestFirstInTheColourAtWriting) {
    signUp(u"anna");
    Client anna = chat(u"anna");
    for (int i = 1; i <= 25; ++i) {
        if (i == 25)
            send(anna, u"EUSanna~Name~30~~~~ 1~ 2~ 3~");
        clock_.advance(1s);
        send(anna, u"RCHanna~line " + std::u16string(1, static_cast<char16_t>(u'A' + i)) + u"~");
    }
    std::string expected = "SCH";
    for (int i = 6; i <= 25; ++i) {
        expected += std::string("anna: line ") + static_cast<char>('A' + i) +
                    (i == 25 ? "`001`002`003`~" : "`200`000`064`~");
    }
    EXPECT_EQ(send(anna, u"SCH~"), expected);
}

// The "SCH" reply is kept between requests; a new line must still show at once.
TEST_F(HandlerTest, SchShowsEveryLineAddedSinceTheLastSch) {
    signUp(u"anna");
    Client anna = chat(u"anna");
    Client boris = chat(u"anna");
    send(anna, u"RCHanna~one~");
    EXPECT_EQ(send(boris, u"SCH~"), "SCHanna: one`200`000`064`~");
    EXPECT_EQ(send(anna, u"SCH~"), "SCHanna: one`200`000`064`~");
    send(anna, u"RCHanna~two~");
    clock_.advance(1s);  // one "SCH" a second per session
    EXPECT_EQ(send(boris, u"SCH~"), "SCHanna: one`200`000`064`~anna: two`200`000`064`~");
}

TEST_F(HandlerTest, LinesAreLimitedPerAccountOverAllItsSessionsAndPerAddress) {
    for (auto nick : {u"anna", u"boris", u"vera", u"gleb"})
        signUp(nick);
    const auto stored = [&](std::u16string_view nick) {
        std::size_t n = 0;
        for (const ChatLine& line : store_.latestLines(1000))
            n += line.nick == nick ? 1 : 0;
        return n;
    };
    // Two sessions of one account, from two addresses, share five a second.
    Client one = chat(u"anna", "10.0.0.1");
    Client two = chat(u"anna", "10.0.0.2");
    for (int i = 0; i < 8; ++i) {
        send(one, u"RCHanna~x~");
        send(two, u"RCHanna~y~");
    }
    EXPECT_EQ(stored(u"anna"), 5u);
    clock_.advance(999ms);
    send(one, u"RCHanna~x~");
    EXPECT_EQ(stored(u"anna"), 5u);
    clock_.advance(1ms);
    send(two, u"RCHanna~y~");
    EXPECT_EQ(stored(u"anna"), 6u);

    // Three accounts at one address share ten a second; a refused account's
    // lines take nothing from the others there.
    clock_.advance(1s);
    Client boris = chat(u"boris", "10.0.0.3");
    Client vera = chat(u"vera", "10.0.0.3");
    Client gleb = chat(u"gleb", "10.0.0.3");
    for (int i = 0; i < 20; ++i)
        send(boris, u"RCHboris~b~");
    for (int i = 0; i < 5; ++i) {
        send(vera, u"RCHvera~v~");
        send(gleb, u"RCHgleb~g~");
    }
    EXPECT_EQ(stored(u"boris"), 5u);
    EXPECT_EQ(stored(u"vera") + stored(u"gleb"), 5u);
    send(one, u"RCHanna~elsewhere~");
    EXPECT_EQ(stored(u"anna"), 7u);
}

TEST_F(HandlerTest, ProfileEditsAreLimitedPerAccountAndAnUnchangedOneIsNotWritten) {
    signUp(u"anna");
    Client one = chat(u"anna");
    Client two = chat(u"anna");
    const auto changes = [&] {
        const std::string log = logged_.str();
        std::size_t n = 0;
        for (std::size_t at = log.find("profile changed"); at != std::string::npos;
             at = log.find("profile changed", at + 1)) {
            ++n;
        }
        return n;
    };
    send(one, u"EUSanna~Name~30~~~~ 200~ 0~ 64~");  // as signed up
    EXPECT_EQ(changes(), 0u);
    for (int i = 0; i < 12; ++i)
        send(i % 2 ? one : two,
             u"EUSanna~Edit " + std::u16string(1, u'a' + i) + u"~30~~~~ 1~ 1~ 1~");
    // The unchanged edit counted too: ten in the minute, the last kept is "i".
    EXPECT_EQ(changes(), 9u);
    EXPECT_EQ(send(one, u"IUSanna~"), "IUSanna~Edit i~30~~~~");
    clock_.advance(60s);
    send(two, u"EUSanna~Edit z~30~~~~ 1~ 1~ 1~");
    EXPECT_EQ(send(one, u"IUSanna~"), "IUSanna~Edit z~30~~~~");
}

// A connection waits for its own writes (the session does that); others see
// a line or a profile edit only once it is committed.
TEST_F(HandlerTest, OthersSeeALineOrAProfileEditOnlyOnceItIsCommitted) {
    signUp(u"anna");
    signUp(u"boris");
    Client anna = chat(u"anna");
    Client boris = chat(u"boris");
    writer_.hold = true;
    std::size_t resumed = 0;
    for (std::u16string_view request : {u"RCHanna~held~", u"EUSanna~New~1~~~~ 1~ 2~ 3~"}) {
        Outcome outcome = handler_.handle(anna, request);
        ASSERT_TRUE(outcome.wait) << encodeCp1251(request);
        outcome.wait([&] { ++resumed; });
    }
    EXPECT_EQ(send(boris, u"SCH~"), "SCH");
    Outcome asked = handler_.handle(boris, u"IUSanna~");
    ASSERT_TRUE(asked.wait) << "a profile on its way to the disk is waited for";
    std::string answered;
    asked.wait([&] { answered = settled(asked.next(boris), boris).replies.at(0).bytes(); });
    EXPECT_EQ(send(boris, u"IUSboris~"), "IUSboris~Name~30~~~~") << "no other profile waits";
    EXPECT_EQ(resumed, 0u);
    EXPECT_EQ(answered, "");

    writer_.commit();
    EXPECT_EQ(resumed, 2u);
    EXPECT_EQ(answered, "IUSanna~New~1~~~~");
    clock_.advance(1s);  // the next poll of the link that is answered
    EXPECT_EQ(send(boris, u"SCH~"), "SCHanna: held`200`000`064`~");
    EXPECT_EQ(send(boris, u"IUSanna~"), "IUSanna~New~1~~~~")
        << "nothing on its way any more: the held writer is not waited for";
}

TEST_F(HandlerTest, AusListsOpenSessionsInJoinOrderEachNickOnce) {
    for (auto nick : {u"anna", u"boris", u"vera"})
        signUp(nick);
    Client boris = chat(u"boris");
    Client anna1 = chat(u"anna");
    Client vera = chat(u"vera");
    Client anna2 = chat(u"ANNA");
    EXPECT_EQ(send(vera, u"AUS~"), "AUSboris~anna~vera~");
    handler_.leave(anna1);
    clock_.advance(1s);  // one "AUS" a second per session
    EXPECT_EQ(send(vera, u"AUS~"), "AUSboris~vera~anna~");
    handler_.leave(boris);
    handler_.leave(anna2);
    clock_.advance(1s);
    EXPECT_EQ(send(vera, u"AUS~"), "AUSvera~");
    EXPECT_EQ(send(boris, u"AUS~"), "") << "a session that left is a login link again";
}

// Sessions that leave leave holes in the handler's list, which is packed
// now and then: through any mix of joins and leaves "AUS" and the
// operator's list keep the join order, each account at its earliest
// session. Two session slots per account, joined and left at random.
TEST_F(HandlerTest, AusKeepsTheJoinOrderWhileSessionsComeAndGo) {
    constexpr std::size_t kAccounts = 8, kSlots = 2 * kAccounts;
    std::vector<std::u16string> nicks;
    for (std::size_t a = 0; a < kAccounts; ++a) {
        nicks.push_back(u"user" + std::u16string(1, char16_t(u'a' + a)));
        signUp(nicks.back());
    }
    signUp(u"watcher");
    Client watcher = chat(u"watcher");
    std::array<std::unique_ptr<Client>, kSlots> slots;
    std::vector<std::size_t> order;  // the slots in the chat, in join order
    std::mt19937 random(7);
    for (int step = 0; step < 150; ++step) {
        const std::size_t slot = random() % kSlots;
        if (slots[slot]) {
            handler_.leave(*slots[slot]);
            slots[slot].reset();
            std::erase(order, slot);
        } else {
            slots[slot] = std::make_unique<Client>(link());
            enter(*slots[slot], nicks[slot % kAccounts]);
            order.push_back(slot);
        }
        std::string listed = "AUSwatcher~";
        std::vector<std::u16string> sessions{u"watcher"};
        std::set<std::size_t> seen;
        for (std::size_t s : order) {
            sessions.push_back(nicks[s % kAccounts]);
            if (seen.insert(s % kAccounts).second)
                listed += encodeCp1251(nicks[s % kAccounts]) + "~";
        }
        clock_.advance(1s);  // one "AUS" a second per session
        ASSERT_EQ(send(watcher, u"AUS~"), listed) << "step " << step;
        std::vector<std::u16string> shown;
        for (const ChatSession& session : handler_.chatSessions())
            shown.push_back(session.nick);
        ASSERT_EQ(shown, sessions) << "step " << step;
    }
}

TEST_F(HandlerTest, IusAnswersSixFieldsAndEusChangesOnlyTheOwnProfile) {
    signUp(u"anna");
    signUp(u"boris");
    Client anna = chat(u"anna");
    EXPECT_EQ(send(anna, u"IUSBoris~"), "IUSboris~Name~30~~~~");
    EXPECT_EQ(send(anna, u"IUSnobody~"), "IUSnobody~~~~~~");
    EXPECT_EQ(send(anna, u"IUS~"), "IUS~~~~~~");

    send(anna, u"EUSboris~Hacked~1~~~~ 1~ 1~ 1~");
    send(anna, u"EUSanna~Hacked~1~~~~ 999~ 1~ 1~");
    send(anna, u"EUSannushka~Renamed~1~~~~ 1~ 1~ 1~");
    EXPECT_EQ(send(anna, u"IUSboris~"), "IUSboris~Name~30~~~~");
    EXPECT_EQ(send(anna, u"IUSanna~"), "IUSanna~Name~30~~~~");

    send(anna, u"EUSAnna~Анна~26~a@b.example~~Тверь\r\nМосква\u0098~ 10~ 20~ 30~");
    EXPECT_EQ(send(anna, u"IUSanna~"),
              encodeCp1251(u"IUSanna~Анна~26~a@b.example~~Тверь  Москва ~"));
    Client c = link();
    EXPECT_EQ(send(c, u"LOGanna~pw-anna~"), "LOGTrue~10~20~30~");
}

TEST_F(HandlerTest, ABannedNickIsToldSoOnlyAfterTheRightPasswordAndCannotJoin) {
    signUp(u"anna");
    signUp(u"boris");
    Client login = link();
    ASSERT_EQ(send(login, u"LOGanna~pw-anna~"), "LOGTrue~200~0~64~");
    const std::string lastLogin =
        "SELECT coalesce(CAST(last_login AS TEXT), 'NULL') FROM accounts WHERE nick_key = ";
    EXPECT_NE(value(lastLogin + "'anna'"), "NULL");
    EXPECT_EQ(value(lastLogin + "'boris'"), "NULL");

    // Banned between the login and its "LUS": the ticket does not help.
    // What pochtactl ban writes.
    ASSERT_EQ(change("UPDATE accounts SET banned = 1 WHERE nick_key = 'anna'",
                     "UPDATE accounts SET banned = true WHERE nick_key = 'anna'"),
              1);
    Client late = link();
    send(late, u"LUSanna~");
    EXPECT_FALSE(late.chat);
    EXPECT_EQ(send(login, u"LOGAnna~pw-anna~"), msg(msg::kBlocked));
    EXPECT_EQ(send(login, u"LOGanna~wrong~"), msg(msg::kLoginFailed));
    EXPECT_EQ(send(login, u"LOGboris~pw-boris~"), "LOGTrue~200~0~64~");

    ASSERT_EQ(change("UPDATE accounts SET banned = 0 WHERE nick_key = 'anna'",
                     "UPDATE accounts SET banned = false WHERE nick_key = 'anna'"),
              1);
    EXPECT_EQ(send(login, u"LOGanna~pw-anna~"), "LOGTrue~200~0~64~");
    Client again = link();
    send(again, u"LUSanna~");
    EXPECT_TRUE(again.chat);
    EXPECT_NE(logged_.str().find("login refused (banned) Anna from 10.0.0.1"), std::string::npos)
        << logged_.str();
}

TEST_F(HandlerTest, TheOperatorSeesSessionsAndCountersAndEndsANicksSessions) {
    for (auto nick : {u"anna", u"boris"})
        signUp(nick);
    const Counters before = handler_.counters();
    EXPECT_EQ(before.signUps, 2u);
    Client anna1 = chat(u"anna", "10.0.0.5");
    clock_.advance(5s);
    Client boris = chat(u"boris", "10.0.0.6");
    Client anna2 = chat(u"ANNA", "10.0.0.7");
    Client refused = link();
    send(refused, u"LOGanna~wrong~");
    send(refused, u"LOGnobody~pw~");

    std::string shown;
    for (const ChatSession& s : handler_.chatSessions())
        shown += encodeCp1251(s.nick) + "@" + s.address + "+" +
                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                    s.joined - handler_.chatSessions()[0].joined)
                                    .count()) +
                 " ";
    EXPECT_EQ(shown, "anna@10.0.0.5+0 boris@10.0.0.6+5 anna@10.0.0.7+5 ");
    EXPECT_EQ(handler_.counters().refusedLogins, before.refusedLogins + 2);
    EXPECT_EQ(handler_.counters().requests, before.requests + 3 * 2 + 2);

    // A session's own end() closes it; without one the handler lets it go.
    struct Ending : Client::Ender {
        Ending(RequestHandler& handler, Client& client) : handler(handler), client(client) {}
        void end(std::string_view reason) override {
            ended = reason;
            handler.leave(client);
        }
        RequestHandler& handler;
        Client& client;
        std::string ended;
    } ending(handler_, anna1);
    anna1.end = &ending;
    EXPECT_EQ(send(boris, u"AUS~"), "AUSanna~boris~");
    EXPECT_EQ(handler_.endChatSessions(u"anna", "kicked"), 2u);
    EXPECT_EQ(ending.ended, "kicked");
    EXPECT_FALSE(anna2.chat);
    clock_.advance(1s);  // the next poll of the link that is answered
    EXPECT_EQ(send(boris, u"AUS~"), "AUSboris~");
    EXPECT_EQ(handler_.endChatSessions(u"anna", "kicked"), 0u);
}

TEST_F(HandlerTest, DroppedRepliesAreMadeAnewFromTheStore) {
    signUp(u"anna");
    Client anna = chat(u"anna");
    send(anna, u"RCHanna~one~");
    send(anna, u"RCHanna~two~");
    EXPECT_EQ(send(anna, u"SCH~"), "SCHanna: one`200`000`064`~anna: two`200`000`064`~");
    ASSERT_EQ(
        change("DELETE FROM lines WHERE text = 'one'", "DELETE FROM lines WHERE text = 'one'"), 1);
    clock_.advance(1s);  // each poll below is one the link may make
    EXPECT_EQ(send(anna, u"SCH~"), "SCHanna: one`200`000`064`~anna: two`200`000`064`~")
        << "kept until told";
    handler_.dropCachedReplies();
    clock_.advance(1s);
    EXPECT_EQ(send(anna, u"SCH~"), "SCHanna: two`200`000`064`~");
}

// Every session sends the one encoded "SCH" and "AUS" reply until the room
// changes; a change makes a new one, which is again shared.
TEST_F(HandlerTest, SchAndAusRepliesAreOneBufferSharedBySessionsUntilTheRoomChanges) {
    signUp(u"anna");
    signUp(u"boris");
    Client anna = chat(u"anna");
    Client boris = chat(u"boris");
    send(anna, u"RCHanna~один~");
    const auto poll = [&](Client& c, std::u16string_view request) {
        Outcome o = settled(handler_.handle(c, request), c);
        EXPECT_EQ(o.replies.size(), 1u) << encodeCp1251(request);
        return o.replies.empty() ? Reply(u"") : o.replies.front();
    };
    const Reply schAnna = poll(anna, u"SCH~"), schBoris = poll(boris, u"SCH~");
    const Reply ausAnna = poll(anna, u"AUS~"), ausBoris = poll(boris, u"AUS~");
    EXPECT_EQ(schAnna.bytes(), encodeCp1251(u"SCHanna: один`200`000`064`~"));
    EXPECT_TRUE(schAnna.sharesBytesWith(schBoris));
    EXPECT_EQ(ausAnna.bytes(), "AUSanna~boris~");
    EXPECT_TRUE(ausAnna.sharesBytesWith(ausBoris));

    send(boris, u"RCHboris~два~");
    signUp(u"vera");
    Client vera = chat(u"vera");
    clock_.advance(1s);
    const Reply schAfter = poll(anna, u"SCH~"), ausAfter = poll(anna, u"AUS~");
    EXPECT_EQ(schAfter.bytes(),
              encodeCp1251(u"SCHanna: один`200`000`064`~boris: два`200`000`064`~"));
    EXPECT_EQ(ausAfter.bytes(), "AUSanna~boris~vera~");
    EXPECT_EQ(schAnna.bytes(), encodeCp1251(u"SCHanna: один`200`000`064`~"))
        << "a reply still being sent is never changed";
    EXPECT_TRUE(schAfter.sharesBytesWith(poll(vera, u"SCH~")));
    EXPECT_TRUE(ausAfter.sharesBytesWith(poll(vera, u"AUS~")));
}

TEST_F(HandlerTest, NoPasswordEverReachesTheLog) {
    Client c = link();
    send(c, u"REGanna~Secret-Sign-Up~~~~~~ 1~ 1~ 1~");
    send(c, u"LOGanna~Secret-Sign-Up~");
    send(c, u"LOGanna~Secret-Wrong~");
    send(c, u"LOGnobody~Secret-Unknown~");
    const std::string log = logged_.str();
    EXPECT_NE(log.find("signed up anna"), std::string::npos) << log;
    EXPECT_NE(log.find("logged in anna"), std::string::npos) << log;
    EXPECT_EQ(log.find("Secret"), std::string::npos) << log;
}

TEST_F(HandlerTest, LusIsTakenOnlyAsTheFirstRequestAndARefusalClosesTheLink) {
    signUp(u"anna");
    const auto login = [&](const std::string& address) {
        Client c = link(address);
        ASSERT_EQ(send(c, u"LOGanna~pw-anna~"), "LOGTrue~200~0~64~");
    };
    // Rendered: "chat", "closed", "ignored" or "open".
    const auto lus = [&](Client& c) {
        const Outcome o = settled(handler_.handle(c, u"LUSanna~"), c);
        return c.chat                   ? std::string("chat")
               : !o.closeReason.empty() ? "closed"
               : o.handled              ? "open"
                                        : "ignored";
    };
    login("10.0.0.1");
    Client late = link("10.0.0.1");
    send(late, u"SCH~");
    EXPECT_EQ(lus(late), "ignored") << "not the first request";
    Client first = link("10.0.0.1");
    EXPECT_EQ(lus(first), "chat") << "the login's ticket was still there";

    // Ten refusals a minute per address; then even a fresh login's "LUS"
    // from there is refused, while other addresses are not.
    for (int i = 0; i < 10; ++i) {
        Client c = link("10.0.0.2");
        EXPECT_EQ(lus(c), "closed") << i;
    }
    login("10.0.0.2");
    login("10.0.0.3");
    Client blocked = link("10.0.0.2");
    EXPECT_EQ(lus(blocked), "closed");
    Client other = link("10.0.0.3");
    EXPECT_EQ(lus(other), "chat");
    clock_.advance(1min);
    Client again = link("10.0.0.2");
    EXPECT_EQ(lus(again), "chat") << "the ticket was kept";
    EXPECT_NE(logged_.str().find("chat refused (too many refused from this address) anna from "
                                 "10.0.0.2"),
              std::string::npos);
}

TEST_F(HandlerTest, AThirdChatSessionOfAnAccountClosesTheOldest) {
    std::vector<std::uint64_t> closed;
    handler_.setCloser([&](std::uint64_t id, std::string_view) { closed.push_back(id); });
    signUp(u"anna");
    signUp(u"boris");
    Client a1 = chat(u"anna");
    Client b1 = chat(u"boris");
    Client a2 = chat(u"anna");
    EXPECT_TRUE(closed.empty());
    Client a3 = chat(u"Anna");
    EXPECT_EQ(closed, std::vector<std::uint64_t>{a1.id});
    handler_.leave(a1);  // as the closed session's stop() does
    EXPECT_EQ(send(b1, u"AUS~"), "AUSboris~anna~");
    Client a4 = chat(u"anna");
    EXPECT_EQ(closed, (std::vector<std::uint64_t>{a1.id, a2.id}));
}

TEST_F(HandlerTest, SchAndAusAreAnsweredOncePerIntervalOnEachLink) {
    signUp(u"anna");
    Client one = chat(u"anna");
    Client two = chat(u"anna");
    EXPECT_EQ(send(one, u"SCH~"), "SCH");
    EXPECT_EQ(send(one, u"AUS~"), "AUSanna~");
    EXPECT_EQ(send(two, u"SCH~"), "SCH") << "the other link has its own";
    clock_.advance(999ms);
    const Outcome ignored = handler_.handle(one, u"SCH~");
    EXPECT_TRUE(ignored.replies.empty());
    EXPECT_FALSE(ignored.handled) << "an ignored poll is no activity";
    EXPECT_EQ(send(one, u"AUS~"), "");
    clock_.advance(1ms);
    EXPECT_EQ(send(one, u"SCH~"), "SCH");
    EXPECT_EQ(send(one, u"AUS~"), "AUSanna~");
}

TEST_F(HandlerTest, OnlyRequestsTheLinkTakesCountAsActivity) {
    signUp(u"anna");
    struct Case {
        bool chat;
        std::u16string request;
        bool handled;
    };
    const Case cases[] = {
        {false, u"LOGanna~wrong~", true},
        {false, u"LOG~~", true},
        {false, u"REG~pw~~~~~~ 1~ 1~ 1~", true},
        {false, u"AUS~", false},
        {false, u"SCH~", false},
        {false, u"RCHanna~x~", false},
        {true, u"SCH~", true},
        {true, u"IUSanna~", true},
        {true, u"RCHanna~hello~", true},
        {true, u"RCHboris~spoofed~", false},
        {true, u"EUSanna~A~1~~~~ 1~ 1~ 1~", true},
        {true, u"EUSboris~A~1~~~~ 1~ 1~ 1~", false},
        {true, u"LOGanna~pw-anna~", false},
        {true, u"LUSanna~", false},
    };
    Client login = link("10.0.0.5");
    Client session = chat(u"anna");
    for (const Case& c : cases) {
        EXPECT_EQ(handler_.handle(c.chat ? session : login, c.request).handled, c.handled)
            << encodeCp1251(c.request);
    }
}

TEST_F(HandlerTest, UnknownNicksAreCheckedAgainstAHashAndSlowedDownLikeKnownOnes) {
    signUp(u"anna");
    for (std::u16string_view nick : {u"anna", u"nobody"}) {
        const std::string address = "10.1.0." + std::to_string(nick.size());
        for (int i = 0; i < 5; ++i) {
            Client c = link(address);
            Outcome o = settled(handler_.handle(c, u"LOG" + std::u16string(nick) + u"~wrong~"), c);
            ASSERT_TRUE(o.work) << "a password check runs for " << encodeCp1251(nick);
            EXPECT_EQ(o.failures, static_cast<std::size_t>(i)) << encodeCp1251(nick);
            const auto wait = o.notBefore - clock_.now();
            EXPECT_EQ(wait, i < 3 ? 0ms : i == 3 ? 500ms : 1000ms) << encodeCp1251(nick) << i;
            o.work();
            EXPECT_EQ(o.finish(c).front().bytes(), msg(msg::kLoginFailed));
        }
        // The nick itself is slowed down from any address.
        Client elsewhere = link("10.2.0.1");
        Outcome o = settled(
            handler_.handle(elsewhere, u"LOG" + std::u16string(nick) + u"~pw-anna~"), elsewhere);
        EXPECT_EQ(o.notBefore - clock_.now(), 2000ms) << encodeCp1251(nick);
        clock_.advance(kFailureMemory);
    }
}

TEST_F(HandlerTest, ACheckThatCannotBeDoneIsAServerErrorNeverAWrongPassword) {
    Account broken{{u"anna", u"", u"", u"", u"", u""}, "$argon2id$v=19$m=8,t=1,p=1$!!$!!", {}};
    ASSERT_EQ(store_.addAccount(broken), Store::AddResult::Added);
    Client c = link();
    EXPECT_EQ(send(c, u"LOGanna~pw~"), msg(msg::kServerError));
    EXPECT_NE(logged_.str().find("login failed (password check: "), std::string::npos)
        << logged_.str();
    EXPECT_EQ(logged_.str().find("login refused"), std::string::npos) << logged_.str();
    const Outcome again = settled(handler_.handle(c, u"LOGanna~pw~"), c);
    ASSERT_TRUE(again.work);
    EXPECT_EQ(again.failures, 0u) << "not counted as a failure";
}

TEST_F(HandlerTest, SignUpsInAllAreBoundedBeyondEachAddress) {
    Limits limits;
    limits.signUpBurst = 2;
    limits.signUpsPerMinute = 60;
    RequestHandler handler(reader_, writer_, hasher_, clock_, log_, accounts_, limits);
    const auto signUpFrom = [&](const std::string& address, std::u16string_view nick) {
        Client c = link(address);
        Outcome o =
            settled(handler.handle(c, u"REG" + std::u16string(nick) + u"~pw~~~~~~ 1~ 1~ 1~"), c);
        if (o.work) {
            o.work();
            o.replies = o.finish(c);
        }
        return o.replies.front().bytes();
    };
    EXPECT_EQ(signUpFrom("10.0.0.1", u"a1"), msg(msg::kSignedUp));
    EXPECT_EQ(signUpFrom("10.0.0.2", u"a2"), msg(msg::kSignedUp));
    EXPECT_EQ(signUpFrom("10.0.0.3", u"a3"), msg(msg::kTooManySignUpsInAll));
    EXPECT_EQ(signUpFrom("10.0.0.4", u"a1"), msg(msg::kNickTaken)) << "takes no token";
    clock_.advance(1s);
    EXPECT_EQ(signUpFrom("10.0.0.3", u"a3"), msg(msg::kSignedUp));
}

}  // namespace
}  // namespace pochta::server
