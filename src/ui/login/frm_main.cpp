/*
 * Runs the login window. The constructor places every control in twips, routes each click, key and
 * link event through handle(), and takes its login link from the program's link factory. Form_Load
 * reads Mail.ini and connects that link. cmdGo, or Enter in the password box, sends LOG. Each
 * arrival is read as one reply; when takeLoginReply accepts it, the link is closed and the chat
 * window takes over. A link Error only stores a text, which the next failed send then shows.
 */
#include "ui/login/frm_main.h"

#include <exception>
#include <filesystem>

#include "link/mail_ini.h"
#include "protocol/message.h"
#include "state/login_reply.h"
#include "ui/artwork.h"
#include "ui/chat/frm_mail.h"
#include "ui/fonts.h"
#include "ui/program.h"
#include "ui/texts.h"
#include "ui/twips.h"

namespace pochta {

namespace {

// Message texts are stored as UTF-8 and become QStrings through text() only when they are shown.
const char* const kLoadFailure = "ОШИБКА! Возможно сервер недоступен или удален файл - mail.ini";
const char* const kLoginFailure = "Произошла непредвиденная ошибка, возможно сервер недоступен";
const char* const kBadTlsItem = "ОШИБКА! Неверный параметр tls в файле Mail.ini: ";
const char* const kMsgTitle = "Внимание!";

QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

}  // namespace

const QString frm_Main::kLoginCaption = QStringLiteral("Войти в систему под именем:");

// The link is created in the initialiser list, so it exists before the body runs; its events are
// empty until setEvents at the end of the body.
frm_Main::frm_Main(Program& program) : Form(program), tcpClient(program.links().createLink()) {
    setObjectName("frm_Main");
    setWindowTitle(text("Чат от Tarnok'a"));
    // A fixed dialog frame with a close box only, and no task bar button.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(artwork::loginIcon());
    twips::setClientSize(*this, kClientWidth, kClientHeight);
    // The size is fixed at the pixel size the twips gave. The sign-up code later changes only the
    // height, through setFixedHeight.
    setFixedSize(size());
    setStartCentred();

    using namespace controls;
    Label1 = label(*this, "Label1", kLoginCaption, 120, 120, 2295, 255);
    txtNicName = textBox(*this, "txtNicName", 2520, 120, 4575, 285);
    Label2 = label(*this, "Label2", text("Пароль:"), 120, 480, 735, 255);
    txtPassword = textBox(*this, "txtPassword", 2520, 480, 4575, 285);
    setPasswordCharacter(*txtPassword, u'#');
    cmdReg = button(*this, "cmdReg", text("Зарегистрироваться..."), 120, 960, 2295, 375);
    cmdExit = button(*this, "cmdExit", text("Выйти"), 2520, 960, 2295, 375);
    cmdGo = button(*this, "cmdGo", text("Войти в систему"), 4920, 960, 2175, 375);
    // Label3 and txtName share the 960-twip row with the buttons. They stay hidden until the
    // sign-up layout moves the buttons down to 4000 twips.
    Label3 = label(*this, "Label3", text("Имя:"), 120, 960, 2295, 255);
    txtName = textBox(*this, "txtName", 2520, 960, 4575, 285);
    Label4 = label(*this, "Label4", text("Возраст:"), 120, 1440, 2295, 255);
    txtAge = textBox(*this, "txtAge", 2520, 1440, 855, 285);
    Label5 = label(*this, "Label5", text("Адрес E-Mail:"), 120, 1920, 1095, 255);
    txtEMail = textBox(*this, "txtEMail", 2520, 1920, 4575, 285);
    Label6 = label(*this, "Label6", text("Адрес Web страницы:"), 120, 2400, 2295, 255);
    txtWWWPage = textBox(*this, "txtWWWPage", 2520, 2400, 4575, 285);
    Label7 = label(*this, "Label7", text("Домашний адрес:"), 120, 2880, 2175, 255);
    txtHomeAdress = textBox(*this, "txtHomeAdress", 2520, 2880, 4575, 285);
    profileRowsVisible(false);  // the sign-up layout shows them

    // Below the start area: the sign-up layout brings them into view.
    Label8 = label(*this, "Label8", text("Цвет текста:"), 7560, 1560, 1095, 375);
    rtxtPrimer = new RichTextBox(this);
    rtxtPrimer->setObjectName("rtxtPrimer");
    twips::place(*rtxtPrimer, 7560, 2040, 735, 1095);
    rtxtPrimer->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rtxtPrimer->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rtxtPrimer->document()->setDocumentMargin(1);
    rtxtPrimer->setBoxFont(fonts::timesNewRoman(48, true));
    rtxtPrimer->setInitialRichText(QStringLiteral("T\r\n"), fonts::timesNewRoman(48, true));
    Command1 = button(*this, "Command1", QStringLiteral(">>>>>>>>"), 8400, 2040, 375, 1095);

    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    twips::place(*Image1, 7440, 120, 1215, 1215);
    Image1->setPixmap(artwork::loginPicture());
    Image1->setScaledContents(true);

    // Focus order; hidden controls are skipped. The caret starts in the nick.
    QWidget* order[] = {txtNicName, txtPassword, cmdReg,     cmdExit,       cmdGo,      txtName,
                        txtAge,     txtEMail,    txtWWWPage, txtHomeAdress, rtxtPrimer, Command1};
    // The test i + 1 < size links each control to the next one, so the twelve controls take eleven
    // setTabOrder calls.
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);
    txtNicName->setFocus();

