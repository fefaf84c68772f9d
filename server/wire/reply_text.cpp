/*
 * Builds the texts the client reads from their pieces: shownLine puts the colour suffix after the
 * nick and text, and storedLineText cleans a typed line so that it can hold neither separator.
 */
#include "server/wire/reply_text.h"

#include <algorithm>
#include <cstdio>

#include "protocol/facts.h"
#include "protocol/message.h"
#include "server/wire/plain_text.h"

namespace pochta::server {

std::u16string msgReply(std::u16string_view text) {
    std::u16string reply(code::MSG);
    reply.append(text);
    return reply;
}

std::u16string decimal(unsigned value, int width) {
    char text[16];
    // "%0*u" pads with leading zeros to `width`, so 7 with width 3 gives "007"; the digits are
    // ASCII, so each byte widens to one UTF-16 unit.
    std::snprintf(text, sizeof text, "%0*u", width, value);
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

std::u16string shownLine(std::u16string_view nick, std::u16string_view text,
                         std::array<std::uint8_t, 3> colour) {
    std::u16string shown = blankControls(nick) + u": " + std::u16string(text);
    for (std::uint8_t c : colour) {
        shown += kColourSeparator;
        shown += decimal(c, kColourDigits);
    }
    shown += kColourSeparator;
    return shown;
}

std::u16string storedLineText(std::u16string_view typed) {
    std::u16string text = blankControls(typed.substr(0, kMaxLineLength));
    // Without these replacements a stored line could add a field or look like a colour suffix when
    // it is shown.
    std::replace(text.begin(), text.end(), kFieldSeparator, u'-');
    std::replace(text.begin(), text.end(), kColourSeparator, u'\'');
    return text;
}

}  // namespace pochta::server
