// The message format shared by the client and the server: the codes,
// composing a message (a client's request or a server's reply: the code, then
// each field followed by "~"), recognising a reply's code, splitting fields,
// the text of a "MSG" reply and the "True" test. What each request carries
// is in facts.h. No escaping of any kind: a "~" inside a field text ends that field
// early on the receiving side, exactly as the peer expects.
// Pure functions; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace pochta {

inline constexpr char16_t kFieldSeparator = u'~';
inline constexpr char16_t kColourSeparator = u'`';

namespace code {
inline constexpr std::u16string_view LOG = u"LOG";
inline constexpr std::u16string_view REG = u"REG";
inline constexpr std::u16string_view LUS = u"LUS";
inline constexpr std::u16string_view SCH = u"SCH";
inline constexpr std::u16string_view AUS = u"AUS";
inline constexpr std::u16string_view RCH = u"RCH";
inline constexpr std::u16string_view IUS = u"IUS";
inline constexpr std::u16string_view EUS = u"EUS";
inline constexpr std::u16string_view MSG = u"MSG";
// Every code of the protocol, requests and replies alike.
inline constexpr std::array<std::u16string_view, 9> kAll = {LOG, REG, LUS, SCH, AUS,
                                                            RCH, IUS, EUS, MSG};
}  // namespace code

// A request or a reply: the code, then every field's text followed by "~",
// as one text.
std::u16string composeMessage(std::u16string_view code,
                              std::initializer_list<std::u16string_view> fields);
std::u16string composeMessage(std::u16string_view code,
                              const std::vector<std::u16string_view>& fields);

// The first three characters of a reply, or fewer when it is shorter.
std::u16string_view replyCode(std::u16string_view reply);

// True when the reply's first three characters are exactly `code`
// (case-sensitive). Replies shorter than three characters never match.
bool hasCode(std::u16string_view reply, std::u16string_view code);

// Calls visit(k, field) for every field in order, k counted from 1: from the
// fourth character on, every "~" ends a field (empty fields included); text
// after the last "~" is dropped. Returns the number of fields. The views point
// into `reply`. Visiting stops early when visit returns false.
template <typename Visit>
std::size_t forEachField(std::u16string_view reply, Visit&& visit);

// All fields as views into `reply` (see forEachField).
std::vector<std::u16string_view> splitFields(std::u16string_view reply);

// The free text of a "MSG" reply: everything after the code, "~" included.
std::u16string_view msgText(std::u16string_view reply);

// The login result test: exactly "True", case-sensitive.
bool isTrue(std::u16string_view field);

// The position of the first "~" at or after `from`, or npos. Scans 16 units
// at a time where the processor allows; forEachField runs on it.
std::size_t findFieldSeparator(std::u16string_view text, std::size_t from);

// --- implementation of the template --------------------------------------

template <typename Visit>
std::size_t forEachField(std::u16string_view reply, Visit&& visit) {
    std::size_t k = 0;
    std::size_t start = 3;
    if (reply.size() <= start)
        return 0;
    for (std::size_t p; (p = findFieldSeparator(reply, start)) != std::u16string_view::npos;) {
        ++k;
        if constexpr (std::is_same_v<decltype(visit(k, reply.substr(start, p - start))), bool>) {
            if (!visit(k, reply.substr(start, p - start)))
                return k;
        } else {
            visit(k, reply.substr(start, p - start));
        }
        start = p + 1;
    }
    return k;
}

}  // namespace pochta
