// The login window on offscreen Qt with a scripted link: load with and
// without Mail.ini, the login action and Enter, the reply handling, the
// hand-over to the chat window, exit, and the window's design.
#include "ui/login/frm_main.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QTest>
#include <algorithm>

#include "support/design_table.h"
#include "support/recording_services.h"
#include "support/test_addresses.h"
#include "ui/chat/frm_mail.h"
#include "ui/twips.h"

namespace pochta {
namespace {

// Mail.ini for most tests: only the scripted main address, ended by CRLF, so the load finds a host
// and connects at once.
const std::string kMailIni = std::string(addresses::kScriptedMain) + "\r\n";

using testing::LinkCall;
using testing::ScriptedLink;
using testing::ShownBox;

// The critical box the load shows when Mail.ini is missing or yields no host; tests compare the
// recorded boxes against it whole: text, title and icon.
const ShownBox kLoadFailure{
    QString::fromUtf8("ОШИБКА! Возможно сервер недоступен или удален файл - mail.ini"),
    QString::fromUtf8("ВНИМАНИЕ!"), MsgIcon::Critical};
// The box the login shows when there is no usable connection; its title is all capitals, unlike
// the title msgBox builds, and the comparisons are exact, so the two must stay distinct.
const ShownBox kLoginFailure{
    QString::fromUtf8("Произошла непредвиденная ошибка, возможно сервер недоступен"),
    QString::fromUtf8("ВНИМАНИЕ!"), MsgIcon::Critical};

// Builds the information box an MSG reply produces, whose text is whatever follows the
// three-letter code.
ShownBox msgBox(const char* text) {
    return ShownBox{QString::fromUtf8(text), QString::fromUtf8("Внимание!"), MsgIcon::Information};
}

// Each test gets its own TestProgram; program and state are references into tp, so they must stay
// declared after tp to be bound to a constructed object.
class FrmMainTest : public ::testing::Test {
  protected:
    testing::TestProgram tp;
    Program& program = tp.program;
    Module1& state = tp.program.state();

