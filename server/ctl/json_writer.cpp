/*
 * Builds JSON text in text_ as the calls arrive, inserting the commas and escaping the strings.
 * Each begin pushes an "empty" flag, and beforeValue uses it to put a comma before every member
 * except the first. key sets afterKey_ so that the value after the colon takes no comma.
 */
#include "server/ctl/json_writer.h"

#include "server/wire/utf8.h"

namespace pochta::server::ctl {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The length of the well-formed UTF-8 sequence at the start of `text`, 0
// when there is none.
std::size_t sequenceAt(std::string_view text) {
    // Tries prefixes of 1 to 4 bytes and returns the first that decodes: for C3 A9 the one-byte
    // prefix fails and 2 is returned; for C3 followed by 'a' no prefix decodes and 0 is returned.
    for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
        if (utf16FromUtf8(text.substr(0, length)))
            return length;
    }
    return 0;
}

}  // namespace

void JsonWriter::beforeValue() {
    // The value completes a key's member; the key already placed any comma and cleared its
    // container's flag.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    // At the top level there is no open container, so no comma is written.
    if (!empty_.empty()) {
        if (!empty_.back())
            text_ += ',';
        empty_.back() = false;
    }
}

void JsonWriter::quoted(std::string_view text) {
    text_ += '"';
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text.front());
        if (c >= 0x80) {
            const std::size_t length = sequenceAt(text);
            // Only the offending byte is replaced, so the bytes after it are read again as
            // characters of their own.
            if (length == 0) {
                text_ += "\xEF\xBF\xBD";  // U+FFFD
                text.remove_prefix(1);
            } else {
                text_ += text.substr(0, length);
                text.remove_prefix(length);
            }
            continue;
        }
        if (c == '"' || c == '\\') {
            text_ += '\\';
            text_ += static_cast<char>(c);
        } else if (c == '\n') {
            text_ += "\\n";
        } else if (c == '\t') {
            text_ += "\\t";
        } else if (c == '\r') {
            text_ += "\\r";
        } else if (c < 0x20) {
            text_ += "\\u00";
            text_ += kHex[c >> 4];
            text_ += kHex[c & 0x0F];
        } else {
            text_ += static_cast<char>(c);
        }
        text.remove_prefix(1);
    }
    text_ += '"';
}

JsonWriter& JsonWriter::beginObject() {
    beforeValue();
    text_ += '{';
    empty_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::endObject() {
    // A closing bracket never takes a comma, so beforeValue is not called; each end must match an
    // earlier begin of its kind.
    text_ += '}';
    empty_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::beginArray() {
    beforeValue();
    text_ += '[';
    empty_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::endArray() {
    text_ += ']';
    empty_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    beforeValue();
    quoted(name);
    text_ += ':';
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
    beforeValue();
    quoted(text);
    return *this;
}

JsonWriter& JsonWriter::number(std::int64_t value) {
    beforeValue();
    text_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::number(std::optional<std::int64_t> value) {
    return value ? number(*value) : null();
}

JsonWriter& JsonWriter::boolean(bool value) {
    beforeValue();
    text_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null() {
    beforeValue();
    text_ += "null";
    return *this;
}

}  // namespace pochta::server::ctl
