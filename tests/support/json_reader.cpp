/*
 * Parses one JSON text into a JsonValue tree by recursive descent, and answers lookups on that
 * tree. A Reader walks a borrowed view with a single byte offset: document() reads one value and
 * then requires the end of the text, and value() hands off to string() or number() or recurses for
 * array items and object members. Every helper either consumes bytes and moves the offset, or
 * throws through fail(), which names the offset it stopped at. readJson() is the only entry point,
 * and JsonValue's accessors throw rather than return a default.
 */
#include "support/json_reader.h"

#include <charconv>
#include <stdexcept>

namespace pochta::server::testing {
namespace {

// Keeps only a view, so the text passed to readJson must outlive the parse; no JsonValue refers
// back into it.
class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    // The trailing space() lets white space follow the value; anything else, such as "1 2" or
    // "{}x", fails with the offset of the extra byte.
    JsonValue document() {
        JsonValue value = this->value();
        space();
        if (at_ != text_.size())
            fail("text after the value");
        return value;
    }

  private:
    // The offset in the message is where parsing stopped, which can be past the byte that was
    // wrong, as after hex4 has consumed some digits.
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("not JSON at byte " + std::to_string(at_) + ": " + what);
    }

    void space() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }

    // substr clamps at the end of the text, so a word cut off there compares unequal and consumes
    // nothing.
    bool take(std::string_view word) {
        if (text_.substr(at_, word.size()) != word)
            return false;
        at_ += word.size();
        return true;
    }

    // Keywords are matched as whole words without checking the byte after them, so "nullx" reads
    // null and then fails on the extra byte in the caller.
    JsonValue value() {
        space();
        if (at_ == text_.size())
            fail("no value");
        JsonValue v;
        const char c = text_[at_];
        if (take("null")) {
        } else if (take("true")) {
            v.kind = JsonValue::Kind::Boolean;
            v.boolean = true;
        } else if (take("false")) {
            v.kind = JsonValue::Kind::Boolean;
        } else if (c == '"') {
            v.kind = JsonValue::Kind::String;
            v.text = string();
        } else if (c == '[') {
            v.kind = JsonValue::Kind::Array;
            ++at_;
            space();
            // An immediate ] gives an empty array, so "[]" and "[ ]" are accepted while "[,]"
            // reaches value() and fails.
            if (!take("]")) {
                // Each comma must be followed by a value, so a trailing comma as in "[1,]" fails
                // inside value() with "no value".
                do {
                    v.items.push_back(value());
                    space();
                } while (take(","));
                if (!take("]"))
                    fail("no , or ] in an array");
            }
        } else if (c == '{') {
            v.kind = JsonValue::Kind::Object;
            ++at_;
            space();
            if (!take("}")) {
                do {
                    space();
                    // Keys must be strings; an unquoted key or a } after a comma ends up here.
                    if (at_ == text_.size() || text_[at_] != '"')
                        fail("no key");
                    std::string key = string();
                    // Members are compared one by one, so a key repeated anywhere in the same
                    // object is refused, even with different values.
                    for (const auto& m : v.members) {
                        if (m.first == key)
                            fail("the key " + key + " twice");
                    }
                    space();
                    if (!take(":"))
                        fail("no : after a key");
                    // The key is moved only after the duplicate check and the colon, so a failure
                    // leaves no half-built member.
                    v.members.emplace_back(std::move(key), value());
                    space();
                } while (take(","));
                if (!take("}"))
                    fail("no , or } in an object");
            }
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            v.kind = JsonValue::Kind::Number;
            v.text = number();
        } else {
            fail("no value");
        }
        return v;
    }

    // Returns the number exactly as written. For "-12.5e+3": the minus, the digits 12, the point
    // and 5, then e, the + and 3, giving "-12.5e+3".
    std::string number() {
        const std::size_t start = at_;
        take("-");
        // A lone 0 ends the integer part, so "012" returns "0" and the caller then fails on "12".
        if (take("0")) {
        } else if (!digits()) {
            fail("a number without digits");
        }
        if (take(".") && !digits())
            fail("no digits after a decimal point");
        if (take("e") || take("E")) {
            if (!take("+"))
                take("-");
            if (!digits())
                fail("no digits in an exponent");
        }
        return std::string(text_.substr(start, at_ - start));
    }

    // Reports whether at least one digit was consumed; every caller needs that to reject "1." or
    // "1e".
    bool digits() {
        const std::size_t start = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
            ++at_;
        return at_ > start;
    }

    // Reads exactly four hex digits, either case, most significant first: "00e9" builds 0x00E9.
    unsigned hex4() {
        unsigned value = 0;
        for (int i = 0; i < 4; ++i, ++at_) {
            if (at_ == text_.size())
                fail("a short \\u escape");
            const char c = text_[at_];
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= static_cast<unsigned>(c - 'A' + 10);
            else
                fail("a bad \\u escape");
        }
        return value;
    }

    // Encodes one code point as UTF-8: 0xE9 is below 0x800, so it gives 0xC3 (0xC0 | 3) and 0xA9
    // (0x80 | 0x29).
    static void append(std::string& out, char32_t c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }

    // A well-formed UTF-8 sequence at at_, copied to `out`.
    void utf8(std::string& out) {
        const auto lead = static_cast<unsigned char>(text_[at_]);
        // The length of the sequence comes from its lead byte; the leads 0x80 to 0xC1 get 0 and
        // are refused at once.
        const int length = lead >= 0xF0 && lead <= 0xF4   ? 4
                           : lead >= 0xE0                 ? 3
                           : lead >= 0xC2 && lead <= 0xDF ? 2
                                                          : 0;
        if (length == 0 || at_ + static_cast<std::size_t>(length) > text_.size())
            fail("not UTF-8");
        // The lead keeps its low 7 − length bits: 3 of them for a four-byte lead, 4 for a
        // three-byte one, 5 for a two-byte one.
        char32_t c = lead & (0xFF >> (length + 1));
        for (int i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text_[at_ + static_cast<std::size_t>(i)]);
            if ((next & 0xC0) != 0x80)
                fail("not UTF-8");
            c = (c << 6) | (next & 0x3F);
        }
        // A value below the smallest one its length needs is an overlong form, and surrogates are
        // never valid in UTF-8; both fail.
        const char32_t least = length == 3 ? 0x800 : length == 4 ? 0x10000 : 0x80;
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            fail("not UTF-8");
        out.append(text_.substr(at_, static_cast<std::size_t>(length)));
        at_ += static_cast<std::size_t>(length);
    }

    // Expects to be called with the offset at the opening quote, which callers check first.
    std::string string() {
        ++at_;  // the opening quote
        std::string out;
        for (;;) {
            if (at_ == text_.size())
                fail("an unended string");
            const auto c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') {
                ++at_;
                return out;
            }
            if (c < 0x20)
                fail("a control character in a string");
            // Raw non-ASCII bytes are validated and copied unchanged rather than decoded.
            if (c >= 0x80) {
                utf8(out);
                continue;
            }
            ++at_;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (at_ == text_.size())
                fail("an unended escape");
            const char e = text_[at_++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out += e;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    char32_t unit = hex4();
                    if (unit >= 0xDC00 && unit <= 0xDFFF)
                        fail("a lone low surrogate");
                    if (unit >= 0xD800 && unit <= 0xDBFF) {
                        if (!take("\\u"))
                            fail("a lone high surrogate");
                        const char32_t low = hex4();
                        if (low < 0xDC00 || low > 0xDFFF)
                            fail("a lone high surrogate");
                        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    }
                    append(out, unit);
                    break;
                }
                default:
                    fail(std::string("the escape \\") + e);
            }
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

// Searches the members in order; the reader never stores a key twice, so at most one can match.
const JsonValue& JsonValue::operator[](std::string_view key) const {
    if (kind != Kind::Object)
        throw std::runtime_error("not an object, so no member " + std::string(key));
    for (const auto& m : members) {
        if (m.first == key)
            return m.second;
    }
    throw std::runtime_error("no member " + std::string(key));
}

std::vector<std::string> JsonValue::keys() const {
    std::vector<std::string> out;
    for (const auto& m : members)
        out.push_back(m.first);
    return out;
}

// The whole text must be consumed, so "1.5" or "1e3" throws even though from_chars accepts a
// prefix. A value outside the int64 range also throws, because ec is set.
std::int64_t JsonValue::integer() const {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (kind != Kind::Number || ec != std::errc() || ptr != end)
        throw std::runtime_error("not a whole number: " + text);
    return value;
}

// Builds a throwaway Reader per call, so calls share no state.
JsonValue readJson(std::string_view text) {
    return Reader(text).document();
}

}  // namespace pochta::server::testing
