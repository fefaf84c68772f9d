/*
 * Converts a Value between its four held kinds: each method visits the variant and picks one
 * branch per alternative at compile time. Integers pass through, real numbers go through
 * roundToInt16 or a shortest round-trip formatter, and text goes through textToInt16. toNumberText
 * builds on toInt16, so it produces the same number for every kind.
 */
#include "state/value.h"

#include <charconv>
#include <cmath>
#include <string>
#include <type_traits>

#include "protocol/number_reading.h"
#include "protocol/number_text.h"

namespace pochta {
namespace {

// Each byte becomes one UTF-16 unit unchanged, which matches here because std::to_string and
// std::to_chars write only ASCII.
std::u16string widen(std::string_view ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// Shortest decimal text that reads back as the same double ("12.5", "1e+300").
std::u16string realText(double real) {
    // NaN and the infinities get fixed text ("nan", "inf", "-inf") before to_chars is reached.
    if (std::isnan(real))
        return u"nan";
    if (std::isinf(real))
        return real < 0 ? u"-inf" : u"inf";
    // 64 characters is more than the longest shortest-form double, such as
    // "-1.7976931348623157e+308" at 24; if to_chars still reports an error, the text falls back to
    // "0".
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, real);
    if (error != std::errc{})
        return u"0";
    return widen(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

}  // namespace

std::int16_t Value::toInt16() const {
    return std::visit(
        [](const auto& held) -> std::int16_t {
            using T = std::decay_t<decltype(held)>;
            // The final else is reached only by std::u16string, the one alternative left after
            // these three.
            if constexpr (std::is_same_v<T, std::monostate>) {
                return 0;
            } else if constexpr (std::is_same_v<T, std::int16_t>) {
                return held;
            } else if constexpr (std::is_same_v<T, double>) {
                return roundToInt16(held);
            } else {
                return textToInt16(held);
            }
        },
        storage_);
}

std::u16string Value::toNumberText() const {
    // For example, a stored real 12.5 rounds half to even to 12 in toInt16, and numberText then
    // formats 12.
    return numberText(toInt16());
}

std::u16string Value::toText() const {
    return std::visit(
        [](const auto& held) -> std::u16string {
            using T = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return {};
            } else if constexpr (std::is_same_v<T, std::int16_t>) {
                // Gives "5" or "-5", with none of the leading blank that toNumberText adds.
                return widen(std::to_string(held));
            } else if constexpr (std::is_same_v<T, double>) {
                return realText(held);
            } else {
                return held;
            }
        },
        storage_);
}

}  // namespace pochta
