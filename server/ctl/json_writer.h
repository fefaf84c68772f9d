// A JSON document (RFC 8259) written as it goes, for pochtactl's --json
// output (listings.h): objects, arrays, strings, whole numbers, booleans and
// null, with the commas and the string escapes done here, so that every
// listing is one valid document on one line. Text is UTF-8; a byte that is
// not part of well-formed UTF-8 is written as U+FFFD. The calls must nest
// as JSON does (a key before each member of an object); text() is the
// document once every object and array is ended.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pochta::server::ctl {

class JsonWriter {
  public:
    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    JsonWriter& key(std::string_view name);
    JsonWriter& string(std::string_view text);
    JsonWriter& number(std::int64_t value);
    // The number, or null when there is none.
    JsonWriter& number(std::optional<std::int64_t> value);
    JsonWriter& boolean(bool value);
    JsonWriter& null();

    const std::string& text() const { return text_; }

  private:
    void beforeValue();
    void quoted(std::string_view text);

    std::string text_;
    std::vector<bool> empty_;  // per open object or array: nothing in it yet
    bool afterKey_ = false;
};

}  // namespace pochta::server::ctl
