// The sign-up mode of the login window on offscreen Qt with a scripted
// login link: the toggle by the place of cmdReg, the three layouts, the
// "REG" request byte for byte, the texts kept across toggles, Enter still
// logging in, the colour button, and a "REG" that cannot be sent.
#include <gtest/gtest.h>

#include <QTest>

#include "support/recording_services.h"
#include "support/short_forms.h"
#include "support/test_addresses.h"
#include "ui/login/frm_main.h"
#include "ui/profile/frm_color.h"
#include "ui/profile/frm_license.h"
#include "ui/twips.h"

namespace pochta {
namespace {

using testing::q;

using testing::ShownBox;

// The only message box expected when a "REG" cannot be sent: its text, caption and Critical icon.
const ShownBox kLoginFailure{q(u"Произошла непредвиденная ошибка, возможно сервер недоступен"),
                             q(u"ВНИМАНИЕ!"), MsgIcon::Critical};

// Selects which height expectLayout compares: the client area from height(), or the whole window
// from frameGeometry(), which includes the frame.
enum class Height { Client, Whole };

// One expected state of the login window; expectLayout checks each field against the live widgets.
struct Layout {
    const char* name;
    const char16_t* label1;
    bool profileRows;
    // Compared with twips::atTwips against the y position of cmdReg, cmdExit and cmdGo.
    int buttonsTop;  // twips
    bool goEnabled;
    Height measured;
    int height;  // twips
};

// Start layout: login label, profile rows hidden, buttons at 960 twips, cmdGo enabled, client
// height 1440 twips.
const Layout kStart{"start", u"Войти в систему под именем:", false, 960, true, Height::Client,
                    1440};
// Sign-up layout: nickname label, profile rows shown, buttons at 4000 twips, cmdGo disabled, whole
// height 5000 twips.
const Layout kSignUp{"sign-up", u"Введите ник:", true, 4000, false, Height::Whole, 5000};
// After leaving sign-up the login label returns, but the buttons sit at 1000 twips and the whole
// height is 2000, so this layout differs from kStart.
const Layout kAfter{
    "after a sign-up", u"Войти в систему под именем:", false, 1000, true, Height::Whole, 2000};

class SignUpTest : public ::testing::Test {
  protected:
    testing::TestProgram tp;
    Program& program = tp.program;

    // Bound to start() in the constructor, so Mail.ini is written and frm_Main is shown before any
    // test body runs.
    frm_Main& w;
    SignUpTest() : w(start()) {}

    frm_Main& start() {
        // Written before show, so the file exists when frm_Main loads.
        tp.workDir.write("Mail.ini", std::string(addresses::kScriptedProfile) + "\r\n");
        program.show<frm_Main>();
        return *program.loaded<frm_Main>();
    }
    // The login link is the first link created; it stays unconnected until connect() delivers the
    // connect event.
    testing::ScriptedLink& loginLink() { return *tp.links.link(0); }
    void connect() { loginLink().deliverConnect(); }
    void clickReg() { QTest::mouseClick(w.cmdReg, Qt::LeftButton); }
    const std::vector<std::u16string>& sent() { return loginLink().sent(); }

