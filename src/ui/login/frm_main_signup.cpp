// The sign-up mode of the login window: cmdReg toggles between a login
// layout and the taller sign-up layout, and sends "REG" when it leaves the
// sign-up layout; Command1 opens the colour picker. The window keeps no mode
// value: the sign-up layout is showing exactly when cmdReg stands at 4000
// twips, read back through the twips conversion that placed it.
#include <QString>
#include <array>
#include <exception>

#include "protocol/message.h"
#include "ui/login/frm_main.h"
#include "ui/profile/frm_color.h"
#include "ui/profile/frm_license.h"
#include "ui/program.h"
#include "ui/twips.h"

namespace pochta {

namespace {

constexpr int kSignUpButtonsTop = 4000;    // twips
constexpr int kLoginButtonsTop = 1000;     // twips, after a sign-up
constexpr int kSignUpWindowHeight = 5000;  // twips, the whole window
constexpr int kLoginWindowHeight = 2000;   // twips, the whole window, after a sign-up

// Sets the height of the whole window, frame and title bar included, and
// keeps its width and its top-left corner.
void setWholeWindowHeight(QWidget& window, int heightTwips) {
    const int frame = window.frameGeometry().height() - window.height();
    window.setFixedHeight(twips::toPixels(heightTwips) - frame);
}

}  // namespace

void frm_Main::connectSignUp() {
    connect(cmdReg, &QPushButton::clicked, this,
            [this] { handle("cmdReg_Click", [this] { cmdReg_Click(); }); });
    connect(Command1, &QPushButton::clicked, this,
            [this] { handle("Command1_Click", [this] { Command1_Click(); }); });
}

void frm_Main::profileRowsVisible(bool visible) {
    const std::array<QWidget*, 10> rows = {Label3,   txtName, Label4,     txtAge, Label5,
                                           txtEMail, Label6,  txtWWWPage, Label7, txtHomeAdress};
    for (QWidget* row : rows)
        row->setVisible(visible);
}

void frm_Main::setButtonsTop(int topTwips) {
    for (QWidget* button : {cmdReg, cmdExit, cmdGo}) {
        button->move(button->x(), twips::toPixels(topTwips));
    }
}

void frm_Main::cmdReg_Click() {
    if (twips::atTwips(cmdReg->y(), kSignUpButtonsTop)) {
        leaveSignUp();
    } else {
        enterSignUp();
    }
}

void frm_Main::enterSignUp() {
    program().show<frmLicense>();
    Label1->setText(QStringLiteral("Введите ник:"));
    profileRowsVisible(true);
    setWholeWindowHeight(*this, kSignUpWindowHeight);
    setButtonsTop(kSignUpButtonsTop);
    cmdGo->setEnabled(false);
}

void frm_Main::leaveSignUp() {
    const auto box = [](const QLineEdit* b) { return b->text().toStdU16String(); };
    const std::array<std::u16string, 3> colour = program().state().ownColourFields();
    try {
        tcpClient->SendData(composeMessage(
            code::REG, {box(txtNicName), box(txtPassword), box(txtName), box(txtAge), box(txtEMail),
                        box(txtWWWPage), box(txtHomeAdress), colour[0], colour[1], colour[2]}));
    } catch (const std::exception&) {
        // Reported as a failed login is; the sign-up layout stays, so
        // nothing typed is lost and the user can try again.
        reportSendFailure();
        return;
    }
    Label1->setText(kLoginCaption);
    profileRowsVisible(false);
    setWholeWindowHeight(*this, kLoginWindowHeight);
    setButtonsTop(kLoginButtonsTop);
    cmdGo->setEnabled(true);
}

void frm_Main::Command1_Click() {
    program().show<frmColor>();
}

}  // namespace pochta
