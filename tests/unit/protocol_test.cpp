// The message format: composing every request, recognising codes, splitting
// replies into fields, "MSG" text and the login test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/cp1251.h"
#include "protocol/message.h"
#include "protocol/number_text.h"
#include "state/value.h"

namespace pochta {
namespace {

std::string show(std::u16string_view text) {
    // Failure messages show texts as their code page 1251 bytes.
    return encodeCp1251(text);
}

// Fields as "[a][b]", so one comparison checks count, order and content.
std::u16string bracketed(std::u16string_view reply) {
    std::u16string out;
    for (std::u16string_view field : splitFields(reply)) {
        out += u'[';
        out += field;
        out += u']';
    }
    return out;
}

// Every field, even an empty one, is written with its closing tilde, so "SCH" with one empty field
// gives "SCH~". Fields are copied verbatim: "p~w" goes out as "p~w~". Numbers made by
// toNumberText, from text "200" or int16 64, carry the leading blank shown in the expected bytes.
TEST(ComposeRequest, EveryRequestGoesOutAsCodeThenFieldsEachEndedByTilde) {
    const std::u16string red = Value(std::u16string(u"200")).toNumberText();
    const std::u16string green = Value(std::u16string(u"0")).toNumberText();
    const std::u16string blue = Value(std::int16_t{64}).toNumberText();
    const std::u16string one = Value(std::int16_t{1}).toNumberText();
    struct Case {
        std::u16string request;
        std::string_view bytes;
    };
    const Case cases[] = {
        {composeMessage(code::LOG, {u"anna", u""}), "LOGanna~~"},
        {composeMessage(code::LOG, {u"\u0430\u043d\u043d\u0430", u"p~w"}),
         "LOG\xE0\xED\xED\xE0~p~w~"},
        {composeMessage(code::REG, {u"anna", u"pw", u"Anna", u"25", u"", u"", u"", one, one, one}),
         "REGanna~pw~Anna~25~~~~ 1~ 1~ 1~"},
        {composeMessage(code::LUS, {u"anna"}), "LUSanna~"},
        {composeMessage(code::SCH, {u""}), "SCH~"},
        {composeMessage(code::AUS, {u""}), "AUS~"},
        {composeMessage(code::RCH, {u"anna", u"hello all"}), "RCHanna~hello all~"},
        {composeMessage(code::RCH, {u"anna", u"a~b"}), "RCHanna~a~b~"},
        {composeMessage(code::RCH, {u"anna", u"x`1`2`3`"}), "RCHanna~x`1`2`3`~"},
        {composeMessage(code::IUS, {u"boris"}), "IUSboris~"},
        {composeMessage(code::EUS, {u"anna", u"Anna", u"26", u"", u"", u"", red, green, blue}),
         "EUSanna~Anna~26~~~~ 200~ 0~ 64~"},
        {composeMessage(code::EUS, std::vector<std::u16string_view>{u"\u0430", u"", u"", u"", u"",
                                                                    u"", u"-5", u" 0", u" 255"}),
         "EUS\xE0~~~~~~-5~ 0~ 255~"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encodeCp1251(c.request), c.bytes) << "expected " << c.bytes;
    }
}

// Zero and positive values get a leading blank, and negative ones a minus sign. The minimum is
// written -2147483647 - 1 because 2147483648 does not fit in int, so the literal -2147483648 would
// not have type int.
TEST(NumberText, LeadingBlankForZeroAndMoreMinusForNegative) {
    struct Case {
        std::int32_t value;
        std::u16string_view text;
    };
    const Case cases[] = {
        {0, u" 0"},  {1, u" 1"},         {200, u" 200"},
        {-5, u"-5"}, {32767, u" 32767"}, {-2147483647 - 1, u"-2147483648"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(numberText(c.value), c.text) << "value " << c.value;
}

// Fields start after the first three units. Text after the last tilde is dropped, and a code later
// in the reply is only field text. "~~~~" gives one empty field because its first three tildes are
// the code. "AU~" gives none because nothing follows the three units.
TEST(SplitFields, EveryTildeEndsAFieldAndTheRestIsDropped) {
    struct Case {
        std::u16string_view reply;
        std::u16string_view fields;
    };
    const Case cases[] = {
        {u"AUSanna~boris~", u"[anna][boris]"},
        {u"AUSanna~boris", u"[anna]"},
        {u"AUSanna~AUSboris~", u"[anna][AUSboris]"},
        {u"IUSboris~Boris~31~~~~", u"[boris][Boris][31][][][]"},
        {u"LOGTrue~200~0~64~", u"[True][200][0][64]"},
        {u"SCH~", u"[]"},
        {u"SCH~~", u"[][]"},
        {u"SCH", u""},
        {u"LOGTrue", u""},
        {u"~~~~", u"[]"},
        {u"AU~", u""},
        {u"", u""},
        {u"IUS\u0431\u043e\u0440\u0438\u0441~", u"[\u0431\u043e\u0440\u0438\u0441]"},
        {u"SCHhi`1`2`3`~", u"[hi`1`2`3`]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bracketed(c.reply), c.fields) << "reply \"" << show(c.reply) << "\"";
    }
}

TEST(SplitFields, VisitsInOrderCountingFromOneAndCanStopEarly) {
    std::vector<std::size_t> numbers;
    // The callback's bool decides whether to go on. Here field 1 returns true and field 2 returns
    // false, so the count is 2: the field that stopped the walk is counted. A callback returning
    // void visits all three.
    const std::size_t count = forEachField(u"SCHa~b~c~", [&](std::size_t k, std::u16string_view) {
        numbers.push_back(k);
        return k < 2;
    });
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(numbers, (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(forEachField(u"SCHa~b~c~", [](std::size_t, std::u16string_view) {}), 3u);
}

// A match needs at least three units equal to the code, compared exactly. A two-unit code such as
// "AU" never matches, and a leading blank shifts the code.
TEST(ReplyCode, ComparesTheFirstThreeCharactersCaseSensitively) {
    struct Case {
        std::u16string_view reply;
        std::u16string_view code;
        bool matches;
    };
    const Case cases[] = {
        {u"MSGno such user", code::MSG, true},
        {u"MSG", code::MSG, true},
        {u"msg", code::MSG, false},
        {u"Msgx", code::MSG, false},
        {u"MS", code::MSG, false},
        {u"", code::MSG, false},
        {u"LOGTrue~", code::LOG, true},
        {u"LOGTrue~", code::MSG, false},
        {u"SCH~", code::SCH, true},
        {u"sch~", code::SCH, false},
        {u"AUSanna~", u"AU", false},
        {u" AUS~", code::AUS, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hasCode(c.reply, c.code), c.matches)
            << "reply \"" << show(c.reply) << "\" code " << show(c.code);
    }
    // replyCode returns at most the first three units, and fewer if the reply is shorter.
    EXPECT_EQ(replyCode(u"AUSanna~"), u"AUS");
    EXPECT_EQ(replyCode(u"AU"), u"AU");
    EXPECT_EQ(replyCode(u""), u"");
}

TEST(MsgText, IsEverythingAfterTheCode) {
    // Everything after the code is kept, tildes included. A reply shorter than a code gives empty
    // text.
    EXPECT_EQ(msgText(u"MSGno such user"), u"no such user");
    EXPECT_EQ(msgText(u"MSG"), u"");
    EXPECT_EQ(msgText(u"MSGa~b"), u"a~b");
    EXPECT_EQ(msgText(u"MS"), u"");
}

TEST(IsTrue, OnlyTheExactWord) {
    // Only the exact word counts. Any change of case or an added blank makes it false.
    EXPECT_TRUE(isTrue(u"True"));
    for (std::u16string_view other : {u"true", u"TRUE", u"False", u"True ", u" True", u""}) {
        EXPECT_FALSE(isTrue(other)) << "field \"" << show(other) << "\"";
    }
}

}  // namespace
}  // namespace pochta
