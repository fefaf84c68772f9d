// The text of what the server stores and sends, as the client reads it: the
// "MSG" reply, a chat line as "SCH" shows it with its colour suffix, and a
// typed line as it is stored. Used by the request handling (room/) and its
// kept replies. Pure functions; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pochta::server {

// A chat line is cut at this many characters.
inline constexpr std::size_t kMaxLineLength = 500;

// "MSG" and the text.
std::u16string msgReply(std::u16string_view text);
// `value` in decimal, at least `width` digits (leading zeros).
std::u16string decimal(unsigned value, int width);
// "nick: text`RRR`GGG`BBB`": kColourDigits digits per component, so the
// suffix always lies within the last kColourSuffixWindow characters, where
// the client looks for it (protocol/facts.h). A nick from before the nick
// rule may hold a control character: shown as a blank.
std::u16string shownLine(std::u16string_view nick, std::u16string_view text,
                         std::array<std::uint8_t, 3> colour);
// A typed line as stored: at most kMaxLineLength characters, without the
// field or the colour separator ("~" becomes "-", "`" becomes "'"), nor a
// control character.
std::u16string storedLineText(std::u16string_view typed);

}  // namespace pochta::server
