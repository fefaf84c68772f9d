// End to end over TLS: the real client program, with its real Qt links and
// windows, reaches real pochta-servers that serve TLS themselves, one per
// certificate, with certificates that openssl makes for the run
// (support/test_certificates.h); Mail.ini's tls item chooses the check.
// - A self-signed certificate named by its pin, and one that the test's
//   authority signed for the server's address, carry the sign-up, the
//   login, the chat both ways, the own profile and, when the server goes,
//   the lost link. Those servers take TLS only (--require-tls), so that
//   everything the client got done proves that both of its links were
//   encrypted.
// - Every other certificate, a wrong pin and a server that speaks no TLS end
//   the attempt with a message that says what failed.
// - A client without tls in Mail.ini, before a server that takes TLS only,
//   shows the server's message that says what to write there.
// - On the network, through the loopback relay (support/loopback_relay.h)
//   that records every byte it passes, a session over TLS shows nothing of
//   the nick, the password or the chat line; the same session in plain text
//   shows all three, so the recording does see them.
//
// The test's authority is trusted through Qt's default TLS configuration,
// which is where the system's authorities come from: Qt's OpenSSL backend
// reads them from the system's certificate folders and does not look at
// SSL_CERT_FILE or SSL_CERT_DIR.
#include <gtest/gtest.h>

#include <QSslConfiguration>
#include <QTest>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "protocol/cp1251.h"
#include "server/wire/messages.h"
#include "support/loopback_relay.h"
#include "support/real_program.h"
#include "support/recording_services.h"
#include "support/server_args.h"
#include "support/server_process.h"
#include "support/short_forms.h"
#include "support/tcp_client.h"
#include "support/temp_dir.h"
#include "support/test_addresses.h"
#include "support/test_certificates.h"
#include "support/waits.h"
#include "support/window_actions.h"
#include "ui/chat/frm_mail.h"
#include "ui/login/frm_main.h"
#include "ui/profile/frm_inf_user.h"
#include "ui/profile/frm_license.h"
#include "ui/program.h"
#include "ui/twips.h"

namespace pochta {
namespace {

using server::testing::ServerProcess;
using server::testing::TcpClient;
using server::testing::Transport;
using testing::CertificateFiles;
using testing::q;
using testing::retry;

const QString kLoginFailure = q(u"Произошла непредвиденная ошибка, возможно сервер недоступен");
const QString kLinkLost = q(u"Потеряно соединение с сервером");
const QString kNotVerified = q(u"Не удалось проверить сертификат сервера: ");
const QString kNotPinned = q(u"Сертификат сервера не совпадает с указанным в Mail.ini");
const QString kNoTls = q(u"Сервер не поддерживает шифрованное соединение: ");

// One user's program: real links, recorded message boxes and end.
struct Client : testing::RealProgram {
    frm_Main& login() { return *program.loaded<frm_Main>(); }
    frmMail& chat() { return *program.loaded<frmMail>(); }

    // Shows the login window and presses "Войти в систему" as `nick` until
    // the chat window opens or `done` holds; the login link connects (and
    // shakes hands) in the background, and a press before that only says so.
    template <class Done>
    bool logIn(const QString& nick, const QString& password, Done&& done) {
        program.show<frm_Main>();
        login().txtNicName->setText(nick);
        login().txtPassword->setText(password);
        return retry(
            [&] {
                if (program.loaded<frm_Main>() != nullptr)
                    login().cmdGo->click();
            },
            [&] { return program.loaded<frmMail>() != nullptr || done(); });
    }
    bool logIn(const QString& nick, const QString& password) {
        return logIn(nick, password, [] { return false; });
    }
    // True once a message box has shown `text`.
    bool showed(const QString& text) const {
        return std::any_of(boxes.shown.begin(), boxes.shown.end(),
                           [&](const testing::ShownBox& box) { return box.text == text; });
    }
    // The last message box's text, for a failure's report.
    std::string lastBox() const {
        return boxes.shown.empty() ? "(no message box)" : boxes.shown.back().text.toStdString();
    }
};

// The text boxes of the profile window.
QStringList boxes(const frmInfUser& info) {
    QStringList texts;
    for (const QLineEdit* box : info.txtInf)
        texts << box->text();
    return texts;
}

class TlsEndToEnd : public ::testing::Test {
  protected:
    // The certificates, made once: openssl takes a moment for each.
    static void SetUpTestSuite() {
        testing::EnsureApplication application;
        folder_ = new server::testing::TempDir;
        testing::TestCertificates made(folder_->file("certificates"));
        selfSigned_ = new CertificateFiles(
            made.selfSigned("self-signed", std::string("IP:") + addresses::kTlsSelfSigned));
        trusted_ = new CertificateFiles(
            made.issue("trusted", std::string("IP:") + addresses::kTlsTrusted));
        expired_ =
            new CertificateFiles(made.issue("expired", std::string("IP:") + addresses::kTlsExpired,
                                            testing::TestCertificates::Validity::Expired));
        otherName_ = new CertificateFiles(made.issue("other-name", "DNS:chat.example"));
        // Trusted from here on by every link that this process makes.
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.addCaCertificates(QString::fromStdString(made.authority()));
        QSslConfiguration::setDefaultConfiguration(config);
    }
    static void TearDownTestSuite() {
        delete selfSigned_;
        delete trusted_;
        delete expired_;
        delete otherName_;
        delete folder_;
    }