    void expectLayout(const Layout& l) {
        SCOPED_TRACE(l.name);
        EXPECT_EQ(w.Label1->text(), q(l.label1));
        for (QWidget* row :
             {static_cast<QWidget*>(w.Label3), static_cast<QWidget*>(w.txtName),
              static_cast<QWidget*>(w.Label4), static_cast<QWidget*>(w.txtAge),
              static_cast<QWidget*>(w.Label5), static_cast<QWidget*>(w.txtEMail),
              static_cast<QWidget*>(w.Label6), static_cast<QWidget*>(w.txtWWWPage),
              static_cast<QWidget*>(w.Label7), static_cast<QWidget*>(w.txtHomeAdress)}) {
            EXPECT_EQ(row->isVisible(), l.profileRows) << row->objectName().toStdString();
        }
        for (QWidget* button : {w.cmdReg, w.cmdExit, w.cmdGo}) {
            EXPECT_TRUE(twips::atTwips(button->y(), l.buttonsTop))
                << button->objectName().toStdString();
        }
        EXPECT_EQ(w.cmdGo->isEnabled(), l.goEnabled);
        const int height = l.measured == Height::Client ? w.height() : w.frameGeometry().height();
        EXPECT_EQ(height, twips::toPixels(l.height));
        // Width and the other controls never move.
        EXPECT_EQ(w.width(), twips::toPixels(frm_Main::kClientWidth));
        // cmdGo's left edge and the colour controls are fixed in every layout; only rows, labels,
        // button tops and height change.
        EXPECT_EQ(w.cmdGo->geometry().left(), twips::toPixels(4920));
        EXPECT_EQ(w.rtxtPrimer->geometry(), twips::rect(7560, 2040, 735, 1095));
        EXPECT_EQ(w.Command1->geometry(), twips::rect(8400, 2040, 375, 1095));
    }
    // loaded<frmLicense>() is null until the notice has first been accessed, so the null check
    // comes before isVisible.
    bool noticeVisible() {
        return program.loaded<frmLicense>() != nullptr && program.loaded<frmLicense>()->isVisible();
    }
};

TEST_F(SignUpTest, TheToggleCyclesThroughTheThreeLayouts) {
    connect();
    expectLayout(kStart);
    const QPoint corner = w.pos();

    clickReg();
    expectLayout(kSignUp);
    EXPECT_TRUE(noticeVisible());
    EXPECT_TRUE(sent().empty());  // nothing is sent on entry
    EXPECT_EQ(w.pos(), corner);   // the top-left corner stays

    clickReg();
    expectLayout(kAfter);
    EXPECT_EQ(sent(), std::vector<std::u16string>{u"REG~~~~~~~ 1~ 1~ 1~"});
    EXPECT_EQ(w.pos(), corner);

    // Each entry shows the notice again, each exit sends one "REG".
    program.window<frmLicense>().cmdOk_Click();
    // Re-entering after the notice was dismissed with OK shows it again.
    clickReg();
    expectLayout(kSignUp);
    EXPECT_TRUE(noticeVisible());
    clickReg();
    expectLayout(kAfter);
    // Two entries and two exits give exactly two REG messages and no message box.
    EXPECT_EQ(sent().size(), 2u);
    EXPECT_TRUE(tp.boxes.shown.empty());
}

// The REG payload is the nick, the password and the five profile fields, each ended by "~", then
// the three colour components, each preceded by a space.
TEST_F(SignUpTest, RegCarriesTheTenFieldsAsTyped) {
    struct Case {
        const char16_t* nick;
        const char16_t* password;
        const char16_t* profile[5];  // name, age, e-mail, web page, home address
        const char16_t* sent;
    } const cases[] = {
        {u"anna", u"secret", {u"", u"", u"", u"", u""}, u"REGanna~secret~~~~~~ 1~ 1~ 1~"},
        {u"anna", u"pw", {u"Anna", u"25", u"", u"", u""}, u"REGanna~pw~Anna~25~~~~ 1~ 1~ 1~"},
        {u"Аня",
         u"пароль",
         {u"Анна", u"x", u"a@b", u"http://w", u"Дом 1"},
         u"REGАня~пароль~Анна~x~a@b~http://w~Дом 1~ 1~ 1~ 1~"},
        // A typed "~" goes out unchanged and shifts the later fields.
        {u"a~b", u"", {u"", u"", u"", u"", u"c~"}, u"REGa~b~~~~~~c~~ 1~ 1~ 1~"},
    };
    connect();
    // Each case enters sign-up, fills the shown boxes, then leaves, which sends one REG.
    for (const Case& c : cases) {
        clickReg();
        w.txtNicName->setText(q(c.nick));
        w.txtPassword->setText(q(c.password));
        QLineEdit* boxes[] = {w.txtName, w.txtAge, w.txtEMail, w.txtWWWPage, w.txtHomeAdress};
        for (int i = 0; i < 5; ++i)
            boxes[i]->setText(q(c.profile[i]));
        clickReg();
        EXPECT_EQ(sent().back(), c.sent);
    }
    // NicName and Password belong to the login action: untouched.
    EXPECT_TRUE(program.state().NicName.empty());
    // Only the login action fills the Password member; sending a REG leaves it empty.
    EXPECT_TRUE(w.Password.empty());
}

// Picker values 255, 0 and 128 become the REG's last three fields in that order.
TEST_F(SignUpTest, RegCarriesTheColourThePickerSet) {
    connect();
    clickReg();
    QTest::mouseClick(w.Command1, Qt::LeftButton);
    frmColor& picker = program.window<frmColor>();
    picker.sclColor[0]->setValue(255);
    picker.sclColor[1]->setValue(0);
    picker.sclColor[2]->setValue(128);
    picker.Command1_Click();
    clickReg();
    EXPECT_EQ(sent().back(), u"REG~~~~~~~ 255~ 0~ 128~");
}

// Leaving sign-up hides the profile boxes but keeps their text for the next entry.
TEST_F(SignUpTest, BoxTextsAreNeverCleared) {
    connect();
    clickReg();
    w.txtNicName->setText("anna");
    w.txtName->setText("Anna");
    w.txtHomeAdress->setText("home");
    clickReg();
    EXPECT_FALSE(w.txtName->isVisible());
    clickReg();
    EXPECT_EQ(w.txtNicName->text(), "anna");
    EXPECT_EQ(w.txtName->text(), "Anna");
    EXPECT_EQ(w.txtHomeAdress->text(), "home");
}

// Return in the password box sends LOG even while cmdGo is disabled, and the layout stays sign-up.
TEST_F(SignUpTest, EnterInThePasswordBoxLogsInWhileTheLoginButtonIsDisabled) {
    connect();
    clickReg();
    ASSERT_FALSE(w.cmdGo->isEnabled());
    w.txtNicName->setText("anna");
    w.txtPassword->setText("pw");
    QTest::keyClick(w.txtPassword, Qt::Key_Return);
    EXPECT_EQ(sent(), std::vector<std::u16string>{u"LOGanna~pw~"});
    expectLayout(kSignUp);
}

// Called directly in the start layout, where the button lies outside the client area. Later opens
// reuse the same picker instead of loading another.
TEST_F(SignUpTest, ColourButtonOpensOnePickerInEveryLayout) {
    w.Command1_Click();  // start layout: the button lies below the area, yet works
    frmColor* picker = program.loaded<frmColor>();
    ASSERT_NE(picker, nullptr);
    EXPECT_TRUE(picker->isVisible());
    connect();
    clickReg();
    QTest::mouseClick(w.Command1, Qt::LeftButton);
    clickReg();
    w.Command1_Click();
    EXPECT_EQ(program.loaded<frmColor>(), picker);
}

// Without a connected link the REG fails: one kLoginFailure box, the layout and texts kept,
// nothing sent.
TEST_F(SignUpTest, ARegThatCannotBeSentIsReportedAndTheSignUpLayoutStays) {
    clickReg();  // the login link never connected
    w.txtNicName->setText("anna");
    w.txtName->setText("Anna");
    clickReg();
    EXPECT_EQ(tp.boxes.shown, std::vector<ShownBox>{kLoginFailure});
    expectLayout(kSignUp);
    EXPECT_EQ(w.txtName->text(), "Anna");
    EXPECT_TRUE(sent().empty());

    // Once the link is up the same click sends and switches.
    connect();
    // After connect the same click sends the REG with the kept fields and shows no second box.
    clickReg();
    EXPECT_EQ(sent(), std::vector<std::u16string>{u"REGanna~~Anna~~~~~ 1~ 1~ 1~"});
    expectLayout(kAfter);
    EXPECT_EQ(tp.boxes.shown.size(), 1u);
}

}  // namespace
}  // namespace pochta
