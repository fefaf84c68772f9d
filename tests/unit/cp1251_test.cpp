// Code page 1251 at the link: every byte survives, Cyrillic maps to its
// bytes, and what the code page cannot carry is sent as one '?'.
#include "protocol/cp1251.h"

#include <gtest/gtest.h>

#include <string>

namespace pochta {
namespace {

TEST(Cp1251, EveryByteRoundTrips) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    const std::u16string text = decodeCp1251(all);
    ASSERT_EQ(text.size(), 256u);
    EXPECT_EQ(encodeCp1251(text), all);
    for (int b = 0; b < 0x80; ++b)
        EXPECT_EQ(text[b], static_cast<char16_t>(b)) << "byte " << b;
}

TEST(Cp1251, MapsCyrillicAndPunctuation) {
    struct Case {
        char16_t unit;
        unsigned char byte;
    };
    const Case cases[] = {
        {u'\u0410', 0xC0}, {u'\u042F', 0xDF}, {u'\u0430', 0xE0}, {u'\u044F', 0xFF},
        {u'\u0401', 0xA8}, {u'\u0451', 0xB8}, {u'\u2116', 0xB9}, {u'\u20AC', 0x88},
        {u'\u0402', 0x80}, {u'\u0490', 0xA5}, {u'\u00A0', 0xA0}, {u'\u2014', 0x97},
        {u'\u0098', 0x98}, {u'~', 0x7E},      {u'`', 0x60},
    };
    for (const Case& c : cases) {
        const std::u16string text(1, c.unit);
        EXPECT_EQ(encodeCp1251(text), std::string(1, static_cast<char>(c.byte)))
            << "unit U+" << std::hex << static_cast<int>(c.unit);
        EXPECT_EQ(decodeCp1251(std::string(1, static_cast<char>(c.byte))), text)
            << "byte " << std::hex << static_cast<int>(c.byte);
    }
    EXPECT_EQ(encodeCp1251(u"\u041F\u0440\u0438\u0432\u0435\u0442"), "\xCF\xF0\xE8\xE2\xE5\xF2");
}

TEST(Cp1251, WhatTheCodePageCannotCarryIsOneQuestionMark) {
    struct Case {
        std::u16string_view text;
        std::string_view bytes;
    };
    const Case cases[] = {
        {u"a\u263Ab", "a?b"},            // a symbol outside the code page
        {u"\u0080\u0099\u00E9", "???"},  // C1 controls and Latin letters with accents
        {u"\u4E2D", "?"},                // CJK
        {u"\u0400\u2000\u2100", "???"},  // gaps in the Cyrillic and punctuation pages
        {u"x\U0001F600y", "x?y"},        // one character, two units: one '?'
        {u"\xD83D"
         u"a",
         "?a"},            // unpaired high surrogate
        {u"\xDE00", "?"},  // unpaired low surrogate
        {u"\xD83D", "?"},  // high surrogate at the end
        {u"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encodeCp1251(c.text), c.bytes) << "expected " << c.bytes;
    }
}

}  // namespace
}  // namespace pochta
