// pochtactl's JSON writer: whatever the text (quotes, backslashes, control
// characters, Cyrillic, bytes that are not UTF-8), the document is valid
// JSON that reads back to the text written, with U+FFFD for each stray byte.
#include <gtest/gtest.h>

#include <string>

#include "server/ctl/json_writer.h"
#include "support/json_reader.h"

namespace pochta::server::ctl {
namespace {

using testing::JsonValue;
using testing::readJson;

// Each case pairs the text written with the text expected on reading back; the two differ only
// where stray bytes are replaced.
TEST(CtlJson, EveryTextReadsBackAsWritten) {
    const struct {
        std::string written, read;
    } cases[] = {
        {"", ""},
        {"anna", "anna"},
        {"Анна Ёлкина", "Анна Ёлкина"},
        {"say \"hi\" \\ bye /", "say \"hi\" \\ bye /"},
        {"tab\tline\nreturn\r", "tab\tline\nreturn\r"},
        {std::string("nul\0bell\x07esc\x1b del\x7f", 18),
         std::string("nul\0bell\x07esc\x1b del\x7f", 18)},
        {"\xF0\x9F\x98\x80 \xE2\x80\xA8", "\xF0\x9F\x98\x80 \xE2\x80\xA8"},  // U+1F600, U+2028
        {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
        {"cut \xD0", "cut \xEF\xBF\xBD"},
        {"\xC0\xAF overlong", "\xEF\xBF\xBD\xEF\xBF\xBD overlong"},
        {"\xED\xA0\x80 surrogate", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD surrogate"},
    };
    for (const auto& c : cases) {
        JsonWriter json;
        // The same text is written as key and as value, so escaping is checked on both paths of
        // the writer.
        json.beginObject().key(c.written).string(c.written).endObject();
        // Attaches the emitted document to any failure below, to show how the text was escaped.
        SCOPED_TRACE(json.text());
        const JsonValue read = readJson(json.text());
        // ASSERT, so that a case with a wrong key stops before read[c.read] looks up a key that is
        // not there.
        ASSERT_EQ(read.keys(), std::vector<std::string>{c.read});
        EXPECT_EQ(read[c.read].text, c.read);
    }
}

TEST(CtlJson, NestsWithCommasAndNull) {
    JsonWriter json;
    json.beginObject().key("rows").beginArray();
    json.beginObject().key("id").number(std::int64_t{-7}).key("time").number(std::nullopt);
    json.key("banned").boolean(true).key("none").beginArray().endArray().endObject();
    // An empty object, an optional holding 3 and a null go in as array items; each after the first
    // gets a comma, as the expected text shows.
    json.beginObject().endObject().number(std::optional<std::int64_t>(3)).null();
    json.endArray().key("more").boolean(false).endObject();
    EXPECT_EQ(json.text(),
              R"({"rows":[{"id":-7,"time":null,"banned":true,"none":[]},{},3,null],"more":false})");
    // Reading back four items shows the commas split the array where they should.
    EXPECT_EQ(readJson(json.text())["rows"].items.size(), 4u);
}

}  // namespace
}  // namespace pochta::server::ctl
