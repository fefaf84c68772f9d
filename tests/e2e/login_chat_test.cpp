// End to end: a real pochta-server on its own loopback address, the real
// link over TCP and the real windows. A user made on the server logs in
// through the login window, the chat window opens, and a line sent by
// another connection shows in its author's colour; the user's own line
// comes back in the user's colour.
#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

#include "state/colour.h"
#include "support/real_program.h"
#include "support/recording_services.h"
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

constexpr const char* kAddress = addresses::kLoginChat;

TEST(EndToEnd, UserLogsInAndSeesLinesInTheirAuthorsColours) {
    testing::EnsureApplication application;
    server::testing::TempDir serverDir;
    server::testing::ServerProcess server(
        {"--listen", kAddress, "--db", serverDir.file("pochta.db")});

    // Two accounts, password "pw": anna (200, 0, 64) and boris (0, 0, 255).
    ASSERT_TRUE(server::testing::signUp(kAddress, "anna", " 200~ 0~ 64~"));
    ASSERT_TRUE(server::testing::signUp(kAddress, "boris", " 0~ 0~ 255~"));

    // The real program: real links, recorded boxes, in a folder with Mail.ini.
    testing::ScopedWorkingDirectory workDir;
    workDir.write("Mail.ini", std::string(kAddress) + "\r\n");
    testing::RealProgram real;
    Program& program = real.program;

    // The login link connects in the background; a login before that is
    // refused with a message, so it is tried until the chat window opens.
    ASSERT_NE(testing::logIn(program, "anna"), nullptr);
    frmMail& chat = *program.loaded<frmMail>();
    EXPECT_EQ(program.loaded<frm_Main>(), nullptr);
    EXPECT_EQ(program.state().ColorB[0], 64);
    EXPECT_EQ(program.state().ColorR[0].toInt16(), 200);

    // Boris writes from other connections: a login link, then a chat link
    // whose first request is "LUS", as the client does.
    server::testing::ChatLink boris = server::testing::openChat(kAddress, "boris");
    ASSERT_EQ(boris.loginReply, "LOGTrue~0~0~255~");
    ASSERT_TRUE(boris.link.send("RCHboris~hello from boris~"));

    // Anna writes too, once her chat link is connected (a send before that
    // keeps the line in the box).
    chat.txtSendChat->setText("hi boris");
    ASSERT_TRUE(retry([&] { chat.cmdSendChat->click(); },
                      [&] { return chat.txtSendChat->text().isEmpty(); }));

    // Poll faster than the 5 s timer until both lines are shown.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] { chat.Timer2_Timer(); });
    poll.start(100);
    QTRY_VERIFY_WITH_TIMEOUT(chat.rtxtChat->Text().contains("anna: hi boris") &&
                                 chat.rtxtChat->Text().contains("boris: hello from boris"),
                             testing::kWaitBoundMs);
    poll.stop();

    const QString text = chat.rtxtChat->Text();
    const auto borisAt = static_cast<std::int32_t>(text.indexOf("boris: hello from boris"));
    const auto annaAt = static_cast<std::int32_t>(text.indexOf("anna: hi boris"));
    ASSERT_GE(borisAt, 0) << text.toStdString();
    EXPECT_EQ(chat.rtxtChat->colourAt(borisAt), colourValue(Rgb{0, 0, 255}));
    EXPECT_EQ(chat.rtxtChat->colourAt(borisAt + 22), colourValue(Rgb{0, 0, 255}));
    EXPECT_EQ(chat.rtxtChat->colourAt(annaAt), colourValue(Rgb{200, 0, 64}));
    EXPECT_EQ(text.count("\r\n"), 20);
    EXPECT_TRUE(real.boxes.shown.empty() ||
                real.boxes.shown.front().text.startsWith(QString::fromUtf8("Произошла")));
    EXPECT_EQ(real.end.endNows, 0);
}

}  // namespace
}  // namespace pochta
