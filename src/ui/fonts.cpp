#include "ui/fonts.h"

#include <QFontInfo>
#include <QStringList>

namespace pochta::fonts {

namespace {

// The stand-ins run about a tenth wider than the fonts they stand for; a
// stand-in is made that much smaller so that captions sized for the
// requested font still fit their boxes.
constexpr qreal kStandInScale = 0.9;

QFont font(const QStringList& families, qreal pointSize, bool bold) {
    QFont f;
    f.setFamilies(families);
    f.setPointSizeF(pointSize);
    f.setBold(bold);
    if (QFontInfo(f).family() != families.front())
        f.setPointSizeF(pointSize * kStandInScale);
    return f;
}

}  // namespace

QFont msSansSerif(qreal pointSize, bool bold) {
    return font({"MS Sans Serif", "Microsoft Sans Serif", "Liberation Sans", "Arial",
                 "DejaVu Sans Condensed", "DejaVu Sans"},
                pointSize, bold);
}

QFont timesNewRoman(qreal pointSize, bool bold) {
    return font({"Times New Roman", "Liberation Serif", "DejaVu Serif"}, pointSize, bold);
}

QFont windowFont() {
    return msSansSerif(8.25);
}

}  // namespace pochta::fonts
