// End to end: a real pochta-server on its own loopback address, the real
// link over TCP and the real windows. A user made on the server logs in
// through the login window, the chat window opens, and a line sent by
// another connection shows in its author's colour; the user's own line
// comes back in the user's colour.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdlib>

#include "link/qt/qt_link.h"
#include "state/colour.h"
#include "support/recording_services.h"
#include "ui/chat/frm_mail.h"
#include "ui/login/frm_main.h"
#include "ui/program.h"

namespace pochta {
namespace {

constexpr const char* kAddress = "127.0.0.41";
constexpr int kBound = 15000;  // ms, for every wait

// The server in its own folder with a fresh database; stopped at the end.
class ServerProcess {
  public:
    ServerProcess() {
        const char* binary = std::getenv("POCHTA_SERVER");
        if (binary == nullptr)
            throw std::runtime_error("POCHTA_SERVER is not set");
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.setWorkingDirectory(dir_.path());
        process_.start(QString::fromLocal8Bit(binary),
                       {"--listen", kAddress, "--db", dir_.filePath("pochta.db")});
    }
    ~ServerProcess() {
        process_.terminate();
        if (!process_.waitForFinished(kBound))
            process_.kill();
        process_.waitForFinished(kBound);
    }
    bool waitUntilListening() {
        QTRY_LOOP_IMPL(log_.contains("listening on") || process_.state() == QProcess::NotRunning,
                       kBound, 20);
        return log_.contains("listening on");
    }
    QByteArray log() {
        log_ += process_.readAll();
        return log_;
    }

  private:
    // Read as it comes, so waitUntilListening sees it.
    void readLog() { log_ += process_.readAll(); }

    QTemporaryDir dir_;
    QProcess process_;
    QByteArray log_;
    QMetaObject::Connection reader_ =
        QObject::connect(&process_, &QProcess::readyRead, [this] { readLog(); });
};

// A plain connection speaking the protocol, one request and one reply at a
// time, code page 1251 on the wire.
class RawClient {
  public:
    bool connect() {
        socket_.connectToHost(kAddress, 12345);
        return socket_.waitForConnected(kBound);
    }
    // Sends a request; returns the reply, or empty when none comes.
    QByteArray request(const QByteArray& cp1251) {
        socket_.write(cp1251);
        socket_.flush();
        if (!socket_.waitForReadyRead(kBound))
            return {};
        return socket_.readAll();
    }
    void send(const QByteArray& cp1251) {
        socket_.write(cp1251);
        socket_.waitForBytesWritten(kBound);
    }

  private:
    QTcpSocket socket_;
};

TEST(EndToEnd, UserLogsInAndSeesLinesInTheirAuthorsColours) {
    testing::EnsureApplication application;
    ServerProcess server;
    ASSERT_TRUE(server.waitUntilListening()) << server.log().toStdString();

    // Two accounts: anna (200, 0, 64) and boris (0, 0, 255).
    {
        RawClient signup;
        ASSERT_TRUE(signup.connect());
        EXPECT_TRUE(signup.request("REGanna~secret~Anna~25~~~~ 200~ 0~ 64~").startsWith("MSG"));
    }
    {
        RawClient signup;
        ASSERT_TRUE(signup.connect());
        EXPECT_TRUE(signup.request("REGboris~pw~Boris~31~~~~ 0~ 0~ 255~").startsWith("MSG"));
    }

    // The real program: real links, recorded boxes, in a folder with Mail.ini.
    testing::ScopedWorkingDirectory workDir;
    workDir.write("Mail.ini", std::string(kAddress) + "\r\n");
    testing::RecordingMessageBoxes boxes;
    QtLinkFactory links;
    testing::FixedTimeOfDay time;
    testing::RecordingProgramEnd end;
    Program program(boxes, links, time, end);

    program.show<frm_Main>();
    frm_Main& login = *program.loaded<frm_Main>();
    login.txtNicName->insert("anna");
    login.txtPassword->insert("secret");
    // The login link connects in the background; a login before that is
    // refused with a message, so try until the chat window opens.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            if (program.loaded<frmMail>() != nullptr)
                return true;
            if (program.loaded<frm_Main>() != nullptr)
                login.cmdGo->click();
            return program.loaded<frmMail>() != nullptr;
        }(),
        kBound);
    frmMail& chat = *program.loaded<frmMail>();
    EXPECT_EQ(program.loaded<frm_Main>(), nullptr);
    EXPECT_EQ(program.state().ColorB[0], 64);
    EXPECT_EQ(program.state().ColorR[0].toInt16(), 200);

    // Boris writes from other connections: a login link, then a chat link
    // whose first request is "LUS", as the client does.
    RawClient boris;
    ASSERT_TRUE(boris.connect());
    ASSERT_TRUE(boris.request("LOGboris~pw~").startsWith("LOGTrue~"));
    RawClient borisChat;
    ASSERT_TRUE(borisChat.connect());
    borisChat.send("LUSboris~");
    borisChat.send("RCHboris~hello from boris~");

    // Anna writes too, once her chat link is connected (a send before that
    // keeps the line in the box).
    chat.txtSendChat->setText("hi boris");
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            if (!chat.txtSendChat->text().isEmpty())
                chat.cmdSendChat->click();
            return chat.txtSendChat->text().isEmpty();
        }(),
        kBound);

    // Poll faster than the 5 s timer until both lines are shown.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] { chat.Timer2_Timer(); });
    poll.start(100);
    QTRY_VERIFY_WITH_TIMEOUT(chat.rtxtChat->Text().contains("anna: hi boris"), kBound);
    poll.stop();

    const QString text = chat.rtxtChat->Text();
    const auto borisAt = static_cast<std::int32_t>(text.indexOf("boris: hello from boris"));
    const auto annaAt = static_cast<std::int32_t>(text.indexOf("anna: hi boris"));
    ASSERT_GE(borisAt, 0) << text.toStdString();
    EXPECT_EQ(chat.rtxtChat->colourAt(borisAt), colourValue(Rgb{0, 0, 255}));
    EXPECT_EQ(chat.rtxtChat->colourAt(borisAt + 22), colourValue(Rgb{0, 0, 255}));
    EXPECT_EQ(chat.rtxtChat->colourAt(annaAt), colourValue(Rgb{200, 0, 64}));
    EXPECT_EQ(text.count("\r\n"), 20);
    EXPECT_TRUE(boxes.shown.empty() ||
                boxes.shown.front().text.startsWith(QString::fromUtf8("Произошла")));
    EXPECT_EQ(end.endNows, 0);
}

}  // namespace
}  // namespace pochta
