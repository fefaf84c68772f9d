// End to end over TLS: the real client program, with its real Qt links and
// windows, reaches a real pochta-server through the TLS relay
// (support/tls_relay.h), with certificates that openssl makes for the run
// (support/test_certificates.h); Mail.ini's tls item chooses the check. A
// self-signed certificate named by its pin, and one that the test's
// authority signed for the relay's address, carry the login, the chat both
// ways and, when the relay goes, the lost link. Every other certificate, a
// wrong pin and a server that speaks no TLS end the attempt with a message
// that says what failed, and no byte of the client's reaches the server.
//
// The test's authority is trusted through Qt's default TLS configuration,
// which is where the system's authorities come from: Qt's OpenSSL backend
// reads them from the system's certificate folders and does not look at
// SSL_CERT_FILE or SSL_CERT_DIR.
#include <gtest/gtest.h>

#include <QSslConfiguration>
#include <QTest>
#include <memory>
#include <string>

#include "support/real_program.h"
#include "support/recording_services.h"
#include "support/server_args.h"
#include "support/server_process.h"
#include "support/short_forms.h"
#include "support/tcp_client.h"
#include "support/temp_dir.h"
#include "support/test_addresses.h"
#include "support/test_certificates.h"
#include "support/tls_relay.h"
#include "support/waits.h"
#include "ui/chat/frm_mail.h"
#include "ui/login/frm_main.h"
#include "ui/program.h"

namespace pochta {
namespace {

using testing::CertificateFiles;
using testing::q;
using testing::retry;

const std::string kServer = addresses::kTlsServer;
const QString kLoginFailure = q(u"Произошла непредвиденная ошибка, возможно сервер недоступен");
const QString kLinkLost = q(u"Потеряно соединение с сервером");
const QString kNotVerified = q(u"Не удалось проверить сертификат сервера: ");
const QString kNotPinned = q(u"Сертификат сервера не совпадает с указанным в Mail.ini");
const QString kNoTls = q(u"Сервер не поддерживает шифрованное соединение: ");

// One user's program: real links, recorded message boxes and end.
struct Client : testing::RealProgram {
    frm_Main& login() { return *program.loaded<frm_Main>(); }
    frmMail& chat() { return *program.loaded<frmMail>(); }

