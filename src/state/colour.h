// Colours as the client forms them from three components: one colour value
// red + 256 * green + 65536 * blue. A component above 255 counts as 255 and a
// negative one as 0, so any stored value gives a colour that can be shown.
// Pure functions; any thread.
#pragma once

#include <cstdint>

namespace pochta {

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

std::uint8_t clampComponent(std::int32_t component);
Rgb makeRgb(std::int32_t red, std::int32_t green, std::int32_t blue);
std::int32_t colourValue(Rgb rgb);
Rgb rgbFromColourValue(std::int32_t value);

}  // namespace pochta
