// frmLicense, the notice window: a fixed usage notice with one OK button.
// The chat window's menu "Помощь" and the login window's entry into its
// sign-up layout show it; the registry keeps one. The text is read-only but
// can be selected. OK or the title bar unloads it.
// GUI thread only; loaded and unloaded through the program object.
#pragma once

#include <QPlainTextEdit>
#include <string_view>

#include "ui/controls.h"
#include "ui/form.h"

namespace pochta {

// The notice as it stands in Text1: 19 lines, each ended by CR LF.
extern const std::u16string_view kNoticeText;

class frmLicense : public Form {
    Q_OBJECT
  public:
    static constexpr int kClientLeft = 3930;  // twips
    static constexpr int kClientTop = 2850;
    static constexpr int kClientWidth = 5760;
    static constexpr int kClientHeight = 6465;

    explicit frmLicense(Program& program);

    QPlainTextEdit* Text1;  // multi-line, locked, no scroll bars
    CaptionButton* cmdOk;

    // The text of Text1 with CR LF line ends, as the notice was written.
    QString Text1Text() const;

    void cmdOk_Click();
    // Runs while the window is being unloaded, by OK or by the title bar: it
    // asks for its own unload once more, which finds the window no longer
    // loaded and does nothing, so closing never loops or reloads it.
    void Form_Unload() override;
};

}  // namespace pochta