    // Starts a server on `address` with a fresh database: serving TLS with
    // `certificate` and `extra` options, or plain only without one.
    void start(const std::string& address, const CertificateFiles* certificate,
               std::vector<std::string> extra = {}) {
        server_.reset();
        serverDir_ = std::make_unique<server::testing::TempDir>();
        if (certificate != nullptr) {
            extra.insert(extra.begin(),
                         {"--tls-cert", certificate->certificate, "--tls-key", certificate->key});
        }
        server_ = std::make_unique<ServerProcess>(
            server::testing::serverArgs(address, *serverDir_, extra));
    }

    testing::EnsureApplication application_;
    std::unique_ptr<server::testing::TempDir> serverDir_;
    std::unique_ptr<ServerProcess> server_;

    static inline server::testing::TempDir* folder_ = nullptr;
    static inline CertificateFiles* selfSigned_ = nullptr;
    static inline CertificateFiles* trusted_ = nullptr;
    static inline CertificateFiles* expired_ = nullptr;
    static inline CertificateFiles* otherName_ = nullptr;
};

TEST_F(TlsEndToEnd, APinnedOrTrustedCertificateCarriesSignUpLoginChatProfileAndTheLostLink) {
    struct Case {
        const char* address;
        const CertificateFiles* certificate;
        std::string mailIni;
    } const cases[] = {
        {addresses::kTlsSelfSigned, selfSigned_,
         std::string(addresses::kTlsSelfSigned) + "\r\ntls=sha256:" + selfSigned_->fingerprint +
             "\r\n"},
        {addresses::kTlsTrusted, trusted_, std::string(addresses::kTlsTrusted) + ", TLS\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mailIni);
        start(c.address, c.certificate, {"--require-tls"});
        // Boris is in the chat, over TLS too.
        ASSERT_TRUE(server::testing::signUp(c.address, "boris", " 0~ 0~ 255~", {}, Transport::Tls));
        server::testing::ChatLink boris =
            server::testing::openChat(c.address, "boris", {}, Transport::Tls);
        ASSERT_EQ(boris.loginReply, "LOGTrue~0~0~255~");

        testing::ScopedWorkingDirectory workDir;
        workDir.write("Mail.ini", c.mailIni);
        Client anna;
        Program& program = anna.program;

        // Anna signs up through the login window, with a profile and the
        // colour (200, 0, 64); a "REG" before the link is up only says so.
        program.show<frm_Main>();
        frm_Main& login = anna.login();
        login.cmdReg->click();
        login.txtNicName->setText("anna");
        login.txtPassword->setText("pw");
        login.txtName->setText(q(u"Анна"));
        login.txtAge->setText("30");
        login.txtEMail->setText("anna@example.org");
        login.Command1->click();
        testing::pickColour(program, 200, 0, 64);
        ASSERT_TRUE(retry([&] { login.cmdReg->click(); },
                          [&] { return !twips::atTwips(login.cmdReg->y(), 4000); }));
        ASSERT_TRUE(QTest::qWaitFor([&] { return anna.showed(q(server::msg::kSignedUp)); },
                                    testing::kWaitBoundMs));
        program.unload<frmLicense>();

        ASSERT_TRUE(anna.logIn("anna", "pw")) << anna.lastBox();
        EXPECT_EQ(program.state().ownColour(), (Rgb{200, 0, 64}));

        // A line each way: anna's reaches boris's room, boris's her
        // transcript.
        frmMail& chat = anna.chat();
        const std::string annasLine = "anna over tls";
        chat.txtSendChat->setText(QString::fromStdString(annasLine));
        ASSERT_TRUE(retry([&] { chat.cmdSendChat->click(); },
                          [&] { return chat.txtSendChat->text().isEmpty(); }));
        std::string borisRoom;
        ASSERT_TRUE(retry(
            [&] {
                boris.link.send("SCH~");
                borisRoom += boris.link.receiveUntil("~", std::chrono::milliseconds(200));
            },
            [&] { return borisRoom.find("anna: " + annasLine) != std::string::npos; }));
        ASSERT_TRUE(boris.link.send("RCHboris~boris over tls~"));
        ASSERT_TRUE(retry([&] { chat.Timer2_Timer(); },
                          [&] { return chat.rtxtChat->Text().contains("boris: boris over tls"); }));

        // The own profile, read back with "IUS": what the sign-up sent.
        chat.cmdEditInf->click();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const frmInfUser* info = program.loaded<frmInfUser>();
                return info != nullptr && info->isVisible();
            },
            testing::kWaitBoundMs));
        EXPECT_EQ(boxes(*program.loaded<frmInfUser>()),
                  QStringList({"anna", q(u"Анна"), "30", "anna@example.org", "", ""}));
        program.unload<frmInfUser>();
        for (const testing::ShownBox& box : anna.boxes.shown) {
            EXPECT_TRUE(box.text == kLoginFailure || box.text == q(server::msg::kSignedUp))
                << "only presses before the link was up, and the sign-up's answer: "
                << box.text.toStdString();
        }

