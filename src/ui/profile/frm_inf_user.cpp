#include "ui/profile/frm_inf_user.h"

#include <string>

#include "protocol/message.h"
#include "ui/chat/frm_mail.h"
#include "ui/fonts.h"
#include "ui/profile/frm_color.h"
#include "ui/program.h"
#include "ui/texts.h"
#include "ui/twips.h"

namespace pochta {

namespace {

constexpr int kBoxTop[6] = {120, 600, 1080, 1560, 2160, 2640};
constexpr int kButtonTop = 3360;

}  // namespace

const QString frmInfUser::kNoChatLink =
    QStringLiteral("Окно чата закрыто, изменения не могут быть отправлены.");
const QString frmInfUser::kNotSent =
    QStringLiteral("Нет связи с сервером, изменения не могут быть отправлены.");

frmInfUser::frmInfUser(Program& program) : Form(program) {
    setObjectName("frmInfUser");
    setWindowTitle(QStringLiteral("Информация о пользователе"));
    // The default sizable frame; the window manager chooses the place.
    setWindowFlags(Qt::Window);
    twips::setClientSize(*this, kClientWidth, kClientHeight);

    const QFont font12 = fonts::msSansSerif(12, true);
    const auto label = [&](const char* name, const char* caption, int top) {
        QLabel* l = controls::label(*this, name, QString::fromUtf8(caption), 360, top, 3135, 375);
        l->setFont(font12);
        return l;
    };
    Label1 = label("Label1", "Ник:", 240);
    Label2 = label("Label2", "Имя:", 720);
    Label3 = label("Label3", "Возраст:", 1200);
    Label4 = label("Label4", "Адрес E-Mail:", 1680);
    Label5 = label("Label5", "Адрес Web страницы:", 2160);
    Label6 = label("Label6", "Домашний адрес:", 2640);

    for (std::size_t i = 0; i < txtInf.size(); ++i) {
        const QByteArray name = QStringLiteral("txtInf(%1)").arg(i).toLatin1();
        txtInf[i] = controls::textBox(*this, name.constData(), 3600, kBoxTop[i], 3855, 375);
        controls::removeLengthLimit(*txtInf[i]);
    }
    setLocked(true);

    cmdOk = controls::button(*this, "cmdOk", QStringLiteral("Ok"), 240, kButtonTop, 1815, 495);
    cmdOk->setFont(font12);
    cmdColor = controls::button(*this, "cmdColor", QStringLiteral("Изменить цвет!"), 5160,
                                kButtonTop, 2415, 495);
    cmdColor->setFont(font12);
    lblColor = controls::label(*this, "lblColor", QStringLiteral("T"), 4560, kButtonTop, 495, 495);
    lblColor->setFont(fonts::msSansSerif(24, true));

    connect(cmdOk, &QPushButton::clicked, this,
            [this] { handle("cmdOk_Click", [this] { cmdOk_Click(); }); });
    connect(cmdColor, &QPushButton::clicked, this,
            [this] { handle("cmdColor_Click", [this] { cmdColor_Click(); }); });

    // Tab order: the nick box, OK, the other five boxes, the colour button.
    setTabOrder(txtInf[0], cmdOk);
    setTabOrder(cmdOk, txtInf[1]);
    for (std::size_t i = 1; i + 1 < txtInf.size(); ++i)
        setTabOrder(txtInf[i], txtInf[i + 1]);
    setTabOrder(txtInf[5], cmdColor);
    txtInf[0]->setFocus();
}

void frmInfUser::setLocked(bool locked) {
    for (QLineEdit* box : txtInf)
        box->setReadOnly(locked);
}

bool frmInfUser::isEditMode() const {
    return !txtInf[0]->isReadOnly();
}

void frmInfUser::setLblColorForeColor(Rgb colour) {
    controls::setColour(*lblColor, QPalette::WindowText, colour.red, colour.green, colour.blue);
}

void frmInfUser::cmdOk_Click() {
    Program& p = program();
    if (isEditMode()) {
        frmMail* chat = p.loaded<frmMail>();
        if (chat == nullptr) {
            // No chat window, no link for "EUS". Keep the window open in
            // edit mode with everything as typed and say why nothing went
            // out; closing it by the title bar discards the edit.
            p.messageBoxes().show(kNoChatLink, texts::failureTitle(), MsgIcon::Critical);
            return;
        }
        std::array<std::u16string, 6> texts;
        for (std::size_t i = 0; i < texts.size(); ++i)
            texts[i] = txtInf[i]->text().toStdU16String();
        const std::array<std::u16string, 3> colour = p.state().ownColourFields();
        switch (chat->sendUnguarded(
            composeMessage(code::EUS, {texts[0], texts[1], texts[2], texts[3], texts[4], texts[5],
                                       colour[0], colour[1], colour[2]}))) {
            case frmMail::SendResult::Sent:
                break;
            case frmMail::SendResult::Skipped:
                // The chat link is not up yet: keep the edit the same way.
                p.messageBoxes().show(kNotSent, texts::failureTitle(), MsgIcon::Critical);
                return;
            case frmMail::SendResult::LinkLost:
                // The server closed the link: the chat window reports the lost
                // link next and the program ends. A box of our own would only
                // stand in front of that one.
                return;
        }
    }
    setLocked(true);
    p.unload<frmInfUser>();
}

void frmInfUser::cmdColor_Click() {
    program().show<frmColor>();
}

}  // namespace pochta
