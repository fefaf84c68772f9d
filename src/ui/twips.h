// Places and sizes of the windows' controls are given in twips (1440 to the
// inch). This is the one conversion between twips and Qt's logical pixels:
// 15 twips are one pixel at 96 DPI, and Qt scales logical pixels for other
// screens. Logic that reads a place back (for example a button's Top) must
// compare through atTwips(), never by hand, so a place that had to be
// rounded to whole pixels still reads back as the twips that set it.
// Used by every window.
#pragma once

#include <QRect>
#include <QWidget>

namespace pochta::twips {

inline constexpr int kPerPixel = 15;

// Twips to pixels, to the nearest pixel (halves away from zero).
constexpr int toPixels(int twips) {
    return twips >= 0 ? (twips + kPerPixel / 2) / kPerPixel
                      : -((-twips + kPerPixel / 2) / kPerPixel);
}

// Pixels to twips.
constexpr int fromPixels(int pixels) {
    return pixels * kPerPixel;
}

// True when a place read back in pixels is the one set from `twips`.
constexpr bool atTwips(int pixels, int twips) {
    return pixels == toPixels(twips);
}

inline QRect rect(int left, int top, int width, int height) {
    return QRect(toPixels(left), toPixels(top), toPixels(width), toPixels(height));
}

// Places a control inside its window: left, top, width, height in twips.
inline void place(QWidget& control, int left, int top, int width, int height) {
    control.setGeometry(rect(left, top, width, height));
}

// Sets the window's inner (client) area, in twips.
inline void setClientSize(QWidget& window, int width, int height) {
    window.resize(toPixels(width), toPixels(height));
}

}  // namespace pochta::twips
