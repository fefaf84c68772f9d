// Fuzz target: a reply as it arrives (any bytes), through code recognition,
// field splitting, "MSG" text and the login test, and back through composing.
// Checks the results against a plain restatement of the rules, so a wrong
// split is a finding, not only a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "protocol/cp1251.h"
#include "protocol/message.h"

namespace {

using namespace pochta;

bool pointsInto(std::u16string_view part, std::u16string_view whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u16string reply =
        decodeCp1251(std::string_view(reinterpret_cast<const char*>(data), size));
    FUZZ_CHECK(reply.size() == size);

    const std::u16string_view head = std::u16string_view(reply).substr(0, 3);
    FUZZ_CHECK(replyCode(reply) == head);
    for (std::u16string_view c : {code::LOG, code::REG, code::LUS, code::SCH, code::AUS, code::RCH,
                                  code::IUS, code::EUS, code::MSG}) {
        FUZZ_CHECK(hasCode(reply, c) == (head.size() == 3 && head == c));
    }
    FUZZ_CHECK(msgText(reply) ==
               (reply.size() > 3 ? std::u16string_view(reply).substr(3) : std::u16string_view()));

    // Fields: one per "~" from the fourth character on; joined back with a
    // "~" after each they give the reply up to its last "~".
    const std::vector<std::u16string_view> fields = splitFields(reply);
    const std::size_t last = reply.size() > 3 ? reply.rfind(kFieldSeparator) : std::u16string::npos;
    const std::u16string_view framed = last == std::u16string::npos || last < 3
                                           ? std::u16string_view()
                                           : std::u16string_view(reply).substr(3, last - 2);
    std::size_t separators = 0;
    for (char16_t c : framed)
        separators += c == kFieldSeparator;
    FUZZ_CHECK(fields.size() == separators);
    std::u16string joined;
    for (std::u16string_view field : fields) {
        FUZZ_CHECK(pointsInto(field, reply));
        FUZZ_CHECK(field.find(kFieldSeparator) == std::u16string_view::npos);
        joined.append(field);
        joined.push_back(kFieldSeparator);
        FUZZ_CHECK(isTrue(field) == (field == u"True"));
    }
    FUZZ_CHECK(joined == framed);

    // forEachField hands the same fields in order and stops when asked.
    const std::size_t stopAt = fields.size() / 2 + 1;
    std::size_t visited = 0;
    const std::size_t counted = forEachField(reply, [&](std::size_t k, std::u16string_view field) {
        FUZZ_CHECK(k == visited + 1);
        FUZZ_CHECK(field == fields[visited]);
        ++visited;
        return k < stopAt;
    });
    FUZZ_CHECK(counted == std::min(stopAt, fields.size()));
    FUZZ_CHECK(visited == counted);

    // Composing the fields under the reply's code gives the reply up to its
    // last "~", and splitting that gives the fields again.
    if (head.size() == 3) {
        const std::u16string composed = composeMessage(head, fields);
        FUZZ_CHECK(composed == std::u16string(head) + joined);
        FUZZ_CHECK(splitFields(composed) == fields);
        FUZZ_CHECK(decodeCp1251(encodeCp1251(composed)) == composed);
    }
    return 0;
}
