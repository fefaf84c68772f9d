#include "ui/fonts.h"

#include <QStringList>

namespace pochta::fonts {

namespace {

QFont font(const QStringList& families, qreal pointSize, bool bold) {
    QFont f;
    f.setFamilies(families);
    f.setPointSizeF(pointSize);
    f.setBold(bold);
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
