// The client state that lives for the whole run and passes between windows:
// the own nick, the server host, the colour tables and the line table.
// Slot 0 of ColorR, ColorG and ColorB is the own colour; slots 1 to 20 are the
// colours of the twenty shown transcript lines. ChatLines slot k holds field k
// of the latest "SCH" reply; slot 0 is never used.
// Owned by the program object; used on the GUI thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/facts.h"
#include "state/colour.h"
#include "state/value.h"

namespace pochta {

struct Module1 {
    static constexpr std::size_t kShownLines = pochta::kShownLines;
    static constexpr std::size_t kColourSlots = kShownLines + 1;  // 0 to 20
    static constexpr std::size_t kChatSlots = 1001;               // 0 to 1000

    std::u16string NicName;
    std::u16string ServerHost;
    std::array<Value, kColourSlots> ColorR{};
    std::array<Value, kColourSlots> ColorG{};
    std::array<std::int16_t, kColourSlots> ColorB{};
    std::array<Value, kChatSlots> ChatLines{};

    // Slot 0 of the three colour tables as a colour that can be shown.
    Rgb ownColour() const;
    // Sets the own colour from three integers, as the colour picker and the
    // login window's load do.
    void setOwnColour(std::int16_t red, std::int16_t green, std::int16_t blue);
    // The own colour as "REG" and "EUS" carry it: red, green and blue as
    // number text (" 200", "-5"), each slot through its own conversion.
    std::array<std::u16string, 3> ownColourFields() const;
};

}  // namespace pochta
