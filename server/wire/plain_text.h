// The rule for text the server stores from users (chat lines, profile
// fields): no control character. A control character (C0, DEL, or C1 such as
// U+0098, which the undefined code page 1251 byte 0x98 decodes to) is stored
// as a blank, so a CR LF in a chat line cannot start a forged line on other
// users' screens and a NUL cannot cut a field short.
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace pochta::server {

constexpr bool isControlCharacter(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

std::u16string blankControls(std::u16string_view text);

}  // namespace pochta::server
