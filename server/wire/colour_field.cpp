#include "server/wire/colour_field.h"

#include <algorithm>

#include "protocol/number_reading.h"

namespace pochta::server {

std::optional<std::uint8_t> readColourField(std::u16string_view field) {
    if (field.starts_with(u' '))
        field.remove_prefix(1);
    if (field.empty() ||
        !std::all_of(field.begin(), field.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    // The digits are read by the one number reading of the code base; long
    // digit runs saturate far above 255.
    const std::int16_t value = textToInt16(field);
    if (value > 255)
        return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

}  // namespace pochta::server
