// Making the windows' controls the same way everywhere: each control gets
// its name from the window's control table as its objectName, its place in
// twips, and the behaviour the windows expect that Qt's widgets lack:
// - labels are transparent, top-left aligned and wrap their caption;
// - CaptionButton wraps its caption over several lines (breaking a word only
//   when it does not fit a line by itself) and never becomes a default button;
// - onKeyPress reports typed characters as character codes (13 for Enter)
//   before the control itself handles the key, which it still receives;
// - setPasswordCharacter shows every character of a box as one character;
// - removeLengthLimit lifts Qt's default limit of 32767 characters from a
//   text box, which would otherwise cut a long text set into it.
// Used by every window; GUI thread only.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <functional>

namespace pochta {

class CaptionButton : public QPushButton {
    Q_OBJECT
  public:
    explicit CaptionButton(const QString& caption, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

namespace controls {

QLabel* label(QWidget& parent, const char* name, const QString& caption, int left, int top,
              int width, int height);
QLineEdit* textBox(QWidget& parent, const char* name, int left, int top, int width, int height);
CaptionButton* button(QWidget& parent, const char* name, const QString& caption, int left, int top,
                      int width, int height);

// handler(keyAscii) runs for every key press that types a character: 13 for
// Return and Enter, otherwise the UTF-16 code of the first typed character.
void onKeyPress(QWidget& control, std::function<void(int)> handler);

void setPasswordCharacter(QLineEdit& box, QChar character);

void removeLengthLimit(QLineEdit& box);

// Sets one colour role of a widget's palette.
void setColour(QWidget& widget, QPalette::ColorRole role, int red, int green, int blue);

}  // namespace controls

}  // namespace pochta
