/*
 * Builds the windows' controls: each factory makes a Qt widget owned by its parent, sets the
 * object name from the control table, places it through twips::place and returns it for the window
 * to keep. CaptionButton paints its own face so its caption can wrap. KeyPressFilter, installed by
 * onKeyPress, turns key presses into character codes for a handler and still lets the key through.
 * The other helpers change one property of a control that already exists.
 */
#include "ui/controls.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextOption>
#include <limits>
#include <utility>

#include "ui/twips.h"

namespace pochta {

namespace {

class KeyPressFilter : public QObject {
  public:
    // The filter's parent is the control it watches, so Qt deletes the filter together with that
    // control.
    KeyPressFilter(QObject* parent, std::function<void(int)> handler)
        : QObject(parent), handler_(std::move(handler)) {}

  protected:
    // Every event passes on. Return and keypad Enter both give 13; any other key gives the first
    // UTF-16 unit of its typed text. A key that types nothing, such as Shift or an arrow, leaves
    // keyAscii at 0 and calls no handler.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            int keyAscii = 0;
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                keyAscii = 13;
            } else if (!key->text().isEmpty()) {
                keyAscii = key->text().front().unicode();
            }
            if (keyAscii != 0)
                handler_(keyAscii);
        }
        return QObject::eventFilter(watched, event);  // the control still gets the key
    }

  private:
    std::function<void(int)> handler_;
};

}  // namespace

CaptionButton::CaptionButton(const QString& caption, QWidget* parent)
    : QPushButton(caption, parent) {
    // Without auto-default, the button does not become the dialog's default when it takes focus,
    // so Enter pressed in a box is not turned into a click.
    setAutoDefault(false);
    setDefault(false);
}

// The style draws only the bevel, with text and icon taken out of the option. The icon and the
// caption are then painted into the style's contents rectangle, so the caption can wrap. While the
// button is down, both move by the style's press shift.
void CaptionButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text.clear();
    const QIcon buttonIcon = option.icon;
    option.icon = QIcon();
    style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, this);

    const QRect inner = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    const QPoint shift =
        isDown() ? QPoint(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this),
                          style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this))
                 : QPoint();
    if (!buttonIcon.isNull()) {
        const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
        buttonIcon.paint(&painter, inner.translated(shift), Qt::AlignCenter, mode);
    }
    if (!text().isEmpty()) {
        QTextOption wrap(Qt::AlignCenter);
        // Breaks at spaces first, and splits a word only when the word alone is wider than the
        // line.
        wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        // A disabled button takes its caption colour from the palette's Disabled group, as the
        // icon takes the Disabled mode.
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                       QPalette::ButtonText));
        painter.drawText(QRectF(inner.translated(shift)), text(), wrap);
    }
}

namespace controls {

QLabel* label(QWidget& parent, const char* name, const QString& caption, int left, int top,
              int width, int height) {
    auto* label = new QLabel(caption, &parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(true);
    label->setAutoFillBackground(false);
    twips::place(*label, left, top, width, height);
    return label;
}

QLineEdit* textBox(QWidget& parent, const char* name, int left, int top, int width, int height) {
    auto* box = new QLineEdit(&parent);
    box->setObjectName(QString::fromLatin1(name));
    twips::place(*box, left, top, width, height);
    return box;
}

void removeLengthLimit(QLineEdit& box) {
    // The largest int stands for no limit at all.
    box.setMaxLength(std::numeric_limits<int>::max());
}

CaptionButton* button(QWidget& parent, const char* name, const QString& caption, int left, int top,
                      int width, int height) {
    auto* button = new CaptionButton(caption, &parent);
    button->setObjectName(QString::fromLatin1(name));
    twips::place(*button, left, top, width, height);
    return button;
}

void onKeyPress(QWidget& control, std::function<void(int)> handler) {
    // Each call installs another filter, so two calls on one control run both handlers for every
    // key.
    control.installEventFilter(new KeyPressFilter(&control, std::move(handler)));
}

void setPasswordCharacter(QLineEdit& box, QChar character) {
    // Qt's line edit takes its mask character from the style; a style sheet
    // property sets it for this one box.
    box.setEchoMode(QLineEdit::Password);
    // The property takes the character's code, so '#' is written as its number.
    box.setStyleSheet(
        QStringLiteral("QLineEdit { lineedit-password-character: %1; }").arg(character.unicode()));
}

void setColour(QWidget& widget, QPalette::ColorRole role, int red, int green, int blue) {
    // Works on a copy of the palette and sets it back, so every other role keeps its current
    // colour.
    QPalette palette = widget.palette();
    palette.setColor(role, QColor(red, green, blue));
    widget.setPalette(palette);
}

}  // namespace controls

}  // namespace pochta
