// The server's request handling without sockets, on a chat session: chat
// lines, the four chat replies, profile edits, the spoofing attempts, the
// limits, the room and the operator's side. The fixture (a real store, a
// hand-moved clock) is server_handler_fixture.h.
#include <gtest/gtest.h>

#include "server_handler_fixture.h"

namespace pochta::server {
namespace {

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

// A room faster than a poll can follow: a user at a human pace keeps every
// line of the last 10 s in view beside a spammer, and so does a line another
// server told of; with no new line, the view is the newest 20 again once
// fewer than 20 lines are that recent.
TEST_F(HandlerTest, ABusyRoomKeepsAHumanPacedUsersLinesInViewAndAQuietOneTheNewest) {
    for (auto nick : {u"spam", u"anna", u"boris", u"vera"})
        signUp(nick);
    Client spam = chat(u"spam", "10.0.0.5");
    Client anna = chat(u"anna", "10.0.0.6");
    Client vera = chat(u"vera", "10.0.0.7");
    for (int tick = 0; tick < 50; ++tick) {
        clock_.advance(200ms);
        send(spam, u"RCHspam~s" + std::u16string(1, static_cast<char16_t>(u'A' + tick)) + u"~");
        if (tick % 10 == 5)
            send(anna,
                 u"RCHanna~a" + std::u16string(1, static_cast<char16_t>(u'0' + tick / 10)) + u"~");
        if (tick == 25)
            handler_.lineCommitted(store_.addLine(u"boris", u"from another server"));
    }
    const auto shown = [](const std::vector<ChatLine>& lines) {
        std::string reply = "SCH";
        for (const ChatLine& line : lines)
            reply += encodeCp1251(line.nick + u": " + line.text) + "`200`000`064`~";
        return reply;
    };
    const std::string busy = send(vera, u"SCH~");
    EXPECT_EQ(std::count(busy.begin(), busy.end(), '~'), 20) << busy;
    for (const char* line : {"anna: a0`", "anna: a1`", "anna: a2`", "anna: a3`", "anna: a4`",
                             "boris: from another server`"}) {
        EXPECT_NE(busy.find(line), std::string::npos) << line << " in " << busy;
    }
    EXPECT_NE(busy, shown(store_.latestLines(20)));
    clock_.advance(10s);
    EXPECT_EQ(send(vera, u"SCH~"), shown(store_.latestLines(20)))
        << "the kept reply went stale with its window";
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
        Outcome::StoreWrite* write = outcome.as<Outcome::StoreWrite>();
        ASSERT_TRUE(write) << encodeCp1251(request);
        write->start([&] { ++resumed; });
    }
    EXPECT_EQ(send(boris, u"SCH~"), "SCH");
    Outcome asked = handler_.handle(boris, u"IUSanna~");
    Outcome::StoreWrite* behind = asked.as<Outcome::StoreWrite>();
    ASSERT_TRUE(behind) << "a profile on its way to the disk is waited for";
    std::string answered;
    behind->start([&] { answered = settled(behind->next(boris), boris).replies.at(0).bytes(); });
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

// A profile that cannot be read is the server's fault: no answer (the client
// keeps what it shows) and a log line, never an empty profile.
TEST_F(HandlerTest, AnIusWhoseReadFailsIsNotAnsweredAndIsLogged) {
    signUp(u"anna");
    Client anna = chat(u"anna");
    change("ALTER TABLE accounts RENAME TO accounts_away",
           "ALTER TABLE accounts RENAME TO accounts_away");
    EXPECT_EQ(send(anna, u"IUSanna~"), "");
    EXPECT_NE(logged_.str().find("profile read failed (database) anna"), std::string::npos)
        << logged_.str();
    change("ALTER TABLE accounts_away RENAME TO accounts",
           "ALTER TABLE accounts_away RENAME TO accounts");
    EXPECT_EQ(send(anna, u"IUSanna~"), "IUSanna~Name~30~~~~");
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
        Ending(RequestHandler& h, Client& c) : handler(h), client(c) {}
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
        const Settled o = settled(handler_.handle(c, request), c);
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
    const Settled ignored = settled(handler_.handle(one, u"SCH~"), one);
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
        EXPECT_EQ(handler_.handle(c.chat ? session : login, c.request).handled(), c.handled)
            << encodeCp1251(c.request);
    }
}

}  // namespace
}  // namespace pochta::server
