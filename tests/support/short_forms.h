// Short forms the window and end-to-end tests compare with: q(u"...") for a
// QString (of any UTF-16 text), rgb(r, g, b) for a colour value as the rich text box and the
// client state report it (components clamped to 0..255).
#pragma once

#include <QString>
#include <cstdint>
#include <string_view>

#include "state/colour.h"

namespace pochta::testing {

inline QString q(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::int32_t rgb(int red, int green, int blue) {
    return colourValue(makeRgb(red, green, blue));
}

}  // namespace pochta::testing
