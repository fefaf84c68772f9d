// The reply assembler: sequences of arrivals with their times, and the
// replies the chat window is given to handle, in order: those handed out at
// once, and those it takes when its quiet time has passed. A step marked
// quiet stands for that time passing after the arrival (only then is a held
// reply taken); an empty arrival is a step that only takes.
#include "link/reply_assembler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "protocol/message.h"

namespace pochta {
namespace {

using namespace std::chrono_literals;

struct Step {
    std::u16string arrival;
    int ms = 0;  // when it came, from the first step
    bool quiet = false;
};

ReplyAssembler chatAssembler() {
    return ReplyAssembler({code::IUS, code::AUS, code::SCH});
}

// Feeds the steps and returns every reply handed out, in order.
std::vector<std::u16string> handled(ReplyAssembler& assembler, const std::vector<Step>& steps) {
    const ReplyAssembler::Clock::time_point start{};
    std::vector<std::u16string> out;
    bool quietRunning = false;  // as the window's quiet timer
    for (const Step& step : steps) {
        ReplyAssembler::Fed fed =
            assembler.feed(step.arrival, start + std::chrono::milliseconds(step.ms));
        out.insert(out.end(), fed.now.begin(), fed.now.end());
        if (fed.hold)
            quietRunning = true;
        else if (!fed.now.empty())
            quietRunning = false;
        if (step.quiet) {
            // The window takes when its quiet time ends; a reply held
            // without a quiet time started would never be handled.
            std::optional<std::u16string> reply = assembler.take();
            EXPECT_EQ(reply.has_value(), quietRunning) << "quiet at " << step.ms << " ms";
            if (reply)
                out.push_back(*reply);
            quietRunning = false;
        }
    }
    return out;
}

// `reply` cut into `count` pieces of about equal size (none empty when the
// reply has at least `count` characters), `gapMs` apart, the last one
// followed by the quiet time.
std::vector<Step> cut(const std::u16string& reply, std::size_t count, int gapMs) {
    std::vector<Step> steps;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t from = reply.size() * i / count, to = reply.size() * (i + 1) / count;
        steps.push_back(
            {reply.substr(from, to - from), static_cast<int>(i) * gapMs, i + 1 == count});
    }
    return steps;
}

std::u16string chatLines(int count) {
    std::u16string reply(code::SCH);
    for (int k = 1; k <= count; ++k)
        reply += u"author" + std::u16string(1, u'a' + k % 5) + u": line " +
                 std::u16string(20, u'x') + u"`200`0`64`~";
    return reply;
}

TEST(ReplyAssemblerTest, JoinsPiecesByTheRule) {
    const std::u16string sch = u"SCHanna: hi`200`0`64`~boris: yo`0`0`255`~";
    const std::u16string longSch = chatLines(20);
    const std::u16string aus = u"AUSanna~boris~vera~";
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::u16string> expected;
    };
    const Case cases[] = {
        {"two pieces within the quiet time", cut(sch, 2, 10), {sch}},
        {"five pieces", cut(longSch, 5, 10), {longSch}},
        // 200 pieces 15 ms apart take three seconds: the 2 s count from the
        // arrival before, not from the reply's first piece.
        {"two hundred pieces", cut(longSch, 200, 15), {longSch}},
        {"each piece after the quiet time: a refill each time",
         {{u"AUSanna~bo", 0, true}, {u"ris~ve", 100, true}, {u"ra~", 200, true}},
         {u"AUSanna~bo", u"AUSanna~boris~ve", aus}},
        {"cut inside a field", {{u"AUSann", 0}, {u"a~bor", 10}, {u"is~vera~", 20, true}}, {aus}},
        {"cut inside the colour suffix",
         {{u"SCHanna: hi`20", 0}, {u"0`0`6", 10}, {u"4`~boris: yo`0`0`255`~", 20, true}},
         {sch}},
        {"a piece 1.9 s later joins",
         {{u"SCHanna: hi`200`0`", 0, true}, {u"64`~boris: yo`0`0`255`~", 1900, true}},
         {u"SCHanna: hi`200`0`", sch}},
        {"a piece exactly 2 s later joins",
         {{u"AUSanna~", 0, true}, {u"boris~", 2000, true}},
         {u"AUSanna~", u"AUSanna~boris~"}},
        {"a piece 2.1 s later is ignored, and so is the next one",
         {{u"AUSanna~", 0, true}, {u"boris~", 2100, true}, {u"vera~", 2110, true}},
         {u"AUSanna~"}},
        {"an empty arrival is no arrival",
         {{u"AUSanna~", 0, true}, {u"", 1500, true}, {u"boris~", 3000, true}},
         {u"AUSanna~"}},
        {"a piece with no reply before it is ignored",
         {{u"anna~boris~", 0, true}, {u"AUSvera~", 10, true}},
         {u"AUSvera~"}},
        {"a piece beginning with a code after a partial reply: two replies",
         {{u"SCHanna: hi`200`", 0}, {u"AUSanna~", 10, true}, {u"boris~", 20, true}},
         {u"SCHanna: hi`200`", u"AUSanna~", u"AUSanna~boris~"}},
        {"a new code after the held reply was handled: nothing handled twice",
         {{sch, 0, true}, {aus, 30, true}},
         {sch, aus}},
        {"two replies in one arrival stay one", {{sch + aus, 0, true}}, {sch + aus}},
        {"nothing new, nothing handed out",
         {{aus, 0, true}, {u"", 10, true}, {u"", 20, true}},
         {aus}},

        // When: a reply that arrives whole is handled at once, one that
        // ends inside a field only when the quiet time has passed.
        {"a whole reply at once", {{sch, 0}}, {sch}},
        {"a reply ending inside a field waits", {{u"AUSanna~bo", 0}}, {}},
        {"a push 1 ms after a poll's reply: both at once, in order",
         {{sch, 0}, {aus, 1}, {u"IUSvera~Vera~27~~~~", 2}},
         {sch, aus, u"IUSvera~Vera~27~~~~"}},
        {"a later piece waits even when it ends with a tilde",
         {{u"AUSanna~", 0}, {u"boris~", 10}, {u"vera~", 20}, {u"", 70, true}},
         {u"AUSanna~", aus}},

        // Another code (each one: the test below) hands the held reply over.
        {"LOG after a partial AUS: the partial handed over, nothing joined",
         {{u"AUSanna~bo", 0}, {u"LOGTrue~1~2~3~", 10}, {u"ris~", 20, true}},
         {u"AUSanna~bo"}},

        // A code cut short starts afresh and is judged once it is whole.
        {"SC, then H...", {{u"SC", 0}, {u"Hanna: hi`200`0`64`~", 10}}, {u"SCHanna: hi`200`0`64`~"}},
        {"S, C, H...", {{u"S", 0}, {u"C", 5}, {u"Hx~", 10}}, {u"SCHx~"}},
        {"SC, then H... ending inside a field",
         {{u"SC", 0}, {u"Hanna: hi`2", 10}, {u"00`0`64`~boris: yo`0`0`255`~", 20, true}},
         {sch}},
        {"a cut code ends the reply before it",
         {{u"AUSanna~bo", 0}, {u"A", 10}, {u"USvera~", 20, true}},
         {u"AUSanna~bo", u"AUSvera~"}},
        {"a cut code after a whole reply is not joined to it",
         {{aus, 0}, {u"SC", 10}, {u"Hx~", 20, true}},
         {aus, u"SCHx~"}},
        {"a cut code that goes on as no code is dropped",
         {{u"S", 0}, {u"X~", 10, true}, {u"ris~", 20, true}},
         {}},
        {"a cut code alone is never handed out", {{u"SC", 0, true}}, {}},
        {"a short piece that begins no code still joins",
         {{u"AUSanna~bo", 0}, {u"ri", 10}, {u"s~vera~", 20, true}},
         {aus}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReplyAssembler assembler = chatAssembler();
        EXPECT_EQ(handled(assembler, c.steps), c.expected);
    }
}

TEST(ReplyAssemblerTest, EveryOtherCodeIsDroppedAndNeverJoined) {
    const std::u16string aus = u"AUSanna~boris~";
    for (const std::u16string other :
         {u"LOG", u"REG", u"LUS", u"RCH", u"EUS", u"MSG", u"sch", u"aus", u"ius"}) {
        SCOPED_TRACE(std::string(other.begin(), other.end()));
        ReplyAssembler whole = chatAssembler();
        EXPECT_EQ(handled(whole, {{aus, 0}, {other + u"x~", 10}, {u"y~", 20, true}}),
                  std::vector<std::u16string>{aus});
        ReplyAssembler cut = chatAssembler();
        EXPECT_EQ(handled(cut, {{aus, 0},
                                {other.substr(0, 2), 10},
                                {other.substr(2) + u"x~", 20},
                                {u"y~", 30, true}}),
                  std::vector<std::u16string>{aus});
    }
}

TEST(ReplyAssemblerTest, AJoinedReplyStopsGrowingAt4MiB) {
    constexpr std::size_t kCap = ReplyAssembler::kMaxJoined;
    ASSERT_EQ(kCap, 4u * 1024 * 1024);
    const ReplyAssembler::Clock::time_point t{};

    ReplyAssembler assembler = chatAssembler();
    const std::u16string start = u"SCH" + std::u16string(3 * 1024 * 1024, u'a');
    ASSERT_TRUE(assembler.feed(start, t).hold);
    ASSERT_TRUE(assembler.feed(std::u16string(2 * 1024 * 1024, u'b'), t + 10ms).hold);
    std::optional<std::u16string> reply = assembler.take();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->size(), kCap);
    EXPECT_EQ(reply->back(), u'b');
    // Past the cap, pieces are ignored: nothing new to handle.
    EXPECT_FALSE(assembler.feed(u"c~", t + 20ms).hold);
    EXPECT_FALSE(assembler.take());

    // A first arrival above the cap is kept whole; nothing joins it.
    const std::u16string big = u"AUS" + std::u16string(kCap + 10, u'x') + u"~";
    ReplyAssembler::Fed fed = assembler.feed(big, t + 30ms);
    ASSERT_EQ(fed.now.size(), 1u);
    EXPECT_TRUE(fed.now[0] == big);
    EXPECT_FALSE(assembler.feed(u"anna~", t + 40ms).hold);
    EXPECT_FALSE(assembler.take());

    // The next code starts afresh.
    EXPECT_EQ(assembler.feed(u"SCHa~", t + 50ms).now, std::vector<std::u16string>{u"SCHa~"});
    EXPECT_TRUE(assembler.feed(u"b~", t + 60ms).hold);
    EXPECT_EQ(assembler.take(), u"SCHa~b~");
}

}  // namespace
}  // namespace pochta
