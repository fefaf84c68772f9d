// End to end: a real pochta-server on its own loopback address, the real
// links over TCP and the real windows. A new user signs up through the
// login window with a colour chosen in the picker, logs in, sees the other
// user in the active-user list, opens that user's profile, edits the own
// profile and colour, reads the own profile back with "IUS", and the next
// own line comes back in the new colour.
#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

#include "state/colour.h"
#include "support/real_program.h"
#include "support/recording_services.h"
#include "support/server_process.h"
#include "support/short_forms.h"
#include "support/tcp_client.h"
#include "support/temp_dir.h"
#include "support/test_addresses.h"
#include "support/waits.h"
#include "support/window_actions.h"
#include "ui/chat/frm_mail.h"
#include "ui/login/frm_main.h"
#include "ui/profile/frm_color.h"
#include "ui/profile/frm_inf_user.h"
#include "ui/profile/frm_license.h"
#include "ui/program.h"
#include "ui/twips.h"

namespace pochta {
namespace {

using testing::q;

constexpr const char* kAddress = addresses::kSignUpProfile;
constexpr int kBound = testing::kWaitBoundMs;

QStringList boxes(const frmInfUser& info) {
    QStringList texts;
    for (const QLineEdit* box : info.txtInf)
        texts << box->text();
    return texts;
}

using testing::pickColour;
using testing::retry;

class SignUpProfileTest : public ::testing::Test {
  protected:
    testing::EnsureApplication application;
    server::testing::TempDir serverDir;
    server::testing::ServerProcess server{
        {"--listen", kAddress, "--db", serverDir.file("pochta.db")}};
    testing::ScopedWorkingDirectory workDir;
    testing::RealProgram real;
    Program& program = real.program;
    testing::RecordingMessageBoxes& messages = real.boxes;

    std::size_t infoBoxesShown() {
        std::size_t n = 0;
        for (const testing::ShownBox& box : messages.shown)
            n += box.icon == MsgIcon::Information;
        return n;
    }
};

TEST_F(SignUpProfileTest, SignUpLogInEditTheProfileAndColourAndReadItBack) {
    workDir.write("Mail.ini", std::string(kAddress) + "\r\n");

    // Another user, boris, is in the chat already.
    ASSERT_TRUE(server::testing::signUp(kAddress, "boris", " 0~ 0~ 255~"));
    server::testing::ChatLink boris = server::testing::openChat(kAddress, "boris");
    ASSERT_EQ(boris.loginReply, "LOGTrue~0~0~255~");
    program.show<frm_Main>();
    frm_Main& login = *program.loaded<frm_Main>();

    // Sign up as vera, with the colour (10, 20, 30) chosen in the picker.
    QTest::mouseClick(login.cmdReg, Qt::LeftButton);
    ASSERT_NE(program.loaded<frmLicense>(), nullptr);
    login.txtNicName->setText("vera");
    login.txtPassword->setText("pw-vera");
    login.txtName->setText(q(u"Вера"));
    login.txtAge->setText("22");
    login.txtEMail->setText("vera@example.org");
    QTest::mouseClick(login.Command1, Qt::LeftButton);
    pickColour(program, 10, 20, 30);
    EXPECT_EQ(login.rtxtPrimer->colourAt(0), colourValue(Rgb{10, 20, 30}));
    // A "REG" before the login link is up is reported and keeps the layout.
    ASSERT_TRUE(retry([&] { QTest::mouseClick(login.cmdReg, Qt::LeftButton); },
                      [&] { return !twips::atTwips(login.cmdReg->y(), 4000); }));
    QTRY_VERIFY_WITH_TIMEOUT(infoBoxesShown() == 1, kBound);
    EXPECT_EQ(messages.shown.back().title, q(u"Внимание!"));
    EXPECT_TRUE(messages.shown.back().text.contains(q(u"Регистрация")))
        << messages.shown.back().text.toStdString();

    // Log in with the new account: the stored colour comes back.
    login.cmdGo->click();
    QTRY_VERIFY_WITH_TIMEOUT(program.loaded<frmMail>() != nullptr, kBound);
    frmMail& chat = *program.loaded<frmMail>();
    EXPECT_EQ(program.state().ownColour(), (Rgb{10, 20, 30}));
    program.unload<frmLicense>();

    // Poll the active users faster than the 7 s timer until vera is listed
    // beside boris.
    const auto listed = [&](const char* nick) {
        return !chat.lstAUsers->findItems(nick, Qt::MatchExactly).isEmpty();
    };
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] { chat.Timer3_Timer(); });
    poll.start(100);
    QTRY_VERIFY_WITH_TIMEOUT(listed("vera") && listed("boris"), kBound);
    poll.stop();

    // Boris's profile, in view mode.
    chat.lstAUsers->findItems("boris", Qt::MatchExactly).front()->setSelected(true);
    QTest::mouseClick(chat.cmdInfNick, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(
        program.loaded<frmInfUser>() != nullptr && program.loaded<frmInfUser>()->isVisible(),
        kBound);
    EXPECT_FALSE(program.loaded<frmInfUser>()->isEditMode());
    EXPECT_EQ(boxes(*program.loaded<frmInfUser>()), QStringList({"boris", "", "", "", "", ""}));
    QTest::mouseClick(program.loaded<frmInfUser>()->cmdOk, Qt::LeftButton);

    // Edit the own profile: age 23 and the colour (200, 0, 64).
    QTest::mouseClick(chat.cmdEditInf, Qt::LeftButton);
    frmInfUser* info = program.loaded<frmInfUser>();
    ASSERT_NE(info, nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(info->isVisible(), kBound);
    EXPECT_TRUE(info->isEditMode());
    EXPECT_EQ(boxes(*info), QStringList({"vera", q(u"Вера"), "22", "vera@example.org", "", ""}));
    info->txtInf[2]->setText("23");
    info->txtInf[5]->setText(q(u"Москва"));
    QTest::mouseClick(info->cmdColor, Qt::LeftButton);
    pickColour(program, 200, 0, 64);
    QTest::mouseClick(info->cmdOk, Qt::LeftButton);
    EXPECT_EQ(program.loaded<frmInfUser>(), nullptr);

    // Read it back in view mode: select vera and ask for the profile.
    chat.lstAUsers->findItems("vera", Qt::MatchExactly).front()->setSelected(true);
    QTest::mouseClick(chat.cmdInfNick, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(
        program.loaded<frmInfUser>() != nullptr && program.loaded<frmInfUser>()->isVisible(),
        kBound);
    info = program.loaded<frmInfUser>();
    EXPECT_FALSE(info->isEditMode());
    EXPECT_EQ(boxes(*info),
              QStringList({"vera", q(u"Вера"), "23", "vera@example.org", "", q(u"Москва")}));
    QTest::mouseClick(info->cmdOk, Qt::LeftButton);

    // The next own line comes back in the new colour.
    chat.txtSendChat->setText("hello in colour");
    chat.cmdSendChat->click();
    poll.disconnect();
    QObject::connect(&poll, &QTimer::timeout, [&] { chat.Timer2_Timer(); });
    poll.start(100);
    QTRY_VERIFY_WITH_TIMEOUT(chat.rtxtChat->Text().contains("hello in colour"), kBound);
    poll.stop();
    const QString text = chat.rtxtChat->Text();
    const auto at = static_cast<std::int32_t>(text.indexOf("hello in colour"));
    EXPECT_EQ(chat.rtxtChat->colourAt(at), colourValue(Rgb{200, 0, 64})) << text.toStdString();
    EXPECT_EQ(real.end.endNows, 0);
}

}  // namespace
}  // namespace pochta
