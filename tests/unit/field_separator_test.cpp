// findFieldSeparator scans 16 units per step where it can, so splitting must
// find every "~" whatever its place relative to those steps: at a step's
// first and last unit, in its second half, in the tail after the last whole
// step, and units that share a byte with "~" (U+7E00, U+047E) never count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/message.h"

namespace {

// The fields as the protocol defines them, one unit at a time.
std::vector<std::u16string> referenceSplit(const std::u16string& reply) {
    std::vector<std::u16string> fields;
    std::u16string field;
    for (std::size_t p = 3; p < reply.size(); ++p) {
        if (reply[p] == u'~') {
            fields.push_back(field);
            field.clear();
        } else {
            field += reply[p];
        }
    }
    return fields;
}

TEST(FieldSeparator, EveryPlaceInAndAroundTheSixteenUnitSteps) {
    for (std::size_t length = 0; length <= 70; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            for (std::size_t second : {std::size_t(0), at + 1, at + 15, at + 16, at + 17}) {
                std::u16string reply = u"SCH" + std::u16string(length, u'a');
                for (std::size_t i = 0; i < length; i += 3)
                    reply[3 + i] = (i % 2) ? char16_t(0x7E00) : char16_t(0x047E);
                reply[3 + at] = u'~';
                if (second != 0 && second < length)
                    reply[3 + second] = u'~';
                std::vector<std::u16string> got;
                for (std::u16string_view f : pochta::splitFields(reply))
                    got.emplace_back(f);
                EXPECT_EQ(got, referenceSplit(reply))
                    << "length " << length << ", \"~\" at " << at << " and " << second;
            }
        }
    }
}

TEST(FieldSeparator, StartsAtTheGivenPositionAndReportsNone) {
    const std::u16string text = std::u16string(40, u'x') + u"~" + std::u16string(20, u'y') + u"~";
    EXPECT_EQ(pochta::findFieldSeparator(text, 0), 40u);
    EXPECT_EQ(pochta::findFieldSeparator(text, 40), 40u);
    EXPECT_EQ(pochta::findFieldSeparator(text, 41), 61u);
    EXPECT_EQ(pochta::findFieldSeparator(text, 62), std::u16string_view::npos);
    EXPECT_EQ(pochta::findFieldSeparator(text, 1000), std::u16string_view::npos);
    EXPECT_EQ(pochta::findFieldSeparator(u"", 0), std::u16string_view::npos);
}

}  // namespace
