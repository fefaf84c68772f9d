// End to end, the live room: two real programs (real links, real windows)
// and a real pochta-server that pushes the room's changes. The server
// answers each link's polls at most once a minute here, so after each
// window's first poll whatever a window shows came pushed: a user who logs
// in shows in the other's list, and a line typed in one window shows in the
// other's transcript, in its author's colour, as soon as it is said, where
// the polls alone would bring it only a minute later.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QTest>
#include <string>

#include "state/colour.h"
#include "support/real_program.h"
#include "support/recording_services.h"
#include "support/server_args.h"
#include "support/server_process.h"
#include "support/tcp_client.h"
#include "support/temp_dir.h"
#include "support/test_addresses.h"
#include "support/waits.h"
#include "support/window_actions.h"
#include "ui/chat/frm_mail.h"
#include "ui/login/frm_main.h"
#include "ui/program.h"

namespace pochta {
namespace {

using testing::retry;

constexpr const char* kAddress = addresses::kLiveRoom;

bool lists(const frmMail& chat, const QString& nick) {
    return !chat.lstAUsers->findItems(nick, Qt::MatchExactly).isEmpty();
}

TEST(LiveRoom, AJoinAndALineShowInTheOtherWindowWithoutAPoll) {
    testing::EnsureApplication application;
    server::testing::TempDir serverDir;
    server::testing::ServerProcess server(
        server::testing::serverArgs(kAddress, serverDir, {"--poll-interval-ms", "60000"}));
    ASSERT_TRUE(server::testing::signUp(kAddress, "anna", " 200~ 0~ 64~"));
    ASSERT_TRUE(server::testing::signUp(kAddress, "boris", " 0~ 0~ 255~"));
    testing::ScopedWorkingDirectory workDir;
    workDir.write("Mail.ini", std::string(kAddress) + "\r\n");

    testing::RealProgram annasProgram;
    frmMail* anna = testing::logIn(annasProgram.program, "anna");
    ASSERT_NE(anna, nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(lists(*anna, "anna"), testing::kWaitBoundMs);  // her first poll
    ASSERT_TRUE(server.waitForLog("chat session anna"));

    testing::RealProgram borisProgram;
    frmMail* boris = testing::logIn(borisProgram.program, "boris");
    ASSERT_NE(boris, nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(lists(*anna, "boris"), testing::kWaitBoundMs);

    anna->txtSendChat->setText("hello boris");
    ASSERT_TRUE(retry([&] { anna->cmdSendChat->click(); },
                      [&] { return anna->txtSendChat->text().isEmpty(); }));
    QTRY_VERIFY_WITH_TIMEOUT(boris->rtxtChat->Text().contains("anna: hello boris"),
                             testing::kWaitBoundMs);
    const auto at = static_cast<std::int32_t>(boris->rtxtChat->Text().indexOf("anna: hello"));
    EXPECT_EQ(boris->rtxtChat->colourAt(at), colourValue(Rgb{200, 0, 64}));
    // Her own window shows it the same way.
    QTRY_VERIFY_WITH_TIMEOUT(anna->rtxtChat->Text().contains("anna: hello boris"),
                             testing::kWaitBoundMs);
    // No box but the one a press before the login link connected shows.
    for (const testing::RealProgram* real : {&annasProgram, &borisProgram}) {
        for (const auto& box : real->boxes.shown)
            EXPECT_TRUE(box.text.startsWith(QString::fromUtf8("Произошла")))
                << box.text.toStdString();
        EXPECT_EQ(real->end.endNows, 0);
    }
}

}  // namespace
}  // namespace pochta
