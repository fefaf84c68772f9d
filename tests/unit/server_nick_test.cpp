// Nicks: the character rule for new nicks, the case-folding key that is an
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
        bool valid;
    };
    const Case cases[] = {
        {u"anna", true},
        {u"Анна_Ёлкина-2.0", true},
        {u"Anna K", true},
        {u"a b c", true},
        {u"Ґрунт і Їжак", true},  // every Cyrillic letter code page 1251 carries
        {u"ЂЃЉЊЌЋЏђѓљњќћџЎўЈЄЅІЇјєѕіїґ", true},
        {u"007", true},
        {u"...", true},
        {u"", false},
        {u" anna", false},
        {u"anna ", false},
        {u"   ", false},
        {u"an  na", false},
        {u"an\u00A0na", false},  // non-breaking space
        {u"an\u00ADna", false},  // soft hyphen
        {u"an\u0098na", false},  // what byte 0x98 decodes to
        {std::u16string(u"an\0na", 5), false},
        {u"an\tna", false},
        {u"an\r\nna", false},
        {u"an`na", false},
        {u"an~na", false},
        {u"an'na", false},
        {u"an@na", false},
        {u"an\u007Fna", false},
        {u"№1", false},
        {u"an\u00ABna\u00BB", false},
        {u"an\u2116na", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isValidNewNick(c.nick), c.valid) << shown(c.nick);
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
