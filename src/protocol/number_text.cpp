/*
 * Formats a colour component as the number text the server expects.
 */
#include "protocol/number_text.h"

#include <string>

namespace pochta {

std::u16string numberText(std::int32_t value) {
    std::string digits = std::to_string(value);
    std::u16string text;
    text.reserve(digits.size() + 1);
    // std::to_string already writes the "-" for negatives, so only 0 and above get the blank.
    if (value >= 0)
        text.push_back(u' ');
    for (char c : digits)
        text.push_back(static_cast<char16_t>(c));
    return text;
}

}  // namespace pochta
