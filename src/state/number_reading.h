// Reading numbers out of text, the one place for it.
//
// readNumber: the number read from a piece of a chat line's colour suffix.
// Blanks (space, tab, line feed) are removed wherever they stand; then the
// longest leading part that forms a decimal number is taken (optional sign,
// digits, optional "." and digits, optional exponent E or D with optional
// sign and digits). Text beginning with &H or &O (either case) is read as a
// hexadecimal or octal whole number. No leading number reads as 0.
//
// roundToInt16: to the nearest integer, halves to the even neighbour, then
// saturated to -32768..32767 (NaN gives 0).
//
// textToInt16: a text used where a 16-bit integer is needed (a stored colour
// component, field 4 of a "LOG" reply): readNumber, then roundToInt16.
// Pure functions; any thread; never throw.
#pragma once

#include <cstdint>
#include <string_view>

namespace pochta {

double readNumber(std::u16string_view piece);
std::int16_t roundToInt16(double number);
std::int16_t textToInt16(std::u16string_view text);

}  // namespace pochta
