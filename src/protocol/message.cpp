/*
 * Builds and reads protocol messages. Both composeMessage overloads share one compose routine that
 * sizes the result before appending, so each message takes a single allocation. The other helpers
 * work on the code and fields in place as views. forEachField in the header finds each field end
 * through findFieldSeparator.
 */
#include "protocol/message.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pochta {

namespace {

// The size is the code plus each field plus its "~". Code "RCH" with fields "ann" and "hi" gives 3
// + 4 + 3 = 10, which is "RCHann~hi~".
template <typename Fields>
std::u16string compose(std::u16string_view code, const Fields& fields) {
    std::size_t size = code.size();
    for (std::u16string_view f : fields)
        size += f.size() + 1;
    std::u16string request;
    request.reserve(size);
    request.append(code);
    for (std::u16string_view f : fields) {
        request.append(f);
        request.push_back(kFieldSeparator);
    }
    return request;
}

}  // namespace

std::u16string composeMessage(std::u16string_view code,
                              std::initializer_list<std::u16string_view> fields) {
    return compose(code, fields);
}

std::u16string composeMessage(std::u16string_view code,
                              const std::vector<std::u16string_view>& fields) {
    return compose(code, fields);
}

std::u16string_view replyCode(std::u16string_view reply) {
    return reply.substr(0, 3);
}

// A code argument that is not exactly three characters never matches, even when it is a prefix of
// the reply.
bool hasCode(std::u16string_view reply, std::u16string_view code) {
    return reply.size() >= 3 && code.size() == 3 && reply.substr(0, 3) == code;
}

std::vector<std::u16string_view> splitFields(std::u16string_view reply) {
    std::vector<std::u16string_view> fields;
    forEachField(reply, [&](std::size_t, std::u16string_view f) { fields.push_back(f); });
    return fields;
}

std::u16string_view msgText(std::u16string_view reply) {
    return reply.size() > 3 ? reply.substr(3) : std::u16string_view{};
}

std::size_t findFieldSeparator(std::u16string_view text, std::size_t from) {
    const char16_t* const begin = text.data();
    const char16_t* const end = begin + text.size();
    // A `from` past the end is clamped to the end, so the scan finds nothing and returns npos.
    const char16_t* p = begin + std::min(from, text.size());
#if defined(__SSE2__)
    // Two 8-unit compares per step; a hit is located within the step.
    const __m128i tilde = _mm_set1_epi16(static_cast<short>(kFieldSeparator));
    // The vector loop only finds the 16-unit block that holds a hit and stops at that block's
    // start. The loop below then finds the exact position and also scans the tail of fewer than 16
    // units. With 40 units and "~" at 20, block 0..15 has no hit, block 16..31 does, and the scan
    // from 16 returns 20.
    for (; end - p >= 16; p += 16) {
        const __m128i a =
            _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), tilde);
        const __m128i b =
            _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)), tilde);
        if (_mm_movemask_epi8(_mm_or_si128(a, b)) != 0)
            break;
    }
#endif
    for (; p < end; ++p) {
        if (*p == kFieldSeparator)
            return static_cast<std::size_t>(p - begin);
    }
    return std::u16string_view::npos;
}

bool isTrue(std::u16string_view field) {
    return field == u"True";
}

}  // namespace pochta
