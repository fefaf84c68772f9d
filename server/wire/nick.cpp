#include "server/wire/nick.h"

#include <algorithm>

namespace pochta::server {
namespace {

// Every upper-case letter code page 1251 can carry, mapped to lower case.
char16_t lower(char16_t c) {
    if (c >= u'A' && c <= u'Z')
        return c + 0x20;
    if (c >= 0x0410 && c <= 0x042F)
        return c + 0x20;  // А..Я
    if (c >= 0x0400 && c <= 0x040F)
        return c + 0x50;  // Ѐ..Џ, Ё, Ђ, Ѓ, Є, Ї, Ў ...
    if (c == 0x0490)
        return 0x0491;  // Ґ
    return c;
}

// Lower-case Cyrillic letters whose small or capital form passes for a
// Latin letter in common fonts ("В" for "B", "н" for "h" ...), and those
// Latin letters, position by position. Erring towards folding only refuses a
// nick that did not need refusing.
constexpr std::u16string_view kPassingCyrillic = u"авгеёкќмнопрстуўхьіїјѕ";
constexpr std::u16string_view kPassedLatin = u"abreekkmhonpctyyxbiijs";
static_assert(kPassingCyrillic.size() == kPassedLatin.size());

char16_t latinLookAlike(char16_t c) {
    const std::size_t at = kPassingCyrillic.find(c);
    return at == std::u16string_view::npos ? c : kPassedLatin[at];
}

// The Cyrillic letters are those of code page 1251: U+0400 to U+045F but
// for Ѐ, Ѝ, ѐ and ѝ, and Ґ, ґ.
bool isLetterOrDigit(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           (c >= 0x0400 && c <= 0x045F && c != 0x0400 && c != 0x040D && c != 0x0450 &&
            c != 0x045D) ||
           c == 0x0490 || c == 0x0491;
}

}  // namespace

std::u16string nickKey(std::u16string_view nick) {
    std::u16string key(nick);
    for (char16_t& c : key)
        c = lower(c);
    return key;
}

std::u16string lookAlikeKey(std::u16string_view nick) {
    std::u16string key(nick);
    for (char16_t& c : key)
        c = latinLookAlike(lower(c));
    return key;
}

NickFault newNickFault(std::u16string_view nick) {
    if (nick.empty())
        return NickFault::Empty;
    if (nick.size() > kMaxNickLength)
        return NickFault::TooLong;
    if (nick.front() == u' ' || nick.back() == u' ' ||
        nick.find(u"  ") != std::u16string_view::npos) {
        return NickFault::Characters;
    }
    const bool allowed = std::all_of(nick.begin(), nick.end(), [](char16_t c) {
        return isLetterOrDigit(c) || c == u'_' || c == u'-' || c == u'.' || c == u' ';
    });
    return allowed ? NickFault::None : NickFault::Characters;
}

}  // namespace pochta::server
