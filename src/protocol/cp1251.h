// Code page 1251 (Windows Cyrillic), the only character set on the wire.
//
// The client and the server keep text as UTF-16 (std::u16string); these two
// functions are the single place where text becomes bytes and back. Both are
// total: every byte decodes to one UTF-16 unit, and every unit encodes to one
// byte, so offsets and lengths survive the round trip.
//
// Byte 0x98 has no character in the code page; it decodes to U+0098 so that
// all 256 bytes come back unchanged. A unit the code page cannot carry
// (including an unpaired surrogate) encodes as '?'.
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace pochta {

std::u16string decodeCp1251(std::string_view bytes);
std::string encodeCp1251(std::u16string_view text);

}  // namespace pochta
