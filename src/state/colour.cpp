/*
 * Converts between three colour components and one packed colour value, clamping each component to
 * 0..255.
 */
#include "state/colour.h"

namespace pochta {

std::uint8_t clampComponent(std::int32_t component) {
    if (component < 0)
        return 0;
    if (component > 255)
        return 255;
    return static_cast<std::uint8_t>(component);
}

Rgb makeRgb(std::int32_t red, std::int32_t green, std::int32_t blue) {
    return Rgb{clampComponent(red), clampComponent(green), clampComponent(blue)};
}

std::int32_t colourValue(Rgb rgb) {
    // Components are at most 255, so the value fits in 24 bits: (200, 10, 1) gives 200 + 2560 +
    // 65536 = 68296.
    return rgb.red + 256 * rgb.green + 65536 * rgb.blue;
}

Rgb rgbFromColourValue(std::int32_t value) {
    // Reading the value as unsigned and masking keeps only its low three bytes. Higher bits and
    // the sign are ignored, and 68296 gives back (200, 10, 1).
    const auto bits = static_cast<std::uint32_t>(value);
    return Rgb{static_cast<std::uint8_t>(bits & 0xFFu),
               static_cast<std::uint8_t>((bits >> 8) & 0xFFu),
               static_cast<std::uint8_t>((bits >> 16) & 0xFFu)};
}

}  // namespace pochta
