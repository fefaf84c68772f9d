// Code page 1251 (Windows Cyrillic), the only character set on the wire.
//
// The client and the server keep text as UTF-16 (std::u16string); these two
// functions are the single place where text becomes bytes and back. Both are
// total: every byte decodes to one UTF-16 unit, so offsets and lengths of
// received text match the bytes, and every character encodes to one byte.
//
// Byte 0x98 has no character in the code page; it decodes to U+0098 so that
// all 256 bytes come back unchanged. A character the code page cannot carry
// encodes as one '?': a surrogate pair (one character outside the BMP) gives
// one '?', an unpaired surrogate too.
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace pochta {

std::u16string decodeCp1251(std::string_view bytes);
std::string encodeCp1251(std::u16string_view text);

}  // namespace pochta
