// Fuzz target: code page 1251 both ways. The input is taken twice: as bytes
// from the link (decode, then encode must give the same bytes back) and as
// UTF-16 text typed by a user, two bytes a unit (encode gives one byte per
// character, each either the character itself or "?", and encoding is stable
// once the text has been through the code page).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "protocol/cp1251.h"

namespace {

using namespace pochta;

bool isHigh(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLow(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::u16string decoded = decodeCp1251(bytes);
    FUZZ_CHECK(decoded.size() == bytes.size());
    FUZZ_CHECK(encodeCp1251(decoded) == bytes);

    std::u16string text;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    const std::string encoded = encodeCp1251(text);

    // One byte per character: a surrogate pair is one character, any other
    // unit (an unpaired surrogate too) is one.
    std::size_t at = 0;
    for (std::size_t i = 0; i < text.size(); ++i, ++at) {
        FUZZ_CHECK(at < encoded.size());
        const bool pair = isHigh(text[i]) && i + 1 < text.size() && isLow(text[i + 1]);
        const std::u16string back = decodeCp1251(encoded.substr(at, 1));
        if (pair || isHigh(text[i]) || isLow(text[i])) {
            FUZZ_CHECK(encoded[at] == '?');
        } else {
            FUZZ_CHECK(back[0] == text[i] || encoded[at] == '?');
        }
        if (pair)
            ++i;
    }
    FUZZ_CHECK(at == encoded.size());
    FUZZ_CHECK(encodeCp1251(decodeCp1251(encoded)) == encoded);
    return 0;
}
