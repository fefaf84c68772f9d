// The whole journey end to end: one pochta-server and two program objects,
// each with real Qt links and the real windows, in one process. Anna has an
// account; boris signs up through the login window with a colour from the
// picker; both log in, each sees the other in the active-user list, lines go
// both ways in their authors' colours, boris edits his profile and colour
// and anna reads them with "IUS" and in his next line. Then the server goes
// away and both clients report "Потеряно соединение с сервером" and end.
// A second test does the same for a server killed with SIGKILL.
#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "state/colour.h"
#include "support/real_program.h"
#include "support/recording_services.h"
#include "support/server_args.h"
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
using testing::retry;

const QString kLinkLost = QString::fromUtf8("Потеряно соединение с сервером");

// One user's program: real links, recorded message boxes and end.
struct Client : testing::RealProgram {
    frm_Main& login() { return *program.loaded<frm_Main>(); }
    frmMail& chat() { return *program.loaded<frmMail>(); }
    bool lists(const char* nick) {
        return !chat().lstAUsers->findItems(nick, Qt::MatchExactly).isEmpty();
    }
    std::int32_t colourOf(const QString& line) {
        const auto at = static_cast<std::int32_t>(chat().rtxtChat->Text().indexOf(line));
        return at < 0 ? -1 : chat().rtxtChat->colourAt(at);
    }
    bool reportedLostLink() const {
        return end.endNows == 1 && !boxes.shown.empty() && boxes.shown.back().text == kLinkLost;
    }
};

// Polls like the chat window's timers, only faster, while it lives.
class FastPoll {
  public:
    explicit FastPoll(std::vector<Client*> clients) {
        QObject::connect(&timer_, &QTimer::timeout, [clients] {
            for (Client* c : clients) {
                if (c->program.ended() || c->program.loaded<frmMail>() == nullptr)
                    continue;
                c->chat().Timer2_Timer();
                c->chat().Timer3_Timer();
            }
        });
        timer_.start(100);
    }

  private:
    QTimer timer_;
};

using testing::pickColour;

// Types the nick and password and logs in; true once the chat window is up.
bool logIn(Client& c, const char* nick, const char* password) {
    c.program.show<frm_Main>();
    c.login().txtNicName->setText(nick);
    c.login().txtPassword->setText(password);
    return retry(
        [&] {
            if (c.program.loaded<frm_Main>() != nullptr)
                c.login().cmdGo->click();
        },
        [&] { return c.program.loaded<frmMail>() != nullptr; });
}

class Journey : public ::testing::Test {
  protected:
    void start(const char* address) {
        address_ = address;
        server_ = std::make_unique<server::testing::ServerProcess>(
            server::testing::serverArgs(address, serverDir_));
        workDir_.write("Mail.ini", address_ + "\r\n");
    }

    testing::EnsureApplication application_;
    server::testing::TempDir serverDir_;
    testing::ScopedWorkingDirectory workDir_;
    std::string address_;
    std::unique_ptr<server::testing::ServerProcess> server_;
};

