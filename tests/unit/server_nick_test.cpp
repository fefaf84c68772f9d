// Nicks: the rule for new nicks, the case-folding key that is an
// account's identity, and the look-alike key that keeps a new nick from
// passing for a taken one.
#include <gtest/gtest.h>

#include <string>

#include "protocol/cp1251.h"
#include "server/wire/nick.h"

namespace pochta::server {
namespace {

std::string shown(std::u16string_view nick) {
    std::string out;
    for (char16_t c : nick) {
        if (c < 0x20 || (c >= 0x7F && c < 0xC0)) {
            out += "<" + std::to_string(static_cast<unsigned>(c)) + ">";
        } else {
            out += encodeCp1251(std::u16string_view(&c, 1));
        }
    }
    return out;
}

TEST(Nick, ANewNickIsLettersDigitsAFewMarksAndSingleInnerBlanks) {
    struct Case {
        std::u16string nick;
        NickFault fault;
    };
    constexpr NickFault ok = NickFault::None, bad = NickFault::Characters;
    const Case cases[] = {
        {u"anna", ok},
        {u"Анна_Ёлкина-2.0", ok},
        {u"Anna K", ok},
        {u"a b c", ok},
        {u"Ґрунт і Їжак", ok},  // every Cyrillic letter code page 1251 carries
        {u"ЂЃЉЊЌЋЏђѓљњќћџЎўЈЄЅІЇјєѕіїґ", ok},
        {u"007", ok},
        {u"...", ok},
        {std::u16string(32, u'я'), ok},
        {std::u16string(33, u'я'), NickFault::TooLong},
        {u"", NickFault::Empty},
        {u" anna", bad},
        {u"anna ", bad},
        {u"   ", bad},
        {u"an  na", bad},
        {u"two  blanks", bad},
        {u"x@y", bad},
        {u"an\u00A0na", bad},  // non-breaking space
        {u"an\u00ADna", bad},  // soft hyphen
        {u"an\u0098na", bad},  // what byte 0x98 decodes to
        {std::u16string(u"an\0na", 5), bad},
        {u"an\tna", bad},
        {u"an\r\nna", bad},
        {u"an`na", bad},
        {u"an~na", bad},
        {u"an'na", bad},
        {u"an\u007Fna", bad},
        {u"№1", bad},
        {u"an\u00ABna\u00BB", bad},
        {u"an\u2116na", bad},
        {u"\u0400\u040D\u0450\u045D", bad},  // Cyrillic letters code page 1251 lacks
        {u"日本", bad},
    };
    for (const Case& c : cases)
        EXPECT_EQ(newNickFault(c.nick), c.fault) << shown(c.nick);
}

// A nick the rule lets in is one the client can send: each of its
// characters has a byte in code page 1251.
TEST(Nick, EveryCharacterANewNickMayHoldIsOneTheClientCanSend) {
    int allowed = 0;
    for (char32_t c = 1; c < 0x10000; ++c) {
        const std::u16string one(1, static_cast<char16_t>(c));
        if (newNickFault(u"a" + one + u"a") != NickFault::None)
            continue;
        ++allowed;
        EXPECT_EQ(decodeCp1251(encodeCp1251(one)), one) << "U+" << std::hex << static_cast<int>(c);
    }
    // Latin letters, digits, "_-. ", and 94 Cyrillic letters: А to я, Ё and ё,
    // 26 more of other Slavic alphabets, Ґ and ґ.
    EXPECT_EQ(allowed, 26 * 2 + 10 + 4 + 94);
}

TEST(Nick, TheKeyFoldsCaseOnly) {
    struct Case {
        std::u16string nick, key;
    };
    const Case cases[] = {
        {u"Anna", u"anna"},
        {u"ANNA", u"anna"},
        {u"АННА", u"анна"},
        {u"ЁЖИК", u"ёжик"},
        {u"ЂЃЉЊЌЋЏЎЈЄЅІЇҐ", u"ђѓљњќћџўјєѕіїґ"},
        {u"\u0430nna", u"\u0430nna"},  // a Cyrillic "а" stays Cyrillic
        {u" x\u0098", u" x\u0098"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nickKey(c.nick), c.key) << shown(c.nick);
}

TEST(Nick, TheLookAlikeKeyFoldsCaseAndCyrillicLettersThatPassForLatinOnes) {
    struct Case {
        std::u16string nick, key;
    };
    const Case cases[] = {
        {u"anna", u"anna"},
        {u"\u0430nna", u"anna"},  // Cyrillic "а"
        {u"АNNА", u"anna"},       // Cyrillic capitals "А"
        {u"АННА", u"ahha"},       // all Cyrillic: passes for Latin "AHHA"
        {u"ВЕКМНОРСТУХ", u"bekmhopctyx"},
        {u"вгеёкмнопрстухь", u"breekmhonpctyxb"},
        {u"ЅІЇЈЎЌ", u"siijyk"},
        {u"Бжд-ЖЩЫЭЮЯ_1.", u"бжд-жщыэюя_1."},  // no Latin look-alike: only case folds
        {u"Ёлка", u"eлka"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lookAlikeKey(c.nick), c.key) << shown(c.nick);
    // The pairs the check exists for.
    EXPECT_EQ(lookAlikeKey(u"Boris"), lookAlikeKey(u"Вoris"));
    EXPECT_EQ(lookAlikeKey(u"COPE"), lookAlikeKey(u"СОРЕ"));
    EXPECT_NE(lookAlikeKey(u"anna"), lookAlikeKey(u"anne"));
}

}  // namespace
}  // namespace pochta::server
