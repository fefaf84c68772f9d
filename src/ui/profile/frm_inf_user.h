// frmInfUser, the user info window: one user's profile in six boxes (nick,
// name, age, e-mail address, web page, home address). The chat window fills
// it from an "IUS" reply and shows it. It is in edit mode exactly when
// txtInf(0) is not locked (read-only); the chat window's cmdEditInf unlocks
// the boxes. OK sends "EUS" over the chat window's link in edit mode only,
// then locks the boxes and unloads; when "EUS" cannot be sent (no chat
// window, or its link not up yet) it says so and stays in edit mode with the
// boxes as typed. When the server has closed the chat link, the chat
// window's lost-link message is the only one. The six boxes have no length
// limit. cmdColor opens the colour picker, whose OK paints lblColor. Every
// load starts locked, with lblColor in the default colour. Sizable; no
// control moves when it is resized.
// GUI thread only; loaded and unloaded through the program object.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <array>

#include "state/colour.h"
#include "ui/controls.h"
#include "ui/form.h"

namespace pochta {

class frmInfUser : public Form {
    Q_OBJECT
  public:
    static constexpr int kClientWidth = 7740;  // twips
    static constexpr int kClientHeight = 4035;
    // Shown when OK is pressed in edit mode while the chat window, and so
    // the link that would carry "EUS", is gone.
    static const QString kNoChatLink;
    // Shown when OK is pressed in edit mode and "EUS" cannot be sent on the
    // chat link because it is not connected yet; the window stays in edit
    // mode as with kNoChatLink.
    static const QString kNotSent;

    explicit frmInfUser(Program& program);

    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label6;
    std::array<QLineEdit*, 6> txtInf{};  // Locked means read-only
    CaptionButton* cmdOk;
    CaptionButton* cmdColor;
    QLabel* lblColor;

    // Sets Locked on txtInf(0) to txtInf(5), in index order.
    void setLocked(bool locked);
    // Edit mode: txtInf(0) is not locked.
    bool isEditMode() const;
    // The ForeColor of lblColor (the colour picker's OK sets it).
    void setLblColorForeColor(Rgb colour);

    void cmdOk_Click();
    void cmdColor_Click();
};

}  // namespace pochta
