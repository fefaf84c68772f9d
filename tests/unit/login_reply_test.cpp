// The "LOG" reply rule: which replies log the user in, what lands in the
// login window's slots, and the own colour taken from them.
#include "state/login_reply.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/cp1251.h"

namespace pochta {
namespace {

// Slots 1 to 10 as "a|b|...", the empty tail cut.
std::string slotsText(const LogFieldSlots& slots) {
    std::u16string text;
    for (std::size_t k = 1; k < slots.size(); ++k)
        text += slots[k] + u"|";
    while (!text.empty() && text.back() == u'|')
        text.pop_back();
    return encodeCp1251(text);
}

// The own colour slots as "red text, green text, blue".
std::string colourText(const Module1& state) {
    return encodeCp1251(state.ColorR[0].toText()) + "," + encodeCp1251(state.ColorG[0].toText()) +
           "," + std::to_string(state.ColorB[0]);
}

TEST(LoginReply, TakesTheFieldsAndTheColourOnlyFromASuccessfulLog) {
    struct Case {
        std::u16string_view reply;
        bool loggedIn;
        const char* slots;
        const char* colour;  // after a start from (1, 1, 1)
    } const cases[] = {
        {u"LOGTrue~200~100~50~", true, "True|200|100|50", "200,100,50"},
        {u"LOGTrue~ 12.5~x~ 50 ~", true, "True| 12.5|x| 50 ", " 12.5,x,50"},
        {u"LOGTrue~1~2~12.5~", true, "True|1|2|12.5", "1,2,12"},
        {u"LOGTrue~1~2~99999~", true, "True|1|2|99999", "1,2,32767"},
        {u"LOGTrue~", true, "True", ",,0"},
        {u"LOGTrue~1~2~3~4~5~6~7~8~9~10~11~", true, "True|1|2|3|4|5|6|7|8|9", "1,2,3"},
        {u"LOGFalse~200~100~50~", false, "False|200|100|50", "1,1,1"},
        {u"LOGtrue~1~2~3~", false, "true|1|2|3", "1,1,1"},
        {u"LOG True~1~2~3~", false, " True|1|2|3", "1,1,1"},
        {u"LOGTrue", false, "", "1,1,1"},  // no closing "~": no field
        {u"logTrue~1~2~3~", false, "", "1,1,1"},
        {u"MSGTrue~1~2~3~", false, "", "1,1,1"},
        {u"LO", false, "", "1,1,1"},
    };
    for (const Case& c : cases) {
        const std::string name = encodeCp1251(c.reply);
        LogFieldSlots slots;
        Module1 state;
        state.setOwnColour(1, 1, 1);
        EXPECT_EQ(takeLoginReply(c.reply, slots, state), c.loggedIn) << name;
        EXPECT_EQ(slotsText(slots), c.slots) << name;
        EXPECT_EQ(colourText(state), c.colour) << name;
        EXPECT_EQ(slots[0], u"") << name;
    }
}

TEST(LoginReply, SlotsKeepWhatAnEarlierReplyPutThere) {
    LogFieldSlots slots;
    Module1 state;
    EXPECT_FALSE(takeLoginReply(u"LOGFalse~a~b~c~5~6~7~8~9~10~11~", slots, state));
    EXPECT_FALSE(takeLoginReply(u"LOGx~~", slots, state));
    EXPECT_EQ(slotsText(slots), "x||b|c|5|6|7|8|9|10");
    // A later "True" logs in with the colour slots as they stand.
    EXPECT_TRUE(takeLoginReply(u"LOGTrue~", slots, state));
    EXPECT_EQ(colourText(state), ",b,0");
}

}  // namespace
}  // namespace pochta
