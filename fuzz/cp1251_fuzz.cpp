// Fuzz target: code page 1251 both ways. The input is taken twice: as bytes
// from the link (decode, then encode must give the same bytes back) and as
// UTF-16 text typed by a user, two bytes a unit (encode gives one byte per
// character: the byte that decodes to it, or "?" when no byte does).
#include <cstddef>
#include <cstdint>
#include <map>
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

// Every character of the code page with its byte, from decoding all 256.
const std::map<char16_t, char>& byteOf() {
    static const std::map<char16_t, char> table = [] {
        std::map<char16_t, char> t;
        for (int b = 0; b < 256; ++b) {
            const char byte = static_cast<char>(b);
            const std::u16string c = decodeCp1251(std::string_view(&byte, 1));
            FUZZ_CHECK(c.size() == 1 && t.emplace(c[0], byte).second);
        }
        return t;
    }();
    return table;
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
        if (pair || isHigh(text[i]) || isLow(text[i])) {
            FUZZ_CHECK(encoded[at] == '?');
        } else {
            // A character some byte decodes to goes out as that byte; any
            // other character as "?".
            const auto found = byteOf().find(text[i]);
            FUZZ_CHECK(encoded[at] == (found == byteOf().end() ? '?' : found->second));
        }
        if (pair)
            ++i;
    }
    FUZZ_CHECK(at == encoded.size());
    return 0;
}
