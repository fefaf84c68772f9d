// Number reading: one hand-written scanner for the decimal form and the &H /
// &O forms, then std::from_chars on a normalised copy of the decimal text, so
// the result does not depend on the C locale.
#include "protocol/number_reading.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

namespace pochta {
namespace {

bool isBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n';
}
bool isDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// The piece without its blanks, as ASCII; anything outside ASCII becomes a
// character that ends every number.
std::string withoutBlanks(std::u16string_view piece) {
    std::string text;
    text.reserve(piece.size());
    for (char16_t c : piece) {
        if (isBlank(c))
            continue;
        text.push_back(c < 0x80 ? static_cast<char>(c) : '\x7f');
    }
    return text;
}

// A digit's value in any radix up to 16; 99 (past every radix) for the rest.
int digitValue(char c) {
    const int d = hexDigitValue(c);
    return d < 0 ? 99 : d;
}

// The digits after "&H" or "&O", read as an unsigned whole number (so &HFFFF
// is 65535). Very long digit runs grow past every integer and end as +inf,
// which roundToInt16 saturates.
double readRadix(std::string_view digits, int radix) {
    double value = 0;
    for (char c : digits) {
        int d = digitValue(c);
        if (d >= radix)
            break;
        value = value * radix + d;
    }
    return value;
}

// Exponents are kept far beyond the range of double but small enough to add
// safely: any value past it is already 0 or infinite.
constexpr long kExponentCap = 100000;

double readDecimal(std::string_view s) {
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    const std::size_t intStart = i;
    while (i < s.size() && isDigit(s[i]))
        ++i;
    const std::string_view intDigits = s.substr(intStart, i - intStart);
    std::string_view fracDigits;
    if (i < s.size() && s[i] == '.') {
        std::size_t j = i + 1;
        while (j < s.size() && isDigit(s[j]))
            ++j;
        fracDigits = s.substr(i + 1, j - i - 1);
        i = j;
    }
    if (intDigits.empty() && fracDigits.empty())
        return 0;  // no leading number

    long exponent = 0;
    if (i < s.size() && (s[i] == 'E' || s[i] == 'e' || s[i] == 'D' || s[i] == 'd')) {
        std::size_t j = i + 1;
        bool expNegative = false;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) {
            expNegative = s[j] == '-';
            ++j;
        }
        if (j < s.size() && isDigit(s[j])) {
            for (; j < s.size() && isDigit(s[j]); ++j) {
                if (exponent < kExponentCap)
                    exponent = exponent * 10 + (s[j] - '0');
            }
            if (exponent > kExponentCap)
                exponent = kExponentCap;
            if (expNegative)
                exponent = -exponent;
        }
        // An "E" without digits is not part of the number: the number ends before it.
    }

    std::string normal;
    normal.reserve(intDigits.size() + fracDigits.size() + 16);
    normal.append(intDigits.empty() ? std::string_view("0") : intDigits);
    normal.push_back('.');
    normal.append(fracDigits.empty() ? std::string_view("0") : fracDigits);
    normal.push_back('e');
    normal.append(std::to_string(exponent));

    double value = 0;
    const auto [end, error] = std::from_chars(normal.data(), normal.data() + normal.size(), value);
    (void)end;
    if (error == std::errc::result_out_of_range) {
        // Too large or too small for a double: decide by the decimal magnitude.
        std::size_t lead = intDigits.find_first_not_of('0');
        long magnitude;
        if (lead != std::string_view::npos) {
            magnitude = static_cast<long>(intDigits.size() - lead) + exponent;
        } else {
            std::size_t fracLead = fracDigits.find_first_not_of('0');
            magnitude = fracLead == std::string_view::npos ? std::numeric_limits<long>::min() / 2
                                                           : exponent - static_cast<long>(fracLead);
        }
        value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (error != std::errc{}) {
        value = 0;
    }
    return negative ? -value : value;
}

}  // namespace

double readNumber(std::u16string_view piece) {
    const std::string s = withoutBlanks(piece);
    if (s.size() >= 2 && s[0] == '&') {
        if (s[1] == 'H' || s[1] == 'h')
            return readRadix(std::string_view(s).substr(2), 16);
        if (s[1] == 'O' || s[1] == 'o')
            return readRadix(std::string_view(s).substr(2), 8);
    }
    return readDecimal(s);
}

std::int16_t roundToInt16(double number) {
    constexpr double kMin = std::numeric_limits<std::int16_t>::min();
    constexpr double kMax = std::numeric_limits<std::int16_t>::max();
    if (std::isnan(number))
        return 0;
    if (number >= kMax)
        return static_cast<std::int16_t>(kMax);
    if (number <= kMin)
        return static_cast<std::int16_t>(kMin);
    double whole = std::floor(number);
    const double rest = number - whole;
    if (rest > 0.5 || (rest == 0.5 && std::fmod(whole, 2.0) != 0.0))
        whole += 1.0;
    // whole is now within -32768..32767: the bounds were checked above.
    return static_cast<std::int16_t>(whole);
}

std::int16_t textToInt16(std::u16string_view text) {
    return roundToInt16(readNumber(text));
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace pochta
