#include "server/nick.h"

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

}  // namespace

std::u16string nickKey(std::u16string_view nick) {
    std::u16string key(nick);
    for (char16_t& c : key)
        c = lower(c);
    return key;
}

}  // namespace pochta::server