TEST_F(Journey, SignUpLogInChatBothWaysEditAProfileAndLoseTheServer) {
    start(addresses::kJourney);
    ASSERT_TRUE(server::testing::signUp(address_, "anna", " 200~ 0~ 64~"));
    Client anna, boris;

    // Boris signs up through the login window, in blue.
    boris.program.show<frm_Main>();
    frm_Main& form = boris.login();
    QTest::mouseClick(form.cmdReg, Qt::LeftButton);
    form.txtNicName->setText("boris");
    form.txtPassword->setText("pw-boris");
    form.txtName->setText(q(u"Борис"));
    form.txtAge->setText("31");
    QTest::mouseClick(form.Command1, Qt::LeftButton);
    pickColour(boris.program, 0, 0, 255);
    ASSERT_TRUE(retry([&] { QTest::mouseClick(form.cmdReg, Qt::LeftButton); },
                      [&] { return !twips::atTwips(form.cmdReg->y(), 4000); }));
    ASSERT_TRUE(retry([] {},
                      [&] {
                          return !boris.boxes.shown.empty() &&
                                 boris.boxes.shown.back().icon == MsgIcon::Information;
                      }));
    EXPECT_TRUE(boris.boxes.shown.back().text.startsWith(q(u"Регистрация прошла успешно")))
        << boris.boxes.shown.back().text.toStdString();
    boris.program.unload<frmLicense>();

    // Both log in and see each other.
    ASSERT_TRUE(logIn(anna, "anna", "pw"));
    ASSERT_TRUE(logIn(boris, "boris", "pw-boris"));
    EXPECT_EQ(anna.program.state().ownColour(), (Rgb{200, 0, 64}));
    EXPECT_EQ(boris.program.state().ownColour(), (Rgb{0, 0, 255}));
    FastPoll poll({&anna, &boris});
    ASSERT_TRUE(retry([] {},
                      [&] {
                          return anna.lists("anna") && anna.lists("boris") && boris.lists("anna") &&
                                 boris.lists("boris");
                      }));

    // Lines both ways, each in its author's colour in both windows. A line
    // sent before the chat link is up stays in the box, so send until it goes.
    const auto say = [](Client& c, const char* line) {
        c.chat().txtSendChat->setText(line);
        return retry([&] { c.chat().cmdSendChat->click(); },
                     [&] { return c.chat().txtSendChat->text().isEmpty(); });
    };
    ASSERT_TRUE(say(anna, "hello boris"));
    ASSERT_TRUE(say(boris, "hi anna"));
    const QString annasLine = "anna: hello boris", borisLine = "boris: hi anna";
    ASSERT_TRUE(retry([] {},
                      [&] {
                          return anna.colourOf(borisLine) >= 0 && boris.colourOf(annasLine) >= 0 &&
                                 anna.colourOf(annasLine) >= 0 && boris.colourOf(borisLine) >= 0;
                      }));
    for (Client* c : {&anna, &boris}) {
        EXPECT_EQ(c->colourOf(annasLine), colourValue(Rgb{200, 0, 64}));
        EXPECT_EQ(c->colourOf(borisLine), colourValue(Rgb{0, 0, 255}));
    }

    // Boris edits his profile and colour.
    QTest::mouseClick(boris.chat().cmdEditInf, Qt::LeftButton);
    ASSERT_TRUE(retry([] {},
                      [&] {
                          const frmInfUser* info = boris.program.loaded<frmInfUser>();
                          return info != nullptr && info->isVisible();
                      }));
    frmInfUser& mine = *boris.program.loaded<frmInfUser>();
    EXPECT_TRUE(mine.isEditMode());
    EXPECT_EQ(mine.txtInf[1]->text(), q(u"Борис"));
    mine.txtInf[2]->setText("32");
    mine.txtInf[5]->setText(q(u"Тверь"));
    QTest::mouseClick(mine.cmdColor, Qt::LeftButton);
    pickColour(boris.program, 10, 20, 30);
    QTest::mouseClick(mine.cmdOk, Qt::LeftButton);
    EXPECT_EQ(boris.program.loaded<frmInfUser>(), nullptr);
    // The edit goes over Boris's chat link and Anna's request over hers: she
    // asks once the server has his edit (its log says so when committed),
    // as a user who is told of a change would.
    ASSERT_TRUE(retry(
        [] {}, [&] { return server_->log().find("profile changed boris") != std::string::npos; }))
        << server_->log();

    // Anna reads it with "IUS", and sees his next line in the new colour.
    anna.chat().lstAUsers->findItems("boris", Qt::MatchExactly).front()->setSelected(true);
    QTest::mouseClick(anna.chat().cmdInfNick, Qt::LeftButton);
    ASSERT_TRUE(retry([] {},
                      [&] {
                          const frmInfUser* info = anna.program.loaded<frmInfUser>();
                          return info != nullptr && info->isVisible();
                      }));
    const frmInfUser& his = *anna.program.loaded<frmInfUser>();
    EXPECT_FALSE(his.isEditMode());
    QStringList texts;
    for (const QLineEdit* box : his.txtInf)
        texts << box->text();
    EXPECT_EQ(texts, QStringList({"boris", q(u"Борис"), "32", "", "", q(u"Тверь")}));
    ASSERT_TRUE(say(boris, "now in colour"));
    ASSERT_TRUE(retry([] {}, [&] { return anna.colourOf("boris: now in colour") >= 0; }));
    EXPECT_EQ(anna.colourOf("boris: now in colour"), colourValue(Rgb{10, 20, 30}));
    EXPECT_EQ(anna.colourOf(borisLine), colourValue(Rgb{0, 0, 255}));  // as it was written

    // The server stops: both report the lost link and end.
    EXPECT_EQ(anna.end.endNows + boris.end.endNows, 0);
    const int status = server_->terminate();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << server_->log();
    EXPECT_TRUE(retry([] {}, [&] { return anna.reportedLostLink() && boris.reportedLostLink(); }))
        << anna.boxes.shown.size() << " " << boris.boxes.shown.size();
    for (Client* c : {&anna, &boris}) {
        EXPECT_EQ(c->boxes.shown.back(), (testing::ShownBox{kLinkLost, QString(), MsgIcon::None}));
        EXPECT_FALSE(c->program.anyVisible());
    }
}

TEST_F(Journey, AClientWhoseServerIsKilledReportsTheLostLinkAndEnds) {
    start(addresses::kJourneyKilledServer);
    ASSERT_TRUE(server::testing::signUp(address_, "anna"));
    Client anna;
    ASSERT_TRUE(logIn(anna, "anna", "pw"));
    FastPoll poll({&anna});
    ASSERT_TRUE(retry([] {}, [&] { return anna.lists("anna"); }));
    server_->kill9();
    EXPECT_TRUE(retry([] {}, [&] { return anna.reportedLostLink(); }));
    EXPECT_EQ(std::count(anna.boxes.shown.begin(), anna.boxes.shown.end(),
                         testing::ShownBox{kLinkLost, QString(), MsgIcon::None}),
              1);
    EXPECT_FALSE(anna.program.anyVisible());
    server_.reset();
}

}  // namespace
}  // namespace pochta
