/*
 * Builds the fixed notice window. Its geometry is set in twips and then frozen, the notice goes
 * into a read-only text box with each CR LF turned into one LF, and OK asks the program to unload
 * it. Text1Text turns the LFs back, so for this notice, which has no lone CR or LF, it returns
 * kNoticeText exactly.
 */
#include "ui/profile/frm_license.h"

#include <QString>

#include "ui/program.h"
#include "ui/twips.h"

namespace pochta {

// Every line, the empty ones included, ends with CR LF, which is the form that Text1Text gives
// back.
const std::u16string_view kNoticeText =
    u"Здравствуйте!\r\n"
    u"Вы смотрите краткую инструкцию по использованию этой \r\n"
    u"почтовой программы:\r\n"
    u"Внимание - это бета версия, все вопросы и предложения \r\n"
    u"пожалуйста отсылайте пользователю Tarnok - это я :)\r\n"
    u"Я торжественно обещаю, что при выходе полной версии Ваши \r\n"
    u"сообщения и ваша регистрационная информация будет \r\n"
    u"СОХРАНЕНА!\r\n"
    u"Я НЕ гарантирую конфеденциальность Вашей информации, по \r\n"
    u"крайней мере я могу обещать, что доступ к ней буду иметь \r\n"
    u"ТОЛЬКО Я!\r\n"
    u"Так же временно я не гарантирую бесперебойную работу сервера \r\n"
    u"почты, т.к. он находится в процессе отладки.\r\n"
    u"\r\n"
    u"Здравствуйте, это НОВАЯ версия!\r\n"
    u"Появился настоящий чат!\r\n"
    u"Почту используйте ТОЛЬКО для отправки личных сообщений и писем.\r\n"
    u"\r\n"
    u"С уважением Tarnok\r\n";

namespace {

const QString kCrLf = QStringLiteral("\r\n");
const QString kLf = QStringLiteral("\n");

}  // namespace

frmLicense::frmLicense(Program& program) : Form(program) {
    setObjectName("frmLicense");
    setWindowTitle(QStringLiteral("Краткое сообщение!"));
    // A fixed dialog frame with a close box only, and no task bar button.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    // Placed by its client area; no automatic placement.
    setGeometry(twips::rect(kClientLeft, kClientTop, kClientWidth, kClientHeight));
    // Freezes the size that the twip geometry gave, so the frame cannot be resized.
    setFixedSize(size());

    Text1 = new QPlainTextEdit(this);
    Text1->setObjectName("Text1");
    twips::place(*Text1, 120, 120, 5535, 5775);
    Text1->setReadOnly(true);
    // Read-only yet selectable, so the text can be copied but not changed.
    Text1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Text1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Text1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Text1->setUndoRedoEnabled(false);
    // The box holds one paragraph break for each CR LF.
    Text1->setPlainText(QString::fromStdU16String(std::u16string(kNoticeText)).replace(kCrLf, kLf));

    cmdOk = controls::button(*this, "cmdOk", QStringLiteral("Ok"), 2040, 6000, 1335, 375);
    connect(cmdOk, &QPushButton::clicked, this,
            [this] { handle("cmdOk_Click", [this] { cmdOk_Click(); }); });

    setTabOrder(Text1, cmdOk);
    Text1->setFocus();
}

QString frmLicense::Text1Text() const {
    QString text = Text1->toPlainText();
    // The replace works on the local copy, so the box keeps its LF breaks.
    return text.replace(kLf, kCrLf);
}

void frmLicense::cmdOk_Click() {
    program().unload<frmLicense>();
}

void frmLicense::Form_Unload() {
    // The program forgot this window before calling here, so this request finds nothing loaded and
    // returns.
    program().unload<frmLicense>();
}

}  // namespace pochta
