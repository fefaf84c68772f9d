// Fuzz target: number reading and the conversions of the value of changing
// kind. The input is read as code page 1251 text (a colour piece, a stored
// component); its first bytes are also taken as a real number and a 16-bit
// integer. Decimal text is checked against the C library's strtod, which
// reads the same grammar, so a wrong number is a finding, not only a crash.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "protocol/cp1251.h"
#include "protocol/number_reading.h"
#include "protocol/number_text.h"
#include "state/value.h"

namespace {

using namespace pochta;

void checkRounding(double number) {
    const std::int16_t rounded = roundToInt16(number);
    if (std::isnan(number)) {
        FUZZ_CHECK(rounded == 0);
    } else if (number >= 32767) {
        FUZZ_CHECK(rounded == 32767);
    } else if (number <= -32768) {
        FUZZ_CHECK(rounded == -32768);
    } else {
        const double off = std::fabs(rounded - number);
        FUZZ_CHECK(off <= 0.5);
        FUZZ_CHECK(off < 0.5 || rounded % 2 == 0);
    }
}

// The piece without blanks, when it holds only characters of the decimal
// form (D exponents written as E), so that strtod reads it the same way.
bool decimalOnly(std::u16string_view piece, std::string& out) {
    for (char16_t c : piece) {
        if (c == u' ' || c == u'\t' || c == u'\n')
            continue;
        if (c == u'D' || c == u'd')
            c = u'E';
        if (!((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.' || c == u'E' ||
              c == u'e'))
            return false;
        out.push_back(static_cast<char>(c));
    }
    return true;
}

// Same number, allowing a result below the smallest normal double to read as 0.
bool sameNumber(double read, double expected) {
    return read == expected || (read == 0 && std::fpclassify(expected) == FP_SUBNORMAL);
}

void checkText(std::u16string_view text) {
    const double number = readNumber(text);
    FUZZ_CHECK(!std::isnan(number));
    FUZZ_CHECK(textToInt16(text) == roundToInt16(number));
    checkRounding(number);

    std::string decimal;
    if (decimalOnly(text, decimal)) {
        const double expected = std::strtod(decimal.c_str(), nullptr);
        FUZZ_CHECK(sameNumber(number, expected));
    }

    const Value value{std::u16string(text)};
    FUZZ_CHECK(value.toText() == text);
    FUZZ_CHECK(value.toInt16() == textToInt16(text));
    FUZZ_CHECK(value.toNumberText() == numberText(value.toInt16()));
}

void checkReal(double real) {
    const Value value{real};
    FUZZ_CHECK(value.toInt16() == roundToInt16(real));
    checkRounding(real);
    if (std::isfinite(real))
        FUZZ_CHECK(sameNumber(readNumber(value.toText()), real));
}

void checkInteger(std::int16_t integer) {
    const Value value{integer};
    FUZZ_CHECK(value.toInt16() == integer);
    FUZZ_CHECK(readNumber(value.toText()) == integer);
    const std::u16string sent = value.toNumberText();
    FUZZ_CHECK(!sent.empty() && sent[0] == (integer < 0 ? u'-' : u' '));
    FUZZ_CHECK(textToInt16(sent) == integer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    checkText(decodeCp1251(std::string_view(reinterpret_cast<const char*>(data), size)));
    if (size >= sizeof(double)) {
        double real;
        std::memcpy(&real, data, sizeof real);
        checkReal(real);
    }
    if (size >= sizeof(std::int16_t)) {
        std::int16_t integer;
        std::memcpy(&integer, data, sizeof integer);
        checkInteger(integer);
    }
    return 0;
}
