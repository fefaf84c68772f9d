// User actions on the windows that several end-to-end tests repeat.
// GUI thread only.
#pragma once

#include <QTest>

#include "support/waits.h"
#include "ui/chat/frm_mail.h"
#include "ui/login/frm_main.h"
#include "ui/profile/frm_color.h"
#include "ui/program.h"

namespace pochta::testing {

// Opens the colour picker (if needed), sets its three bars and presses OK.
inline void pickColour(Program& program, int red, int green, int blue) {
    frmColor& picker = program.window<frmColor>();
    picker.sclColor[0]->setValue(red);
    picker.sclColor[1]->setValue(green);
    picker.sclColor[2]->setValue(blue);
    QTest::mouseClick(picker.Command1, Qt::LeftButton);
}

// Logs `nick` in through the login window (password "pw"), pressing its
// button until the chat window opens: before the login link is connected a
// press is answered with a message and changes nothing. The chat window, or
// null when it did not open within the bound.
inline frmMail* logIn(Program& program, const char* nick) {
    program.show<frm_Main>();
    frm_Main& login = *program.loaded<frm_Main>();
    login.txtNicName->setText(nick);
    login.txtPassword->setText("pw");
    const bool opened = retry(
        [&] {
            if (program.loaded<frm_Main>() != nullptr)
                login.cmdGo->click();
        },
        [&] { return program.loaded<frmMail>() != nullptr; });
    return opened ? program.loaded<frmMail>() : nullptr;
}

}  // namespace pochta::testing
