// The server's request handling without sockets, before the chat: sign-up,
// login, the password checks and their slow-down, bans, and the chat
// session hand-over by "LUS". The fixture is server_handler_fixture.h.
#include <gtest/gtest.h>

#include "server_handler_fixture.h"

namespace pochta::server {
namespace {

// The same fixture under a suite name of this file's own.
class LoginFlowTest : public HandlerTest {};

// "taken" is signed up first. Rows run in order on one store, so "anna" from the first row already
// exists when the look-alike row, with U+0430 (Cyrillic a) before "nna", is tried.
TEST_F(LoginFlowTest, SignUpAnswersEveryCaseWithItsMessage) {
    signUp(u"taken");
    struct Case {
        std::u16string request;
        std::string expected;
    };
    // Nicks pass at 32 characters and are too long at 33. Each colour part must be a whole number
    // from 0 to 255 with at most one leading space: "0" and " 1" pass, while "  1", "256", "-1",
    // "1.5", "x" and an empty part do not. "TAKEN" clashes with "taken" whatever the case.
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
        // Each row gets its own address, since nextId_ grows with every link, so the per-address
        // sign-up limit never refuses a row here.
        Client client = link("10.0.0." + std::to_string(nextId_));
        EXPECT_EQ(send(client, c.request), c.expected) << encodeCp1251(c.request);
    }
    // The profile keeps the name as sent, while lookups go by the lowercase key: "анна2" finds the
    // account signed up as "Анна2".
    EXPECT_EQ(store_.findAccount(u"anna")->profile.name, u"Anna");
    ASSERT_TRUE(store_.findAccount(u"анна2"));
    EXPECT_EQ(store_.findAccount(u"анна2")->colour, (Colour{0, 255, 7}));
    // A refused colour leaves no account behind.
    EXPECT_FALSE(store_.findAccount(u"c1"));
}

// Refused sign-ups count against the address too. Ten empty ones use up its minute and the
// eleventh is refused though valid; another address is unaffected, and after 60 s the first may
// sign up again.
TEST_F(LoginFlowTest, TenSignUpsAMinutePerAddress) {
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

// signUp stored the default colour " 200~ 0~ 64", which login sends back as "200~0~64~". The nick
// matches in any case but the password does not: "pw-Anna" fails where "pw-anna" passed. A wrong
// password, an unknown nick and empty fields all get the same text.
TEST_F(LoginFlowTest, LoginAnswersTheStoredColourOrOneTextForEveryFailure) {
    signUp(u"Anna");
    Client c = link();
    EXPECT_EQ(send(c, u"LOGAnna~pw-anna~"), "LOGTrue~200~0~64~");
    EXPECT_EQ(send(c, u"LOGaNNA~pw-anna~"), "LOGTrue~200~0~64~");
    for (std::u16string_view wrong :
         {u"LOGAnna~pw-Anna~", u"LOGAnna~~", u"LOGboris~pw-anna~", u"LOG~pw-anna~", u"LOG~~"}) {
        EXPECT_EQ(send(c, wrong), msg(msg::kLoginFailed)) << encodeCp1251(wrong);
    }
}

// A login leaves one ticket for its nick and address, and each successful "LUS" uses one, so two
// logins allow two joins. A ticket is refused from another address, for another nick, or after two
// minutes, and a failed login leaves none.
TEST_F(LoginFlowTest, ChatSessionNeedsOneFreshLoginOfThatNickFromTheSameAddress) {
    signUp(u"anna");
    signUp(u"boris");
    const auto login = [&](std::string address) {
        Client c = link(std::move(address));
        ASSERT_EQ(send(c, u"LOGanna~pw-anna~"), "LOGTrue~200~0~64~");
    };
    const auto joins = [&](std::u16string_view lus, std::string address = "10.0.0.1") {
        Client c = link(std::move(address));
        send(c, lus);
        // A join counts only if the link became a chat session and then answers "SCH~" with a bare
        // "SCH".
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

TEST_F(LoginFlowTest, ABannedNickIsToldSoOnlyAfterTheRightPasswordAndCannotJoin) {
    signUp(u"anna");
    signUp(u"boris");
    Client login = link();
    ASSERT_EQ(send(login, u"LOGanna~pw-anna~"), "LOGTrue~200~0~64~");
    // CAST and coalesce make a NULL last_login read back as the text 'NULL' on SQLite and
    // PostgreSQL alike, through value()'s single text column.
    const std::string lastLogin =
        "SELECT coalesce(CAST(last_login AS TEXT), 'NULL') FROM accounts WHERE nick_key = ";
    // A successful login sets last_login; boris never logged in.
    EXPECT_NE(value(lastLogin + "'anna'"), "NULL");
    EXPECT_EQ(value(lastLogin + "'boris'"), "NULL");

    // Banned between the login and its "LUS": the ticket does not help.
    // What pochtactl ban writes.
    ASSERT_EQ(change("UPDATE accounts SET banned = 1 WHERE nick_key = 'anna'",
                     "UPDATE accounts SET banned = true WHERE nick_key = 'anna'"),
              1);
    // The ticket from the login before the ban is still unused, yet the join is refused.
    Client late = link();
    send(late, u"LUSanna~");
    EXPECT_FALSE(late.chat);
    // kBlocked comes only with the right password. A wrong one still gets kLoginFailed, so the ban
    // is shown only to someone who knows the password.
    EXPECT_EQ(send(login, u"LOGAnna~pw-anna~"), msg(msg::kBlocked));
    EXPECT_EQ(send(login, u"LOGanna~wrong~"), msg(msg::kLoginFailed));
    EXPECT_EQ(send(login, u"LOGboris~pw-boris~"), "LOGTrue~200~0~64~");

    // Once unbanned, anna logs in and joins again, while the log keeps the refusal from her banned
    // login.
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

// Every password here starts with "Secret", so one search covers the sign-up password, a right
// one, a wrong one and one for an unknown nick.
TEST_F(LoginFlowTest, NoPasswordEverReachesTheLog) {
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

TEST_F(LoginFlowTest, LusIsTakenOnlyAsTheFirstRequestAndARefusalClosesTheLink) {
    signUp(u"anna");
    const auto login = [&](const std::string& address) {
        Client c = link(address);
        ASSERT_EQ(send(c, u"LOGanna~pw-anna~"), "LOGTrue~200~0~64~");
    };
    // Rendered: "chat", "closed", "ignored" or "open".
    const auto lus = [&](Client& c) {
        // The link's chat flag is read first, so a request that put the link into chat is reported
        // as "chat" whatever else the outcome holds.
        const Settled o = settled(handler_.handle(c, u"LUSanna~"), c);
        return c.chat                   ? std::string("chat")
               : !o.closeReason.empty() ? "closed"
               : o.handled              ? "open"
                                        : "ignored";
    };
    login("10.0.0.1");
    Client late = link("10.0.0.1");
    // Any other request first makes a later "LUS" on that link be ignored rather than refused.
    send(late, u"SCH~");
    EXPECT_EQ(lus(late), "ignored") << "not the first request";
    Client first = link("10.0.0.1");
    // The ignored request did not use the login's ticket, so a fresh link still gets in.
    EXPECT_EQ(lus(first), "chat") << "the login's ticket was still there";

    // Ten refusals a minute per address and nick; then a "LUS" for that nick
    // from there is refused unless a login has just issued its ticket, and
    // other nicks of the same address are not held back.
    signUp(u"boris");
    for (int i = 0; i < 10; ++i) {
        Client c = link("10.0.0.2");
        EXPECT_EQ(lus(c), "closed") << i;
    }
    Client blocked = link("10.0.0.2");
    // The eleventh is closed as well, now by the limit, as the log line checked below shows.
    EXPECT_EQ(lus(blocked), "closed");
    {
        Client c = link("10.0.0.2");
        ASSERT_EQ(send(c, u"LOGboris~pw-boris~"), "LOGTrue~200~0~64~");
        Client neighbour = link("10.0.0.2");
        // The limit is for anna at this address, so boris's ticket from the same address still
        // lets him in.
        EXPECT_EQ(settled(handler_.handle(neighbour, u"LUSboris~"), neighbour).closeReason, "")
            << "another nick behind the same address";
        EXPECT_TRUE(neighbour.chat);
    }
    login("10.0.0.2");
    Client owner = link("10.0.0.2");
    // A fresh login's ticket passes the limit that held anna back.
    EXPECT_EQ(lus(owner), "chat") << "a fresh login's ticket lets its own LUS in";
    EXPECT_NE(logged_.str().find("chat refused (too many refused for this nick from this "
                                 "address) anna from 10.0.0.2"),
              std::string::npos);
    clock_.advance(1min);
    Client again = link("10.0.0.2");
    // The owner already used the ticket, so after a minute nothing lets this one through.
    EXPECT_EQ(lus(again), "closed") << "no ticket left, and a refusal counts afresh";
}

TEST_F(LoginFlowTest, UnknownNicksAreCheckedAgainstAHashAndSlowedDownLikeKnownOnes) {
    signUp(u"anna");
    for (std::u16string_view nick : {u"anna", u"nobody"}) {
        const std::string address = "10.1.0." + std::to_string(nick.size());
        for (int i = 0; i < 5; ++i) {
            Client c = link(address);
            Settled o = settled(handler_.handle(c, u"LOG" + std::u16string(nick) + u"~wrong~"), c);
            ASSERT_TRUE(o.check) << "a password check runs for " << encodeCp1251(nick);
            EXPECT_EQ(o.check->terms.pairFailures, static_cast<std::size_t>(i))
                << encodeCp1251(nick);
            const auto wait = o.check->terms.notBefore - clock_.now();
            // The wait grows with the failures before this attempt: none for the first three, 500
            // ms after three, and 1000 ms after four.
            EXPECT_EQ(wait, i < 3 ? 0ms : i == 3 ? 500ms : 1000ms) << encodeCp1251(nick) << i;
            // work() runs the hash check and finish() turns its result into the link's reply; the
            // test runs both itself.
            o.check->work();
            EXPECT_EQ(o.check->finish(c).front().bytes(), msg(msg::kLoginFailed));
        }
        // The guessers' /24 waits for the nick's slow-down; the owner, from a
        // prefix that never failed on it, does not.
        for (const auto& [from, expected] : {std::pair{"10.1.0.200", 2000ms}, {"10.2.0.1", 0ms}}) {
            Client c = link(from);
            Settled o =
                settled(handler_.handle(c, u"LOG" + std::u16string(nick) + u"~pw-anna~"), c);
            ASSERT_TRUE(o.check);
            EXPECT_EQ(o.check->terms.notBefore - clock_.now(), expected)
                << encodeCp1251(nick) << " from " << from;
        }
        clock_.advance(kFailureMemory);
    }
}

TEST_F(LoginFlowTest, APrefixThatLoggedANickInGoesFirstForItAfterARestartToo) {
    signUp(u"anna");
    const auto check = [&](const std::string& address) {
        Client c = link(address);
        Settled o = settled(handler_.handle(c, u"LOGanna~pw-anna~"), c);
        EXPECT_TRUE(o.check);
        if (!o.check)
            return false;
        // Read before work() and finish(), as the handler set it when the request came in.
        const bool known = o.check->terms.knownPrefix;
        o.check->work();
        EXPECT_EQ(o.check->finish(c).front().bytes(), "LOGTrue~200~0~64~");
        return known;
    };
    EXPECT_FALSE(check("10.3.0.1")) << "never logged in from there";
    EXPECT_TRUE(check("10.3.0.77")) << "the same /24 since";
    EXPECT_FALSE(check("10.4.0.1"));
    // Another handler on the same store (a restart, or another server).
    RequestHandler other(reader_, writer_, hasher_, clock_, log_, accounts_);
    Client c = link("10.3.0.9");
    Settled o = settled(other.handle(c, u"LOGanna~wrong~"), c);
    ASSERT_TRUE(o.check);
    EXPECT_TRUE(o.check->terms.knownPrefix);
}

TEST_F(LoginFlowTest, ACheckThatCannotBeDoneIsAServerErrorNeverAWrongPassword) {
    // The stored hash is malformed, so the password check cannot be carried out at all.
    Account broken{{u"anna", u"", u"", u"", u"", u""}, "$argon2id$v=19$m=8,t=1,p=1$!!$!!", {}};
    ASSERT_EQ(store_.addAccount(broken), Store::AddResult::Added);
    Client c = link();
    // The link gets kServerError rather than kLoginFailed, and the log says "login failed" with
    // the check's error, never "login refused".
    EXPECT_EQ(send(c, u"LOGanna~pw~"), msg(msg::kServerError));
    EXPECT_NE(logged_.str().find("login failed (password check: "), std::string::npos)
        << logged_.str();
    EXPECT_EQ(logged_.str().find("login refused"), std::string::npos) << logged_.str();
    const Settled again = settled(handler_.handle(c, u"LOGanna~pw~"), c);
    ASSERT_TRUE(again.check);
    // The failed check was not counted, so the next attempt shows zero failures for the pair.
    EXPECT_EQ(again.check->terms.pairFailures, 0u) << "not counted as a failure";
}

// These limits hold for all addresses together: a burst of two, refilled at 60 a minute, which is
// one a second.
TEST_F(LoginFlowTest, SignUpsInAllAreBoundedBeyondEachAddress) {
    Limits limits;
    limits.signUpBurst = 2;
    limits.signUpsPerMinute = 60;
    RequestHandler handler(reader_, writer_, hasher_, clock_, log_, accounts_, limits);
    const auto signUpFrom = [&](const std::string& address, std::u16string_view nick) {
        Client c = link(address);
        const Settled o =
            finished(handler.handle(c, u"REG" + std::u16string(nick) + u"~pw~~~~~~ 1~ 1~ 1~"), c);
        return o.replies.front().bytes();
    };
    EXPECT_EQ(signUpFrom("10.0.0.1", u"a1"), msg(msg::kSignedUp));
    EXPECT_EQ(signUpFrom("10.0.0.2", u"a2"), msg(msg::kSignedUp));
    // The third sign-up, from an address of its own, finds the burst used up.
    EXPECT_EQ(signUpFrom("10.0.0.3", u"a3"), msg(msg::kTooManySignUpsInAll));
    // A taken nick is refused before a token is taken, so it does not use up the shared budget.
    EXPECT_EQ(signUpFrom("10.0.0.4", u"a1"), msg(msg::kNickTaken)) << "takes no token";
    clock_.advance(1s);
    // One second later one token has come back, which is enough for a3.
    EXPECT_EQ(signUpFrom("10.0.0.3", u"a3"), msg(msg::kSignedUp));
}

}  // namespace
}  // namespace pochta::server