    connect(cmdGo, &QPushButton::clicked, this,
            [this] { handle("cmdGo_Click", [this] { cmdGo_Click(); }); });
    connect(cmdExit, &QPushButton::clicked, this,
            [this] { handle("cmdExit_Click", [this] { cmdExit_Click(); }); });
    controls::onKeyPress(*txtPassword, [this](int keyAscii) {
        handle("txtPassword_KeyPress", [this, keyAscii] { txtPassword_KeyPress(keyAscii); });
    });
    connectSignUp();  // cmdReg and Command1

    LinkEvents events;
    events.DataArrival = [this](std::int32_t bytesTotal) {
        handle("tcpClient_DataArrival", [this, bytesTotal] { tcpClient_DataArrival(bytesTotal); });
    };
    events.Error = [this](std::int32_t number, const std::u16string& description) {
        // The body runs at once inside handle(), so capturing number and description by reference
        // never outlives them.
        handle("tcpClient_Error", [&] { tcpClient_Error(number, description); });
    };
    tcpClient->setEvents(std::move(events));
}

frm_Main::~frm_Main() = default;

void frm_Main::Form_Load() {
    Module1& state = program().state();
    state.setOwnColour(1, 1, 1);
    // A missing or empty Mail.ini and a host the link refuses at once get
    // the same message; the window stays, with no connection.
    const MailIniResult ini = readMailIni(std::filesystem::path("Mail.ini"));
    // ok false with an empty badTls means no usable host. A non-empty badTls names the bad item,
    // which then gets its own message.
    if (!ini.ok) {
        if (ini.badTls.empty()) {
            reportLoadFailure();
        } else {
            reportBadTlsItem(ini.badTls);
        }
        return;
    }
    state.ServerHost = ini.host;
    program().serverTransport() = ini.transport;
    // A throw anywhere in setting up or connecting the link gets the load failure message. The
    // window stays open, with no connection.
    try {
        tcpClient->setRemoteHost(state.ServerHost);
        tcpClient->setRemotePort(kServerPort);
        tcpClient->setTransport(program().serverTransport());
        tcpClient->Connect();
    } catch (const std::exception&) {
        reportLoadFailure();
    }
}

void frm_Main::reportLoadFailure() {
    program().messageBoxes().show(text(kLoadFailure), texts::failureTitle(), MsgIcon::Critical);
}

void frm_Main::reportBadTlsItem(const std::u16string& item) {
    program().messageBoxes().show(text(kBadTlsItem) + QString::fromStdU16String(item),
                                  texts::failureTitle(), MsgIcon::Critical);
}

void frm_Main::cmdGo_Click() {
    loginAction();
}

void frm_Main::txtPassword_KeyPress(int keyAscii) {
    // 13 is the code onKeyPress reports for both Return and Enter.
    if (keyAscii == 13)
        loginAction();
}

void frm_Main::loginAction() {
    Module1& state = program().state();
    try {
        // Password and NicName are stored before the send, so they keep the typed values even when
        // the send throws.
        Password = txtPassword->text().toStdU16String();
        state.NicName = txtNicName->text().toStdU16String();
        tcpClient->SendData(composeMessage(code::LOG, {state.NicName, Password}));
    } catch (const std::exception&) {
        reportSendFailure();
    }
}

void frm_Main::reportSendFailure() {
    // Once an Error has stored a text, each later failed send shows that text instead of the
    // general message.
    program().messageBoxes().show(tlsFailure_.isEmpty() ? text(kLoginFailure) : tlsFailure_,
                                  texts::failureTitle(), MsgIcon::Critical);
}

void frm_Main::tcpClient_Error(std::int32_t number, const std::u16string& description) {
    tlsFailure_ = texts::tlsFailure(number, description);
}

// bytesTotal goes unused; whatever GetData returns is handled as one whole reply.
void frm_Main::tcpClient_DataArrival(std::int32_t) {
    const std::u16string reply = tcpClient->GetData();
    // A MSG reply only opens an information box and ends the handling.
    if (hasCode(reply, code::MSG)) {
        program().messageBoxes().show(QString::fromStdU16String(std::u16string(msgText(reply))),
                                      text(kMsgTitle), MsgIcon::Information);
        return;
    }
    Module1& state = program().state();
    // When takeLoginReply returns false, the reply did not complete a login, and the window goes
    // on waiting for the next arrival.
    if (!takeLoginReply(reply, LogFields, state))
        return;
    // The nick is read from the box again, so the state holds what the box shows at the moment the
    // login succeeds.
    state.NicName = txtNicName->text().toStdU16String();
    tcpClient->Close();
    handOver();
}

void frm_Main::handOver() {
    program().show<frmMail>();
    program().unload<frm_Main>();
}

void frm_Main::cmdExit_Click() {
    program().unload<frm_Main>();
}

void frm_Main::releaseResources() {
    // Runs at unload or at the program's sudden end. After a hand-over, the link has already been
    // closed in tcpClient_DataArrival.
    tcpClient->Close();
}

}  // namespace pochta
