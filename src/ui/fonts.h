// The fonts the windows ask for. "MS Sans Serif" and "Times New Roman" are
// not on every system, so each font names the requested family first and
// then the nearest families found on free desktops (metric twins first,
// then DejaVu, which every system of ours has). A stand-in is made a tenth
// smaller, as the stand-ins are about that much wider. Used by every window;
// needs the application object.
#pragma once

#include <QFont>

namespace pochta::fonts {

// "MS Sans Serif" at the given size, the windows' font.
QFont msSansSerif(qreal pointSize, bool bold = false);
// "Times New Roman" at the given size.
QFont timesNewRoman(qreal pointSize, bool bold = false);
// The default font of every window and of controls without a font of their
// own: MS Sans Serif, 8.25 points.
QFont windowFont();

}  // namespace pochta::fonts