        // The server goes: the next poll finds the link lost.
        server_.reset();
        ASSERT_TRUE(retry(
            [&] {
                if (!program.ended())
                    anna.chat().Timer2_Timer();
            },
            [&] { return anna.end.endNows == 1; }));
        EXPECT_EQ(anna.boxes.shown.back().text, kLinkLost);
    }
}

TEST_F(TlsEndToEnd, EveryOtherCertificateAndAServerWithoutTlsAreRefusedSayingWhatFailed) {
    const std::string inHandshake = "(the peer closed during the TLS handshake)";
    struct Case {
        const char* name;
        const char* address;
        const CertificateFiles* certificate;  // null: a server that speaks no TLS
        std::string items;
        QString message;     // whole, or its start when the reason is the server's choice
        std::string closed;  // why the server's log says the login link closed
    } const cases[] = {
        {"self-signed, not pinned", addresses::kTlsSelfSigned, selfSigned_, "tls",
         kNotVerified + "The certificate is self-signed, and untrusted", inHandshake},
        {"expired", addresses::kTlsExpired, expired_, "tls",
         kNotVerified + "The certificate has expired", inHandshake},
        {"another name", addresses::kTlsOtherName, otherName_, "tls",
         kNotVerified + "The host name did not match any of the valid hosts for this certificate",
         inHandshake},
        {"self-signed, another pin", addresses::kTlsSelfSigned, selfSigned_,
         "tls=sha256:" + trusted_->fingerprint, kNotPinned, inHandshake},
        {"trusted, another pin", addresses::kTlsTrusted, trusted_,
         "tls=sha256:" + selfSigned_->fingerprint, kNotPinned, inHandshake},
        // Whether the server closes or answers in plain text is its own
        // business; the reason follows.
        {"no tls", addresses::kTlsPlain, nullptr, "tls", kNoTls, "(bytes that start no request)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.address, c.certificate);
        ASSERT_TRUE(server::testing::signUp(c.address, "anna", " 200~ 0~ 64~"));
        testing::ScopedWorkingDirectory workDir;
        workDir.write("Mail.ini", std::string(c.address) + ", " + c.items + "\r\n");
        Client anna;
        // Presses before the attempt has failed get the general message.
        ASSERT_TRUE(anna.logIn("anna", "pw", [&] {
            return !anna.boxes.shown.empty() && anna.boxes.shown.back().text != kLoginFailure;
        }));
        const testing::ShownBox box = anna.boxes.shown.back();
        if (c.message == kNoTls) {
            EXPECT_TRUE(box.text.startsWith(kNoTls) && box.text.size() > kNoTls.size())
                << box.text.toStdString();
        } else {
            EXPECT_EQ(box.text, c.message);
        }
        EXPECT_EQ(box.title, q(u"ВНИМАНИЕ!"));
        EXPECT_EQ(box.icon, MsgIcon::Critical);
        EXPECT_EQ(anna.program.loaded<frmMail>(), nullptr);
        // No request got through: the link ended before one.
        EXPECT_TRUE(server_->waitForLog(c.closed)) << server_->log();
        // The attempt stays failed: the next press says the same.
        anna.login().cmdGo->click();
        EXPECT_EQ(anna.boxes.shown.back().text, box.text);
    }
}

TEST_F(TlsEndToEnd, APlainClientBeforeAServerThatTakesOnlyTlsIsToldWhatToWriteInMailIni) {
    start(addresses::kTlsTrusted, trusted_, {"--require-tls"});
    testing::ScopedWorkingDirectory workDir;
    workDir.write("Mail.ini", std::string(addresses::kTlsTrusted) + "\r\n");
    Client anna;
    const QString told = q(server::msg::kTlsRequired);
    ASSERT_TRUE(anna.logIn("anna", "pw", [&] { return anna.showed(told); }));
    const testing::ShownBox box = anna.boxes.shown.back();
    EXPECT_EQ(box.title, q(u"Внимание!"));
    EXPECT_EQ(box.icon, MsgIcon::Information);
    EXPECT_EQ(anna.program.loaded<frmMail>(), nullptr);
    EXPECT_TRUE(server_->waitForLog("plain login refused (TLS required)"));
}

// The same session, a login and a chat line, over TLS and in plain text
// through a relay that records what passes: over TLS neither the nick, nor
// the password, nor the line shows, in the wire's cp1251 or in UTF-8.
TEST_F(TlsEndToEnd, OnTheNetworkTlsHidesTheNickThePasswordAndTheChatLine) {
    const std::u16string nick = u"Шифровальщик_Зоя";
    const std::u16string password = u"тайна-Пароля-9317";
    const std::u16string line = u"строка за семью печатями 4711";
    const std::string serverAddress = addresses::kTlsSelfSigned;
    start(serverAddress, selfSigned_);
    {
        TcpClient signUp(serverAddress);
        signUp.send("REG" + encodeCp1251(nick) + "~" + encodeCp1251(password) + "~~~~~~ 1~ 2~ 3~");
        const std::string ok = "MSG" + encodeCp1251(server::msg::kSignedUp);
        ASSERT_EQ(signUp.receive(ok.size()), ok);
    }

    testing::RelayOptions recording;
    recording.listen = addresses::kTlsRecordingRelay;
    recording.server = serverAddress;
    recording.record = true;
    struct Case {
        const char* name;
        std::string items;  // after the relay's address in Mail.ini
        bool hidden;
    } const cases[] = {
        {"tls", ", tls=sha256:" + selfSigned_->fingerprint, true},
        {"plain", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::LoopbackRelay relay(recording);
        testing::ScopedWorkingDirectory workDir;
        workDir.write("Mail.ini", recording.listen + c.items + "\r\n");
        {
            Client client;
            ASSERT_TRUE(client.logIn(q(nick), q(password))) << client.lastBox();
            frmMail& chat = client.chat();
            chat.txtSendChat->setText(q(line));
            ASSERT_TRUE(retry([&] { chat.cmdSendChat->click(); },
                              [&] { return chat.txtSendChat->text().isEmpty(); }));
            // Back in the transcript: it went to the server and came back.
            ASSERT_TRUE(retry([&] { chat.Timer2_Timer(); },
                              [&] { return chat.rtxtChat->Text().contains(q(line)); }));
        }
        const std::string wire = relay.recorded();
        for (const std::u16string& secret : {nick, password, line}) {
            const std::string cp1251 = encodeCp1251(secret);
            const std::string utf8 = q(secret).toStdString();
            if (c.hidden) {
                EXPECT_EQ(wire.find(cp1251), std::string::npos) << utf8;
                EXPECT_EQ(wire.find(utf8), std::string::npos) << utf8;
            } else {
                EXPECT_NE(wire.find(cp1251), std::string::npos) << utf8;
            }
        }
    }
}

}  // namespace
}  // namespace pochta
