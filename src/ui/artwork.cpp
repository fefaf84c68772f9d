/*
 * Draws the program's pictures in code. Each drawing function paints on a 32-unit grid through a
 * QPainter, and picture renders it onto a transparent pixmap scaled to the requested pixel size.
 * icon bundles a 16-pixel and a 32-pixel rendering of the same drawing so that Qt can choose the
 * nearer size. Each public function hands exactly one drawing to picture or icon.
 */
#include "ui/artwork.h"

#include <QPainter>
#include <QPolygon>
#include <functional>

namespace pochta::artwork {

namespace {

// The VGA colours used here.
const QColor kNavy(0, 0, 128);
const QColor kMaroon(128, 0, 0);
const QColor kOlive(128, 128, 0);
const QColor kRed(255, 0, 0);
const QColor kBlue(0, 0, 255);
const QColor kYellow(255, 255, 0);
const QColor kWhite(255, 255, 255);
const QColor kAqua(0, 255, 255);

using Drawing = std::function<void(QPainter&)>;

// Draws on a 32 x 32 grid, scaled to `size` pixels, on a clear background.
QPixmap picture(int size, const Drawing& draw) {
    // A new QPixmap's contents are undefined, so it is filled transparent before anything is
    // drawn.
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    // With antialiasing off, every pixel takes only the pen or brush colour, with no blended
    // shades at the edges.
    painter.setRenderHint(QPainter::Antialiasing, false);
    // At 16 pixels the factor is 0.5, so grid coordinate 20 lands on pixel 10; at 32 pixels the
    // grid maps one to one.
    painter.scale(size / 32.0, size / 32.0);
    draw(painter);
    return pixmap;
}

QIcon icon(const Drawing& draw) {
    QIcon result;
    // Both sizes come from the same drawing; only the scale differs.
    result.addPixmap(picture(16, draw));
    result.addPixmap(picture(32, draw));
    return result;
}

void balloons(QPainter& p) {
    // A white balloon behind, a yellow one in front, each with its tail.
    p.setPen(QPen(kNavy, 1));
    p.setBrush(kWhite);
    p.drawRoundedRect(QRect(1, 2, 20, 13), 4, 4);
    p.drawPolygon(QPolygon({QPoint(5, 14), QPoint(4, 20), QPoint(10, 14)}));
    p.setPen(QPen(kMaroon, 1));
    p.setBrush(kYellow);
    p.drawRoundedRect(QRect(10, 12, 20, 13), 4, 4);
    p.drawPolygon(QPolygon({QPoint(22, 24), QPoint(27, 30), QPoint(26, 24)}));
    // Without a pen the dots are plain 2 x 2 squares with no outline.
    p.setPen(Qt::NoPen);
    p.setBrush(kNavy);
    // Three dots, 4 units apart, on the white balloon; the next loop puts three more on the yellow
    // one.
    for (int x : {6, 10, 14})
        p.drawRect(x, 8, 2, 2);
    p.setBrush(kMaroon);
    for (int x : {15, 19, 23})
        p.drawRect(x, 18, 2, 2);
}

void envelope(QPainter& p) {
    p.setPen(QPen(kOlive, 1));
    p.setBrush(kYellow);
    p.drawRect(QRect(1, 7, 29, 19));
    // A polyline rather than a polygon, so the flap is drawn as lines and is not filled.
    p.drawPolyline(QPolygon({QPoint(1, 7), QPoint(16, 18), QPoint(30, 7)}));
    // The red string, across and down, with its knot in the middle.
    p.setPen(Qt::NoPen);
    // The string is drawn after the envelope so that it lies on top of it.
    p.setBrush(kRed);
    p.drawRect(QRect(2, 15, 28, 2));
    p.drawRect(QRect(15, 8, 2, 18));
    p.drawEllipse(QRect(13, 13, 6, 6));
    // The two tails start from the knot's centre and hang down to either side.
    p.drawPolygon(QPolygon({QPoint(16, 16), QPoint(11, 23), QPoint(13, 24)}));
    p.drawPolygon(QPolygon({QPoint(16, 16), QPoint(21, 23), QPoint(19, 24)}));
}

void arrow(QPainter& p) {
    p.setPen(QPen(kNavy, 1));
    p.setBrush(kBlue);
    p.drawPolygon(QPolygon({QPoint(2, 12), QPoint(17, 12), QPoint(17, 5), QPoint(29, 16),
                            QPoint(17, 27), QPoint(17, 20), QPoint(2, 20)}));
    // An aqua line inside the upper edge of the shaft, drawn over the blue fill.
    p.setPen(QPen(kAqua, 1));
    p.drawLine(QPoint(4, 14), QPoint(18, 14));
}

}  // namespace

QIcon loginIcon() {
    return icon(balloons);
}
QPixmap loginPicture() {
    // Only the 32-pixel rendering is made here, unlike the icons.
    return picture(32, balloons);
}
QIcon mailIcon() {
    return icon(envelope);
}
QIcon sendArrow() {
    return icon(arrow);
}

}  // namespace pochta::artwork