    // Loads and shows the login window; Mail.ini holds `ini` unless null.
    frm_Main& start(const char* ini = kMailIni.c_str()) {
        // A null ini leaves the work directory without Mail.ini, which is the missing-file case
        // rather than an empty file.
        if (ini != nullptr)
            tp.workDir.write("Mail.ini", ini);
        program.show<frm_Main>();
        // show has loaded the window by now, so the pointer is dereferenced without a check.
        return *program.loaded<frm_Main>();
    }
    // Link 0 is the first link the program creates, the login one; the chat window's link comes
    // later as link 1.
    testing::ScriptedLink& loginLink() { return *tp.links.link(0); }
    // Delivers the connect so that a login reaches the link instead of taking the not-connected
    // path that shows kLoginFailure.
    frm_Main& connected() {
        frm_Main& w = start();
        loginLink().deliverConnect();
        return w;
    }
    // Types into a box as the user would (insert at the caret).
    void type(QLineEdit* box, const QString& text) {
        // Clearing first makes the text replace, not follow, what the box held; insert goes in at
        // the caret as keystrokes would.
        box->clear();
        box->insert(text);
    }
};

// Four unusable files (none, empty, a blank line, and a line whose host before the comma is
// empty); each gets a fresh TestProgram, and the colour 9,9,9 is set first to prove the load
// resets it to 1,1,1.
TEST_F(FrmMainTest, StartWithoutUsableMailIniShowsTheLoadMessageThenTheWindow) {
    const std::string hostAfterComma = "," + std::string(addresses::kScriptedMain);
    const char* inis[] = {nullptr, "", "  \r\n", hostAfterComma.c_str()};
    for (const char* ini : inis) {
        testing::TestProgram fresh;
        if (ini != nullptr)
            fresh.workDir.write("Mail.ini", ini);
        fresh.program.state().setOwnColour(9, 9, 9);
        bool visibleAtBox = true;
        // Records the window's visibility at the moment the box appears, which proves the box
        // comes before the window is shown.
        fresh.boxes.onShow = [&](const ShownBox&) {
            visibleAtBox = fresh.program.loaded<frm_Main>()->isVisible();
        };
        fresh.program.show<frm_Main>();
        const std::string name = ini == nullptr ? "no file" : std::string("\"") + ini + "\"";
        ASSERT_EQ(fresh.boxes.shown, std::vector<ShownBox>{kLoadFailure}) << name;
        EXPECT_FALSE(visibleAtBox) << name;
        frm_Main& w = *fresh.program.loaded<frm_Main>();
        EXPECT_TRUE(w.isVisible()) << name;
        EXPECT_EQ(fresh.program.state().ownColour(), (Rgb{1, 1, 1})) << name;
        EXPECT_EQ(fresh.program.state().ColorR[0], Value(std::int16_t{1})) << name;
        EXPECT_EQ(fresh.links.link(0)->connectCalls(), 0) << name;
        EXPECT_EQ(fresh.program.state().ServerHost, u"") << name;

        // Dropping the hook keeps the login's own box from overwriting visibleAtBox.
        fresh.boxes.onShow = nullptr;
        w.cmdGo->click();
        EXPECT_EQ(fresh.boxes.shown.back(), kLoginFailure) << name;
    }
}

TEST_F(FrmMainTest, LoadConnectsToTheFirstItemOnPort12345) {
    // The first line's quotes are stripped and its port item 4000 is not used: the link still
    // connects to 12345; the second line is never read.
    start("\"chat host\",4000\r\nother\r\n");
    EXPECT_TRUE(tp.boxes.shown.empty());
    EXPECT_EQ(state.ServerHost, u"chat host");
    EXPECT_EQ(loginLink().connectCalls(), 1);
    EXPECT_EQ(loginLink().remoteHost(), u"chat host");
    EXPECT_EQ(loginLink().remotePort(), 12345);
    EXPECT_TRUE(loginLink().sent().empty());  // nothing is sent on connecting
}

// Even when sending fails, the typed nick is stored in the shared state and the password in the
// window's Password field.
TEST_F(FrmMainTest, LoginBeforeTheConnectionShowsTheLoginMessage) {
    frm_Main& w = start();
    type(w.txtNicName, "anna");
    type(w.txtPassword, "pw");
    QTest::mouseClick(w.cmdGo, Qt::LeftButton);
    EXPECT_EQ(tp.boxes.shown, std::vector<ShownBox>{kLoginFailure});
    EXPECT_EQ(state.NicName, u"anna");
    EXPECT_EQ(w.Password, u"pw");
    // After the server closed the link the same.
    loginLink().deliverConnect();
    loginLink().peerClose();
    w.cmdGo->click();
    // A second box proves that a link the peer closed is treated as no connection.
    EXPECT_EQ(tp.boxes.shown.size(), 2u);
}

// The sent form is LOG, nick, "~", password, "~", with no escaping: a "~" in the nick goes out
// raw, and Cyrillic text passes through unchanged as UTF-16.
TEST_F(FrmMainTest, LoginSendsNickAndPasswordAsTyped) {
    struct Case {
        const char* nick;
        const char* password;
        const char16_t* sent;
    } const cases[] = {
        {"anna", "secret", u"LOGanna~secret~"},
        {"", "", u"LOG~~"},
        {"anna", "", u"LOGanna~~"},
        {"a~b", "p w", u"LOGa~b~p w~"},
        {"Аня", "пароль", u"LOGАня~пароль~"},
    };
    frm_Main& w = connected();
    for (const Case& c : cases) {
        type(w.txtNicName, QString::fromUtf8(c.nick));
        type(w.txtPassword, QString::fromUtf8(c.password));
        QTest::mouseClick(w.cmdGo, Qt::LeftButton);
        EXPECT_EQ(loginLink().sent().back(), c.sent) << c.nick;
        EXPECT_EQ(QString::fromStdU16String(state.NicName), QString::fromUtf8(c.nick));
    }
    // One send per click, so the count equals the number of cases.
    EXPECT_EQ(loginLink().sent().size(), std::size(cases));
    EXPECT_TRUE(tp.boxes.shown.empty());
}

// Enter in the nick box sends nothing; Return and the keypad Enter in the password box each send,
// and so does Return while cmdGo is disabled, giving three sends in all.
TEST_F(FrmMainTest, EnterInThePasswordBoxOnlyRunsTheLogin) {
    frm_Main& w = connected();
    type(w.txtNicName, "anna");
    type(w.txtPassword, "pw");
    QTest::keyClick(w.txtNicName, Qt::Key_Return);
    EXPECT_TRUE(loginLink().sent().empty());
    QTest::keyClick(w.txtPassword, Qt::Key_Return);
    QTest::keyClick(w.txtPassword, Qt::Key_Enter);
    // Also while the login button is disabled (the sign-up layout).
    w.cmdGo->setEnabled(false);
    QTest::keyClick(w.txtPassword, Qt::Key_Return);
    EXPECT_EQ(loginLink().sent(), std::vector<std::u16string>(3, u"LOGanna~pw~"));
    EXPECT_EQ(w.txtPassword->text(), "pw");  // the box keeps its text
}

TEST_F(FrmMainTest, PasswordShowsAsHashes) {
    frm_Main& w = start();
    type(w.txtPassword, QString::fromUtf8("pw ё"));
    EXPECT_EQ(w.txtPassword->text(), QString::fromUtf8("pw ё"));
    // Every character, the space and ё included, shows as one "#", so four characters display as
    // "####".
    EXPECT_EQ(w.txtPassword->displayText(), "####");
}

// Only an MSG reply shows a box, with the rest of the reply as its text; lower-case codes, a short
// "LO", other codes, False, "true", a space or an extra "~" before True, and a True with no
// closing "~" all neither log in nor close the link.
TEST_F(FrmMainTest, RepliesOtherThanASuccessfulLogDoNotLogIn) {
    struct Case {
        const char16_t* reply;
        std::vector<ShownBox> boxes;
    } const cases[] = {
        {u"MSG", {msgBox("")}},
        {u"MSGno such user", {msgBox("no such user")}},
        {u"MSGabc~def", {msgBox("abc~def")}},
        {u"msgno", {}},
        {u"logTrue~1~2~3~", {}},
        {u"LO", {}},
        {u"SCHa`1`2`3`~", {}},
        {u"LOGFalse~", {}},
        {u"LOGtrue~1~2~3~", {}},
        {u"LOG True~1~2~3~", {}},
        {u"LOG~True~1~2~3~", {}},
        {u"LOGTrue", {}},  // no closing "~": no field
    };
    for (const auto& c : cases) {
        // A fresh program per case, so one reply leaves no state behind for the next.
        testing::TestProgram fresh;
        fresh.workDir.write("Mail.ini", addresses::kScriptedMain);
        fresh.program.show<frm_Main>();
        fresh.links.link(0)->deliverConnect();
        fresh.links.link(0)->deliverArrival(c.reply);
        // Narrows each UTF-16 unit to a char for the failure label; every reply here is ASCII, so
        // the label reads as sent.
        const std::string name(c.reply, c.reply + std::char_traits<char16_t>::length(c.reply));
        EXPECT_EQ(fresh.boxes.shown, c.boxes) << name;
        EXPECT_NE(fresh.program.loaded<frm_Main>(), nullptr) << name;
        EXPECT_EQ(fresh.program.loaded<frmMail>(), nullptr) << name;
        EXPECT_EQ(fresh.program.state().ownColour(), (Rgb{1, 1, 1})) << name;
        EXPECT_EQ(fresh.links.link(0)->closeCalls(), 0) << name;
    }
}

// Fields go into slots 1 to 10 and slot 0 is never written; fields past ten are dropped. A later
// reply overwrites only as many slots as it has fields, so "LOGx~~" sets slots 1 and 2 while slot
// 3 keeps "b" from before.
TEST_F(FrmMainTest, LogFieldsAreNeverClearedAndStopAtSlotTen) {
    frm_Main& w = connected();
    loginLink().deliverArrival(u"LOGFalse~a~b~c~5~6~7~8~9~10~11~12~");
    EXPECT_EQ(w.LogFields[1], u"False");
    EXPECT_EQ(w.LogFields[10], u"10");
    EXPECT_EQ(w.LogFields[0], u"");
    loginLink().deliverArrival(u"LOGx~~");
    EXPECT_EQ(w.LogFields[1], u"x");
    EXPECT_EQ(w.LogFields[2], u"");
    EXPECT_EQ(w.LogFields[3], u"b");
    EXPECT_EQ(w.LogFields[10], u"10");
}

TEST_F(FrmMainTest, SuccessfulLoginTakesTheColourClosesTheLinkAndHandsOver) {
    frm_Main& w = connected();
    QPointer<frm_Main> login = &w;
    type(w.txtNicName, "anna");
    type(w.txtPassword, "pw");
    w.cmdGo->click();
    // The nick is read from the box when the reply arrives, not when the login was sent, so
    // "anna2" is what gets stored.
    type(w.txtNicName, "anna2");  // the nick box changed before the reply
    loginLink().deliverArrival(u"LOGTrue~200~100~50~");

    // Red and green are stored as the strings of the reply, while blue becomes the integer 50.
    EXPECT_EQ(state.ColorR[0], Value(std::u16string(u"200")));
    EXPECT_EQ(state.ColorG[0], Value(std::u16string(u"100")));
    EXPECT_EQ(state.ColorB[0], 50);
    EXPECT_EQ(state.NicName, u"anna2");
    EXPECT_EQ(program.loaded<frm_Main>(), nullptr);
    ASSERT_NE(program.loaded<frmMail>(), nullptr);
    EXPECT_TRUE(program.loaded<frmMail>()->isVisible());
    // No quit means there was never a moment without a window: the chat window appears before the
    // login window goes.
    EXPECT_EQ(tp.end.quits, 0);  // the chat window was shown before the login window went

    // The login link closes before the chat link connects.
    const auto& journal = tp.links.journal();
    // Sends are left out so that only the order of connects and closes is compared: login connect,
    // login close, chat connect.
    std::vector<LinkCall::Op> ops;
    for (const LinkCall& call : journal) {
        if (call.op != LinkCall::Op::SendData)
            ops.push_back(call.op);
    }
    ASSERT_GE(ops.size(), 3u);
    EXPECT_EQ(ops[0], LinkCall::Op::Connect);
    EXPECT_EQ(ops[1], LinkCall::Op::Close);
    EXPECT_EQ(ops[2], LinkCall::Op::Connect);
    const auto chatConnect = std::find_if(journal.begin(), journal.end(), [](const LinkCall& c) {
        return c.link == 1 && c.op == LinkCall::Op::Connect;
    });
    ASSERT_NE(chatConnect, journal.end());
    // The chat link connects to the same host as the login, again on port 12345.
    EXPECT_EQ(chatConnect->text, addresses::utf16(addresses::kScriptedMain) + u":12345");
    EXPECT_TRUE(tp.boxes.shown.empty());
    // The login window is deleted later, not at once; once deferred deletes run, the QPointer
    // going null proves it was destroyed.
    testing::processDeferredDeletes();
    EXPECT_TRUE(login.isNull());
}

// The transport Mail.ini asks for reaches the login link and, after the
// hand-over, the chat link; without a tls item both stay plain.
TEST_F(FrmMainTest, BothLinksUseTheTransportOfMailIni) {
    Transport::Fingerprint pin{};
    pin.fill(0xaa);
    const std::string host(addresses::kScriptedMain);
    // A ", 12345" item keeps the link plain and ", tls" asks for TLS; a separate "tls=sha256:"
    // line of 64 hex digits, two per byte, pins the fingerprint, and each "AA" pair is the 0xaa
    // that fills pin.
    const std::pair<std::string, Transport> cases[] = {
        {host + ", 12345\r\n", Transport::plain()},
        {host + ", tls\r\n", Transport::tls()},
        {host + "\r\ntls=sha256:" + std::string(64, 'A') + "\r\n", Transport::pinned(pin)},
    };
    for (const auto& [ini, transport] : cases) {
        testing::TestProgram fresh;
        fresh.workDir.write("Mail.ini", ini);
        fresh.program.show<frm_Main>();
        ScriptedLink& login = *fresh.links.link(0);
        EXPECT_EQ(login.transport(), transport) << ini;
        EXPECT_EQ(login.remoteHost(), addresses::utf16(addresses::kScriptedMain)) << ini;
        login.deliverConnect();
        login.deliverArrival(u"LOGTrue~1~1~1~");
        ASSERT_NE(fresh.program.loaded<frmMail>(), nullptr) << ini;
        EXPECT_EQ(fresh.links.link(1)->transport(), transport) << ini;
        EXPECT_TRUE(fresh.boxes.shown.empty()) << ini;
    }
}

// A tls item that Mail.ini gets wrong stops the load with a message that
// names it; there is no connection at all, so no plain one.
TEST_F(FrmMainTest, ABadTlsItemIsTheLoadsFailureWithItsOwnMessage) {
    // The bad item's text appears in the message as written; the host is not kept and nothing
    // connects, yet the window still shows and a login gets the general failure.
    frm_Main& w = start((std::string(addresses::kScriptedMain) + ", tls=sha256:12:34\r\n").c_str());
    const ShownBox badItem{
        QString::fromUtf8("ОШИБКА! Неверный параметр tls в файле Mail.ini: tls=sha256:12:34"),
        QString::fromUtf8("ВНИМАНИЕ!"), MsgIcon::Critical};
    EXPECT_EQ(tp.boxes.shown, std::vector<ShownBox>{badItem});
    EXPECT_EQ(loginLink().connectCalls(), 0);
    EXPECT_EQ(state.ServerHost, u"");
    EXPECT_TRUE(w.isVisible());
    w.cmdGo->click();
    EXPECT_EQ(tp.boxes.shown.back(), kLoginFailure);
}

// A failed connection shows nothing at the time; the next send's message
// says what failed when it was the TLS attempt, and stays the general one
// for every other failure.
TEST_F(FrmMainTest, AFailedTlsAttemptIsToldAtTheNextSend) {
    // The error is delivered before any connect; for the four TLS numbers the next send's message
    // says what failed, with the reason appended in every case except the pin mismatch, while
    // other numbers such as 10061 and 13 keep the general text.
    const QString reason = QStringLiteral("The certificate has expired");
    struct Case {
        std::int32_t number;
        QString shown;
    } const cases[] = {
        {kTlsCertificateNotVerified,
         QString::fromUtf8("Не удалось проверить сертификат сервера: ") + reason},
        {kTlsCertificateNotPinned,
         QString::fromUtf8("Сертификат сервера не совпадает с указанным в Mail.ini")},
        {kTlsHandshakeFailed,
         QString::fromUtf8("Сервер не поддерживает шифрованное соединение: ") + reason},
        {kTlsUnavailable,
         QString::fromUtf8("Шифрованное соединение недоступно на этом компьютере: ") + reason},
        {10061, kLoginFailure.text},
        {13, kLoginFailure.text},
    };
    for (const Case& c : cases) {
        testing::TestProgram fresh;
        fresh.workDir.write("Mail.ini", kMailIni);
        fresh.program.show<frm_Main>();
        frm_Main& w = *fresh.program.loaded<frm_Main>();
        fresh.links.link(0)->deliverError(c.number, reason.toStdU16String());
        EXPECT_TRUE(fresh.boxes.shown.empty()) << c.number;
        // The box is empty after the load, so insert alone gives "anna".
        w.txtNicName->insert("anna");
        w.cmdGo->click();
        EXPECT_EQ(
            fresh.boxes.shown,
            (std::vector<ShownBox>{{c.shown, QString::fromUtf8("ВНИМАНИЕ!"), MsgIcon::Critical}}))
            << c.number;
        EXPECT_NE(fresh.program.loaded<frm_Main>(), nullptr);
    }
}

// Spaces are trimmed, 12.5 becomes 12 and 13.5 becomes 14 (halves go to the even neighbour),
// non-numbers and an empty field become 0, and 99999 is clamped to 32767; each case still hands
// over.
TEST_F(FrmMainTest, BlueOfTheLoginReplyBecomesA16BitInteger) {
    struct Case {
        const char16_t* blue;
        std::int16_t expected;
    } const cases[] = {
        {u"64", 64},   {u" 50 ", 50}, {u"-3", -3}, {u"12.5", 12},
        {u"13.5", 14}, {u"x", 0},     {u"", 0},    {u"99999", 32767},
    };
    for (const auto& c : cases) {
        testing::TestProgram fresh;
        fresh.workDir.write("Mail.ini", addresses::kScriptedMain);
        fresh.program.show<frm_Main>();
        fresh.links.link(0)->deliverConnect();
        fresh.links.link(0)->deliverArrival(std::u16string(u"LOGTrue~1~2~") + c.blue + u"~");
        EXPECT_EQ(fresh.program.state().ColorB[0], c.expected)
            << std::string(c.blue, c.blue + std::char_traits<char16_t>::length(c.blue));
        EXPECT_NE(fresh.program.loaded<frmMail>(), nullptr);
    }
}

TEST_F(FrmMainTest, ExitAndTheCloseBoxUnloadTheWindowAndEndTheProgram) {
    // The close box and the Exit button both unload the window, close the link once without
    // sending anything, and end the program once.
    for (bool closeBox : {false, true}) {
        testing::TestProgram fresh;
        fresh.workDir.write("Mail.ini", addresses::kScriptedMain);
        fresh.program.show<frm_Main>();
        frm_Main& w = *fresh.program.loaded<frm_Main>();
        if (closeBox) {
            w.close();
        } else {
            QTest::mouseClick(w.cmdExit, Qt::LeftButton);
        }
        EXPECT_EQ(fresh.program.loaded<frm_Main>(), nullptr) << closeBox;
        EXPECT_EQ(fresh.links.link(0)->closeCalls(), 1) << closeBox;
        EXPECT_TRUE(fresh.links.link(0)->sent().empty()) << closeBox;
        EXPECT_EQ(fresh.end.quits, 1) << closeBox;
    }
}

TEST_F(FrmMainTest, DesignStateMatchesTheControlTable) {
    frm_Main& w = start();
    constexpr auto kShown = testing::Shown::Visible;
    constexpr auto kHidden = testing::Shown::Hidden;
    const std::initializer_list<testing::DesignRow> table = {
        {"Label1", 120, 120, 2295, 255, "Войти в систему под именем:", kShown},
        {"txtNicName", 2520, 120, 4575, 285, "", kShown},
        {"Label2", 120, 480, 735, 255, "Пароль:", kShown},
        {"txtPassword", 2520, 480, 4575, 285, "", kShown},
        {"cmdReg", 120, 960, 2295, 375, "Зарегистрироваться...", kShown},
        {"cmdExit", 2520, 960, 2295, 375, "Выйти", kShown},
        {"cmdGo", 4920, 960, 2175, 375, "Войти в систему", kShown},
        {"Label3", 120, 960, 2295, 255, "Имя:", kHidden},
        {"txtName", 2520, 960, 4575, 285, "", kHidden},
        {"Label4", 120, 1440, 2295, 255, "Возраст:", kHidden},
        {"txtAge", 2520, 1440, 855, 285, "", kHidden},
        {"Label5", 120, 1920, 1095, 255, "Адрес E-Mail:", kHidden},
        {"txtEMail", 2520, 1920, 4575, 285, "", kHidden},
        {"Label6", 120, 2400, 2295, 255, "Адрес Web страницы:", kHidden},
        {"txtWWWPage", 2520, 2400, 4575, 285, "", kHidden},
        {"Label7", 120, 2880, 2175, 255, "Домашний адрес:", kHidden},
        {"txtHomeAdress", 2520, 2880, 4575, 285, "", kHidden},
        {"Label8", 7560, 1560, 1095, 375, "Цвет текста:", kShown},
        {"rtxtPrimer", 7560, 2040, 735, 1095, nullptr, kShown},
        {"Command1", 8400, 2040, 375, 1095, ">>>>>>>>", kShown},
        {"Image1", 7440, 120, 1215, 1215, nullptr, kShown},
    };
    testing::expectDesign(w, table);
    EXPECT_EQ(w.windowTitle(), QString::fromUtf8("Чат от Tarnok'a"));
    // The client area is 8955 by 1440 twips converted to pixels, and an equal minimum and maximum
    // size keep the window from being resized.
    EXPECT_EQ(w.size(), QSize(twips::toPixels(8955), twips::toPixels(1440)));
    EXPECT_EQ(w.minimumSize(), w.maximumSize());
    EXPECT_TRUE(w.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(w.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(w.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    // The Tool window type is what keeps the window off the task bar.
    EXPECT_EQ(w.windowFlags() & Qt::WindowType_Mask, Qt::Tool);  // no task bar button
    EXPECT_FALSE(w.windowIcon().isNull());
    // Neither flag is set, so Enter reaches the login only through the password box's own
    // handling.
    EXPECT_FALSE(w.cmdGo->isDefault() || w.cmdGo->autoDefault());
    EXPECT_EQ(w.rtxtPrimer->Text(), "T\r\n");
    // The nick box holds the focus right after the load.
    EXPECT_EQ(w.focusWidget(), w.txtNicName);

    // Focus order over the shown controls.
    const char* order[] = {"txtNicName", "txtPassword", "cmdReg",   "cmdExit",
                           "cmdGo",      "rtxtPrimer",  "Command1", "txtNicName"};
    // The walk starts at the nick box and follows the focus chain, skipping the window itself and
    // any control that is hidden or takes no Tab focus; ending on txtNicName again proves the
    // chain closes into a cycle.
    QWidget* at = w.txtNicName;
    for (std::size_t i = 1; i < std::size(order); ++i) {
        do {
            at = at->nextInFocusChain();
        } while (at == &w || !(at->isVisibleTo(&w) && (at->focusPolicy() & Qt::TabFocus)));
        EXPECT_EQ(at->objectName(), order[i]) << "after " << order[i - 1];
    }
}

}  // namespace
}  // namespace pochta
