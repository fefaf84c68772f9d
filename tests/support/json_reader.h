// A JSON document read back, for the tests of pochtactl's --json output: a
// strict reader of RFC 8259 (one value, nothing after it but white space;
// no trailing commas, no raw control characters in strings, only the
// standard escapes, well-formed UTF-8), so that a test fails on output a
// script's JSON library would refuse. Throws std::runtime_error saying where
// the text stops being JSON. Objects keep their members in order, and a key
// given twice is refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pochta::server::testing {

struct JsonValue {
    enum class Kind { Null, Boolean, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::string text;  // a string's UTF-8, or a number as written
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> members;

    // The member `key` of an object; throws when this is no object or it
    // has no such member.
    const JsonValue& operator[](std::string_view key) const;
    // The keys of an object, in order.
    std::vector<std::string> keys() const;
    // A whole number; throws for anything else.
    std::int64_t integer() const;
    bool isNull() const { return kind == Kind::Null; }
};

JsonValue readJson(std::string_view text);

}  // namespace pochta::server::testing
