// frmColor, the colour picker: three bars set red, green and blue of the own
// colour (slot 0 of the colour tables) and a sample shows the colour. OK
// shows the own colour in the login window's preview and the info window's
// letter, as far as those windows are loaded (it never loads them), and
// unloads the picker. Opened by Command1 of the login window and cmdColor of
// the info window; the registry keeps one. Every load starts with the bars
// at 1, whatever the own colour is; the picker keeps no state of its own.
// GUI thread only; loaded and unloaded through the program object.
#pragma once

#include <QLabel>
#include <QScrollBar>
#include <array>

#include "ui/controls.h"
#include "ui/form.h"
#include "ui/richtext/rich_text_box.h"

namespace pochta {

class frmColor : public Form {
    Q_OBJECT
  public:
    static constexpr int kClientWidth = 4680;  // twips
    static constexpr int kClientHeight = 2265;

    explicit frmColor(Program& program);

    std::array<QScrollBar*, 3> sclColor{};  // red, green, blue: 0 to 255
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    RichTextBox* rtxtPrimer;  // the sample
    CaptionButton* Command1;

    // One handler for the three bars. Every change takes all three
    // components from the bars, so the index is not used.
    void sclColor_Change(int index);
    void Command1_Click();
};

}  // namespace pochta
