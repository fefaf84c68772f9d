/*
 * Reads and writes the own colour in slot 0 of the three colour tables.
 */
#include "state/module1.h"

#include "protocol/number_text.h"

namespace pochta {

Rgb Module1::ownColour() const {
    // Blue is already an integer; red and green go through toInt16, and makeRgb clamps all three.
    return makeRgb(ColorR[0].toInt16(), ColorG[0].toInt16(), ColorB[0]);
}

void Module1::setOwnColour(std::int16_t red, std::int16_t green, std::int16_t blue) {
    ColorR[0] = Value(red);
    ColorG[0] = Value(green);
    ColorB[0] = blue;
}

std::array<std::u16string, 3> Module1::ownColourFields() const {
    // Blue's slot is an integer, so it goes straight through numberText.
    return {ColorR[0].toNumberText(), ColorG[0].toNumberText(), numberText(ColorB[0])};
}

}  // namespace pochta
