// The facts of the protocol that the client and the server both build on,
// written once: the port, how many chat lines a "SCH" reply shows, where the
// colour suffix of a chat line lies, and how many fields each request
// carries. The windows and the link interface (the port), the client state
// and the transcript computation (the shown lines, the suffix), and the
// server's framer and request handling (all of them) read them here.
// Constants only; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/message.h"

namespace pochta {

// The TCP port the server listens on and the client connects to.
inline constexpr std::int32_t kServerPort = 12345;

// A "SCH" reply carries the latest 20 chat lines; the client shows them in
// slots 1 to 20 of its line and colour tables.
inline constexpr std::size_t kShownLines = 20;

// A chat line ends with its author's colour suffix "`red`green`blue`". The
// client looks for it among the last kColourSuffixWindow characters of the
// line; the server writes each component with kColourDigits digits, so its
// suffix is 13 characters long and always lies within that window.
inline constexpr std::size_t kColourSuffixWindow = 14;
inline constexpr int kColourDigits = 3;
static_assert(4 + 3 * kColourDigits <= kColourSuffixWindow);

// A request is its code and then its fields, each ended by "~" (see
// composeMessage in message.h).
struct RequestShape {
    std::u16string_view code;
    std::size_t fields;
};

inline constexpr std::array<RequestShape, 8> kRequests = {{
    {code::LOG, 2},   // nick, password
    {code::REG, 10},  // nick, password, name, age, e-mail, web page, home address, red, green, blue
    {code::LUS, 1},   // nick
    {code::SCH, 1},   // empty
    {code::AUS, 1},   // empty
    {code::RCH, 2},   // nick, the typed line (a typed "~" in it adds fields)
    {code::IUS, 1},   // nick
    {code::EUS, 9},   // nick, name, age, e-mail, web page, home address, red, green, blue
}};

// The fields a request with this code carries; 0 when it is no request code.
constexpr std::size_t requestFields(std::u16string_view code) {
    for (const RequestShape& request : kRequests) {
        if (request.code == code)
            return request.fields;
    }
    return 0;
}

}  // namespace pochta
