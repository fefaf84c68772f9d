// The value of changing kind held by the colour tables ColorR and ColorG and
// by the line table ChatLines: empty, a 16-bit integer, a real number or text.
// The kind is set by whoever writes a slot. Every conversion of such a value
// lives here and in number_reading.h; no caller converts by hand.
// Plain value type; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace pochta {

class Value {
  public:
    using Storage = std::variant<std::monostate, std::int16_t, double, std::u16string>;

    Value() = default;
    explicit Value(std::int16_t integer) : storage_(integer) {}
    explicit Value(double real) : storage_(real) {}
    explicit Value(std::u16string text) : storage_(std::move(text)) {}

    bool isEmpty() const { return std::holds_alternative<std::monostate>(storage_); }
    const Storage& storage() const { return storage_; }

    // To a 16-bit integer, whenever a component is used as a colour: an
    // integer unchanged; a real number rounded half to even; text by
    // textToInt16 (number_reading.h: a whole number with blanks around it
    // gives that number, other text its leading number rounded, or 0); empty
    // gives 0. Never throws: values outside -32768..32767 saturate to the
    // nearest bound, NaN gives 0.
    std::int16_t toInt16() const;

    // Number text (" 200", "-5") of toInt16(), for sending to the server, so
    // a stored text "200" is sent as " 200" and "99999" as " 32767".
    std::u16string toNumberText() const;

    // The text of the value: text as stored, empty for empty, an integer in
    // decimal without a leading blank ("5", "-5"), a real number in the
    // shortest decimal form that reads back the same ("12.5", "1e+300").
    std::u16string toText() const;

    friend bool operator==(const Value&, const Value&) = default;

  private:
    Storage storage_;
};

}  // namespace pochta
