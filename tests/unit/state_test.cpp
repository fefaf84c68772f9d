// The client state's conversions: number reading, rounding, the value of
// changing kind, colours and the initial state.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "protocol/number_reading.h"
#include "state/colour.h"
#include "state/module1.h"
#include "state/value.h"

namespace pochta {
namespace {

std::string show(std::u16string_view text) {
    return std::string(text.begin(), text.end());
}

TEST(NumberReading, ReadsTheLongestLeadingNumber) {
    struct Case {
        std::u16string_view piece;
        double expected;
    };
    const Case cases[] = {
        {u" 255", 255},
        {u"255 ", 255},
        {u"12.5", 12.5},
        {u"7x", 7},
        {u"x", 0},
        {u"", 0},
        {u"   ", 0},
        {u"- 5", -5},
        {u"+5", 5},
        {u"2 5 5", 255},
        {u"\t1\n2", 12},
        {u"1D2", 100},
        {u"1d2", 100},
        {u"1E2", 100},
        {u"2.5e-1", 0.25},
        {u"1E", 1},
        {u"1E+", 1},
        {u"1Ex", 1},
        {u".5", 0.5},
        {u"5.", 5},
        {u".", 0},
        {u"-", 0},
        {u"--5", 0},
        {u"1.2.3", 1.2},
        {u"&H1F", 31},
        {u"&h1f", 31},
        {u"&HFFFF", 65535},
        {u"&O17", 15},
        {u"&o17", 15},
        {u"&O19", 1},
        {u"&H", 0},
        {u"&Hx", 0},
        {u" & H 1F", 31},
        {u"-&H10", 0},
        {u"&X10", 0},
        {u"1e-99999", 0},
        {u"0e99999", 0},
        {u"\u0661", 0},
        {u"12\u00a05", 12},
        {u"00012", 12},
        {u"0.0000000001e10", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readNumber(c.piece), c.expected) << "piece \"" << show(c.piece) << "\"";
    }
}

TEST(NumberReading, HugeNumbersDoNotFailAndSaturateWhenRounded) {
    struct Case {
        std::u16string_view piece;
        double expected;
        std::int16_t rounded;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {u"1e300", 1e300, 32767},
        {u"-1e300", -1e300, -32768},
        {u"1e99999", inf, 32767},
        {u"-1D99999999999999999999999", -inf, -32768},
        {u"0.001e310", 1e307, 32767},
        {u"&HFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", 0x1p128, 32767},
        {std::u16string_view(u"9999999999999999999999999999999999999999"), 1e40, 32767},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readNumber(c.piece), c.expected) << "piece \"" << show(c.piece) << "\"";
        EXPECT_EQ(textToInt16(c.piece), c.rounded) << "piece \"" << show(c.piece) << "\"";
    }
    const std::u16string manyHexDigits(400, u'F');
    EXPECT_EQ(readNumber(u"&H" + manyHexDigits), inf);
}

TEST(Rounding, HalvesGoToTheEvenNeighbourAndResultsSaturate) {
    struct Case {
        double number;
        std::int16_t expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {2.5, 2},           {3.5, 4},           {0.5, 0},           {1.5, 2},
        {12.5, 12},         {13.5, 14},         {-0.5, 0},          {-1.5, -2},
        {-2.5, -2},         {64.5, 64},         {65.5, 66},         {2.4999, 2},
        {2.5001, 3},        {-2.6, -3},         {0.0, 0},           {-0.0, 0},
        {32766.5, 32766},   {32767.0, 32767},   {32767.5, 32767},   {40000.0, 32767},
        {-32768.0, -32768}, {-32767.5, -32768}, {-32768.5, -32768}, {-40000.0, -32768},
        {inf, 32767},       {-inf, -32768},     {std::nan(""), 0},  {1e300, 32767},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(roundToInt16(c.number), c.expected) << "number " << c.number;
    }
}

TEST(Value, ConvertsEveryKindToAnIntegerAndToNumberText) {
    struct Case {
        Value value;
        std::int16_t integer;
        std::u16string_view numberText;
        std::u16string_view text;
    };
    const Case cases[] = {
        {Value(), 0, u" 0", u""},
        {Value(std::int16_t{1}), 1, u" 1", u"1"},
        {Value(std::int16_t{-5}), -5, u"-5", u"-5"},
        {Value(std::int16_t{-32768}), -32768, u"-32768", u"-32768"},
        {Value(12.5), 12, u" 12", u"12.5"},
        {Value(13.5), 14, u" 14", u"13.5"},
        {Value(-0.5), 0, u" 0", u"-0.5"},
        {Value(1e300), 32767, u" 32767", u"1e+300"},
        {Value(std::u16string(u"200")), 200, u" 200", u"200"},
        {Value(std::u16string(u" 200 ")), 200, u" 200", u" 200 "},
        {Value(std::u16string(u"0")), 0, u" 0", u"0"},
        {Value(std::u16string(u"-7")), -7, u"-7", u"-7"},
        {Value(std::u16string(u"64.5")), 64, u" 64", u"64.5"},
        {Value(std::u16string(u"abc")), 0, u" 0", u"abc"},
        {Value(std::u16string(u"99999")), 32767, u" 32767", u"99999"},
        {Value(std::u16string(u"-99999")), -32768, u"-32768", u"-99999"},
        {Value(std::u16string(u"&HFF")), 255, u" 255", u"&HFF"},
        {Value(std::u16string(u"")), 0, u" 0", u""},
    };
    for (const Case& c : cases) {
        const std::string input = show(c.value.toText());
        EXPECT_EQ(c.value.toInt16(), c.integer) << "value \"" << input << "\"";
        EXPECT_EQ(c.value.toNumberText(), c.numberText) << "value \"" << input << "\"";
        EXPECT_EQ(c.value.toText(), c.text) << "value \"" << input << "\"";
    }
    // Text and number kinds stay distinct even when they read the same.
    EXPECT_NE(Value(std::u16string(u"200")), Value(std::int16_t{200}));
    EXPECT_TRUE(Value().isEmpty());
    EXPECT_FALSE(Value(std::u16string()).isEmpty());
}

TEST(Colour, ComponentsAreClampedAndCombined) {
    struct Case {
        std::int32_t red, green, blue;
        Rgb rgb;
        std::int32_t value;
    };
    const Case cases[] = {
        {1, 1, 1, {1, 1, 1}, 1 + 256 + 65536},
        {200, 0, 64, {200, 0, 64}, 200 + 64 * 65536},
        {300, 0, 0, {255, 0, 0}, 255},
        {-5, 256, 32767, {0, 255, 255}, 255 * 256 + 255 * 65536},
        {255, 255, 255, {255, 255, 255}, 0xFFFFFF},
    };
    for (const Case& c : cases) {
        const Rgb rgb = makeRgb(c.red, c.green, c.blue);
        EXPECT_EQ(rgb, c.rgb) << c.red << "," << c.green << "," << c.blue;
        EXPECT_EQ(colourValue(rgb), c.value) << c.red << "," << c.green << "," << c.blue;
        EXPECT_EQ(rgbFromColourValue(c.value), c.rgb) << c.value;
    }
}

TEST(Module1, StartsEmptyAndKeepsTheOwnColourInSlotZero) {
    Module1 state;
    EXPECT_TRUE(state.NicName.empty());
    EXPECT_TRUE(state.ServerHost.empty());
    for (std::size_t i = 0; i < Module1::kColourSlots; ++i) {
        EXPECT_TRUE(state.ColorR[i].isEmpty()) << "slot " << i;
        EXPECT_TRUE(state.ColorG[i].isEmpty()) << "slot " << i;
        EXPECT_EQ(state.ColorB[i], 0) << "slot " << i;
    }
    for (const Value& line : state.ChatLines)
        EXPECT_TRUE(line.isEmpty());
    EXPECT_EQ(state.ChatLines.size(), 1001u);
    EXPECT_EQ(state.ownColour(), (Rgb{0, 0, 0}));

    state.setOwnColour(1, 1, 1);
    EXPECT_EQ(state.ColorR[0], Value(std::int16_t{1}));
    EXPECT_EQ(state.ownColour(), (Rgb{1, 1, 1}));

    // After a login the stored colour is text for red and green.
    state.ColorR[0] = Value(std::u16string(u"200"));
    state.ColorG[0] = Value(std::u16string(u"0"));
    state.ColorB[0] = textToInt16(u"64");
    EXPECT_EQ(state.ownColour(), (Rgb{200, 0, 64}));
    EXPECT_EQ(state.ColorR[0].toNumberText() + state.ColorG[0].toNumberText(), u" 200 0");
    EXPECT_TRUE(state.ColorR[1].isEmpty());

    // As "REG" and "EUS" carry it: each slot through its own conversion.
    using Fields = std::array<std::u16string, 3>;
    EXPECT_EQ(state.ownColourFields(), (Fields{u" 200", u" 0", u" 64"}));
    state.ColorR[0] = Value(12.5);
    state.ColorG[0] = Value(std::u16string(u" 99999 "));
    state.ColorB[0] = -5;
    EXPECT_EQ(state.ownColourFields(), (Fields{u" 12", u" 32767", u"-5"}));
}

}  // namespace
}  // namespace pochta