    // Shows the login window and presses "Войти в систему" as anna until the
    // chat window opens or `done` holds; the login link connects (and shakes
    // hands) in the background, and a press before that only says so.
    template <class Done>
    bool logIn(Done&& done) {
        program.show<frm_Main>();
        login().txtNicName->setText("anna");
        login().txtPassword->setText("pw");
        return retry(
            [&] {
                if (program.loaded<frm_Main>() != nullptr)
                    login().cmdGo->click();
            },
            [&] { return program.loaded<frmMail>() != nullptr || done(); });
    }
};

class TlsEndToEnd : public ::testing::Test {
  protected:
    // The certificates, made once: openssl takes a moment for each.
    static void SetUpTestSuite() {
        testing::EnsureApplication application;
        folder_ = new server::testing::TempDir;
        testing::TestCertificates made(folder_->file("certificates"));
        const std::string self(addresses::kTlsSelfSigned), wrongPin(addresses::kTlsWrongPin);
        selfSigned_ =
            new CertificateFiles(made.selfSigned("self-signed", "IP:" + self + ",IP:" + wrongPin));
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

    void SetUp() override { ASSERT_TRUE(server::testing::signUp(kServer, "anna", " 200~ 0~ 64~")); }

    testing::EnsureApplication application_;
    server::testing::TempDir serverDir_;
    server::testing::ServerProcess server_{server::testing::serverArgs(kServer, serverDir_)};

    static inline server::testing::TempDir* folder_ = nullptr;
    static inline CertificateFiles* selfSigned_ = nullptr;
    static inline CertificateFiles* trusted_ = nullptr;
    static inline CertificateFiles* expired_ = nullptr;
    static inline CertificateFiles* otherName_ = nullptr;
};

TEST_F(TlsEndToEnd, APinnedOrTrustedCertificateCarriesLoginChatAndTheLostLink) {
    struct Case {
        const char* relay;
        const CertificateFiles* certificate;
        std::string mailIni;
    } const cases[] = {
        {addresses::kTlsSelfSigned, selfSigned_,
         std::string(addresses::kTlsSelfSigned) + "\r\ntls=sha256:" + selfSigned_->fingerprint +
             "\r\n"},
        {addresses::kTlsTrusted, trusted_, std::string(addresses::kTlsTrusted) + ", TLS\r\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mailIni);
        auto relay = std::make_unique<testing::TlsRelay>(c.relay, kServer, *c.certificate);
        testing::ScopedWorkingDirectory workDir;
        workDir.write("Mail.ini", c.mailIni);
        Client anna;
        ASSERT_TRUE(anna.logIn([] { return false; }));
        EXPECT_EQ(anna.program.state().ownColour(), (Rgb{200, 0, 64}));

        // A line goes out on the chat link and comes back in the transcript.
        frmMail& chat = anna.chat();
        const QString line = QStringLiteral("over tls %1").arg(++n);
        chat.txtSendChat->setText(line);
        ASSERT_TRUE(retry([&] { chat.cmdSendChat->click(); },
                          [&] { return chat.txtSendChat->text().isEmpty(); }));
        ASSERT_TRUE(retry([&] { chat.Timer2_Timer(); },
                          [&] { return chat.rtxtChat->Text().contains("anna: " + line); }));
        EXPECT_EQ(relay->handshakes(), 2) << "the login link, then the chat link";
        for (const testing::ShownBox& box : anna.boxes.shown)
            EXPECT_EQ(box.text, kLoginFailure) << "only presses before the link was up";

        // The relay goes: the next poll finds the link lost, as over TCP.
        relay.reset();
        ASSERT_TRUE(retry(
            [&] {
                if (!anna.program.ended())
                    anna.chat().Timer2_Timer();
            },
            [&] { return anna.end.endNows == 1; }));
        EXPECT_EQ(anna.boxes.shown.back().text, kLinkLost);
    }
}

TEST_F(TlsEndToEnd, EveryOtherCertificateAndAServerWithoutTlsAreRefusedSayingWhatFailed) {
    struct Case {
        const char* name;
        const char* relay;  // null: the server itself, which speaks no TLS
        const CertificateFiles* certificate;
        std::string items;
        QString message;  // whole, or its start when the reason is the server's choice
    } const cases[] = {
        {"self-signed, not pinned", addresses::kTlsSelfSigned, selfSigned_, "tls",
         kNotVerified + "The certificate is self-signed, and untrusted"},
        {"expired", addresses::kTlsExpired, expired_, "tls",
         kNotVerified + "The certificate has expired"},
        {"another name", addresses::kTlsOtherName, otherName_, "tls",
         kNotVerified + "The host name did not match any of the valid hosts for this certificate"},
        {"self-signed, another pin", addresses::kTlsWrongPin, selfSigned_,
         "tls=sha256:" + trusted_->fingerprint, kNotPinned},
        {"trusted, another pin", addresses::kTlsTrusted, trusted_,
         "tls=sha256:" + selfSigned_->fingerprint, kNotPinned},
        // Whether the server closes or answers in plain text is its own
        // business; the reason follows.
        {"no tls", nullptr, nullptr, "tls", kNoTls},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<testing::TlsRelay> relay;
        if (c.relay != nullptr)
            relay = std::make_unique<testing::TlsRelay>(c.relay, kServer, *c.certificate);
        testing::ScopedWorkingDirectory workDir;
        workDir.write("Mail.ini", std::string(c.relay != nullptr ? c.relay : kServer) + ", " +
                                      c.items + "\r\n");
        Client anna;
        // Presses before the attempt has failed get the general message.
        ASSERT_TRUE(anna.logIn([&] {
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
        if (relay) {
            EXPECT_EQ(relay->bytesToServer(), 0);
        }
        // The attempt stays failed: the next press says the same.
        anna.login().cmdGo->click();
        EXPECT_EQ(anna.boxes.shown.back().text, box.text);
    }
}

}  // namespace
}  // namespace pochta
