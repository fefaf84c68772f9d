// Reading numbers out of text, the one place for it. Used by the value
// conversions (value.h), the "LOG" reply's blue component and the transcript
// computation.
//
// readNumber: the number read from a piece of a chat line's colour suffix.
// Blanks (space, tab, line feed) are removed wherever they stand; then the
// longest leading part that forms a decimal number is taken (optional sign,
// digits, optional "." and digits, optional exponent E or D in either case
// with optional sign and digits). At least one digit must stand before or
// after the point (".5" reads 0.5, "5." reads 5); an exponent letter without
// digits after it ends the number ("1E" reads 1). Text beginning with &H or
// &O (either case) is read as an unsigned hexadecimal or octal whole number
// ("&HFFFF" reads 65535); its digits end at the first character that is not
// one. No leading number reads as 0. Numbers too large for a double read as
// plus or minus infinity, too small ones as 0; never NaN.
//
// roundToInt16: to the nearest integer, halves to the even neighbour, then
// saturated to -32768..32767 (NaN gives 0, infinities the nearest bound).
//
// textToInt16: a text used where a 16-bit integer is needed (a stored colour
// component, field 4 of a "LOG" reply): readNumber, then roundToInt16. So a
// whole number with blanks around it gives that number, and text that is not
// a whole number still gives a defined result: "12.5" gives 12, "7x" gives 7,
// "x" and "" give 0, "99999" gives 32767, "-99999" gives -32768.
//
// hexDigitValue: the value of a hexadecimal digit (0-9, a-f, A-F), -1 for
// any other character. Also for the server's own readers (a URI's percent
// escapes, a PROXY header's IPv6 address).
// Pure functions; any thread; never throw.
#pragma once

#include <cstdint>
#include <string_view>

namespace pochta {

double readNumber(std::u16string_view piece);
std::int16_t roundToInt16(double number);
std::int16_t textToInt16(std::u16string_view text);
int hexDigitValue(char c);

}  // namespace pochta
