// A colour component as "REG" and "EUS" carry it: number text, that is an
// optional leading blank and decimal digits, with a value from 0 to 255
// (" 200", "0"). Anything else (empty, a sign, a point, letters, above 255)
// is not a colour and gives nothing.
// Pure function; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pochta::server {

std::optional<std::uint8_t> readColourField(std::u16string_view field);

}  // namespace pochta::server
