// End to end with several servers: a private PostgreSQL, two pochta-server
// instances on it (behind a balancer with --proxy-protocol) and haproxy
// running the example configuration docs/operating.md gives, least
// connections first, with send-proxy-v2, under the limit of open files it is
// sized for: once relaying plain TCP (haproxy.cfg), once ending TLS
// (haproxy-tls.cfg) with a certificate of the test's that Mail.ini pins. In
// the second the instances take TLS only (--require-tls), which they learn
// from haproxy's PROXY header: a plain sign-up through the same port is told
// what to write in Mail.ini. Two program objects with the real links and
// windows log in through haproxy, so a login link and its chat link reach
// different instances; each sees the other in the user list, lines go both
// ways in their authors' colours (anna's chosen when she signed up through
// her login window) and a profile edit is seen by the other. Then one
// instance is killed (SIGKILL): its user gets the lost-connection message,
// the other keeps chatting and sees the dead instance's user leave the list
// once its lease runs out; restarted, it takes a new login.
#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "protocol/cp1251.h"
#include "server/wire/messages.h"
#include "state/colour.h"
#include "support/haproxy_example.h"
#include "support/haproxy_fixture.h"
#include "support/occurrences.h"
#include "support/postgres_fixture.h"
#include "support/real_program.h"
#include "support/recording_services.h"
#include "support/server_args.h"
#include "support/server_process.h"
#include "support/tcp_client.h"
#include "support/temp_dir.h"
#include "support/test_addresses.h"
#include "support/test_certificates.h"
#include "support/waits.h"
#include "support/window_actions.h"
#include "ui/chat/frm_mail.h"
#include "ui/login/frm_main.h"
#include "ui/profile/frm_inf_user.h"
#include "ui/program.h"
#include "ui/twips.h"

namespace pochta {
namespace {

using server::testing::ServerProcess;
using server::testing::Transport;
using testing::retry;

constexpr const char* kInstances[] = {addresses::kSeveralInstance1, addresses::kSeveralInstance2};
constexpr const char* kBalancer = addresses::kSeveralBalancer;
constexpr const char* kPostgres = addresses::kSeveralPostgres;
// A dead instance's sessions leave within its lease (10 s) and a renewal
// (3 s); the client then sees it at its next poll.
constexpr int kLeaseBoundMs = 25000;

// How the clients reach the balancer: the example haproxy runs, and whether
// it ends TLS.
struct Front {
    const char* name;
    const char* example;
    Transport transport;
};
void PrintTo(const Front& front, std::ostream* out) {
    *out << front.name;
}

// haproxy's configuration and the clients' Mail.ini for one front.
struct Balancer {
    std::string config;
    std::string mailIni;
};

// The example on the test's addresses, with health checks that take a killed
// instance out after one failed check 300 ms apart (three 2 s apart in the
// example). When it ends TLS, the certificate is a self-signed one made in
// `folder` for the balancer's address, which Mail.ini pins.
Balancer balancer(const Front& front, const server::testing::TempDir& folder) {
    using server::testing::ConfigEdit;
    std::vector<ConfigEdit> edits = server::testing::runHereEdits();
    edits.push_back({"192\\.0\\.2\\.10:", std::string(kBalancer) + ":"});
    edits.push_back({"192\\.0\\.2\\.11:", std::string(kInstances[0]) + ":"});
    edits.push_back({"192\\.0\\.2\\.12:", std::string(kInstances[1]) + ":"});
    edits.push_back({"check inter [^\\n]*", "check inter 300ms fall 1 rise 1"});
    std::string mailIni = std::string(kBalancer) + "\r\n";
    if (front.transport == Transport::Tls) {
        testing::TestCertificates made(folder.file("certificates"));
        const testing::CertificateFiles certificate =
            made.selfSigned("balancer", std::string("IP:") + kBalancer);
        edits.push_back(
            {"crt /etc/haproxy/pochta\\.pem", "crt " + made.joined(certificate, "balancer")});
        edits.push_back(server::testing::ownTlsSocket());
        mailIni = std::string(kBalancer) + ", tls=sha256:" + certificate.fingerprint + "\r\n";
    }
    return {server::testing::editedExample(front.example, edits), mailIni};
}

// Instance i behind the balancer; behind one that ends TLS, taking TLS only.
std::unique_ptr<ServerProcess> instance(int i, const std::string& db, const Front& front) {
    std::vector<std::string> options{"--proxy-protocol"};
    if (front.transport == Transport::Tls)
        options.emplace_back("--require-tls");
    return std::make_unique<ServerProcess>(server::testing::serverArgs(kInstances[i], db, options));
}

// Signs `nick` up through the login window with the colour (200, 0, 64),
// pressing "sign up" until the balancer's instance has answered.
bool signUp(Program& program, const char* nick) {
    program.show<frm_Main>();
    frm_Main& login = *program.loaded<frm_Main>();
    QTest::mouseClick(login.cmdReg, Qt::LeftButton);
    login.txtNicName->setText(nick);
    login.txtPassword->setText("pw");
    login.txtAge->setText("30");
    QTest::mouseClick(login.Command1, Qt::LeftButton);
    testing::pickColour(program, 200, 0, 64);
    // The sign-up layout folds away once "REG" went out; before the login
    // link is up, a press is answered with a message and changes nothing.
    return retry([&] { QTest::mouseClick(login.cmdReg, Qt::LeftButton); },
                 [&] { return !twips::atTwips(login.cmdReg->y(), 4000); });
}

// A login before the login link is connected gets a message too; this is
// the one for a chat link the server closed.
bool toldLinkLost(const testing::RealProgram& real) {
    for (const testing::ShownBox& box : real.boxes.shown) {
        if (box.text == QString::fromUtf8("Потеряно соединение с сервером"))
            return true;
    }
    return false;
}

bool lists(const frmMail& chat, const char* nick) {
    return !chat.lstAUsers->findItems(nick, Qt::MatchExactly).isEmpty();
}

// How often instance i logged the text.
std::size_t count(const std::vector<std::unique_ptr<ServerProcess>>& servers, int i,
                  const std::string& text) {
    return server::testing::occurrences(servers[i]->log(), text);
}

class SeveralServers : public ::testing::TestWithParam<Front> {};

TEST_P(SeveralServers, TwoClientsThroughABalancerShareOneRoomAndOutliveAnInstance) {
    testing::EnsureApplication application;
    server::testing::PostgresFixture postgres(kPostgres);
    const std::string db = postgres.uri();
    const Front& front = GetParam();
    std::vector<std::unique_ptr<ServerProcess>> servers;
    servers.push_back(instance(0, db, front));
    servers.push_back(instance(1, db, front));
    server::testing::TempDir folder;
    const Balancer setup = balancer(front, folder);
    server::testing::HaproxyFixture haproxy(setup.config);

    if (front.transport == Transport::Tls) {
        server::testing::TcpClient plain(kBalancer);
        ASSERT_TRUE(plain.send("REGcarl~pw~~~~~~ 1~ 1~ 1~"));
        const std::string told = "MSG" + encodeCp1251(server::msg::kTlsRequired);
        EXPECT_EQ(plain.receive(told.size()), told) << haproxy.log();
    }

    // A connection goes to the instance with the fewest open, in turn
    // among equals, so which one a link reaches depends on the links open
    // and on those made before (the login window's tries, the balancer's
    // own): the test finds out from the instances' logs. Boris logs in again until his chat is on
    // the other instance than anna's, and until some login and its chat reached different
    // instances.
    ASSERT_TRUE(server::testing::signUp(kBalancer, "boris", " 0~ 0~ 255~", {}, front.transport));
    testing::ScopedWorkingDirectory workDir;
    workDir.write("Mail.ini", setup.mailIni);
    // Anna signs up through her login window.
    testing::RealProgram anna;
    ASSERT_TRUE(signUp(anna.program, "anna"));
    const auto signedUp = [&] {
        for (const testing::ShownBox& box : anna.boxes.shown) {
            if (box.icon == MsgIcon::Information &&
                box.text.contains(QString::fromUtf8("Регистрация")))
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(signedUp(), testing::kWaitBoundMs);
    bool split = false;
    // Logs `nick` in; the instances its login and its chat reached.
    const auto landed = [&](testing::RealProgram& real, const char* nick, frmMail*& chat) {
        const std::string login = std::string("logged in ") + nick + " ";
        const std::string joined = std::string("chat session ") + nick + " ";
        const std::vector<std::size_t> logins{count(servers, 0, login), count(servers, 1, login)};
        const std::vector<std::size_t> chats{count(servers, 0, joined), count(servers, 1, joined)};
        chat = testing::logIn(real.program, nick);
        int loginAt = -1, chatAt = -1;
        retry([] {},
              [&] {
                  for (int i = 0; i < 2; ++i) {
                      if (count(servers, i, login) > logins[i])
                          loginAt = i;
                      if (count(servers, i, joined) > chats[i])
                          chatAt = i;
                  }
                  return loginAt >= 0 && chatAt >= 0;
              });
        split = split || (loginAt >= 0 && chatAt >= 0 && loginAt != chatAt);
        return chatAt;
    };
    frmMail* annaChat = nullptr;
    const int annaAt = landed(anna, "anna", annaChat);
    ASSERT_NE(annaChat, nullptr);
    ASSERT_GE(annaAt, 0);
    std::unique_ptr<testing::RealProgram> boris;
    frmMail* borisChat = nullptr;
    int borisAt = -1;
    for (int attempt = 0; attempt < 8 && (borisAt < 0 || borisAt == annaAt || !split); ++attempt) {
        boris.reset();
        borisChat = nullptr;
        if (attempt > 0) {
            // One more connection, which moves the turn among instances
            // with as many open, so that the next two may land the other
            // way: plain bytes that start no request, closed by the instance
            // they reached (through the balancer that ends TLS too, which
            // relays plain connections as they are).
            server::testing::TcpClient shift(kBalancer);
            ASSERT_TRUE(shift.send("???"));
            ASSERT_TRUE(shift.closedByServer()) << haproxy.log();
        }
        boris = std::make_unique<testing::RealProgram>();
        borisAt = landed(*boris, "boris", borisChat);
        ASSERT_NE(borisChat, nullptr);
    }
    ASSERT_NE(borisAt, annaAt) << "both chats on one instance: " << haproxy.log();
    EXPECT_TRUE(split) << "every login and its chat on one instance";

    // Poll faster than the windows' timers.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (frmMail* chat : {annaChat, borisChat}) {
            if (chat != nullptr) {
                chat->Timer2_Timer();
                chat->Timer3_Timer();
            }
        }
    });
    poll.start(200);

    QTRY_VERIFY_WITH_TIMEOUT(lists(*annaChat, "boris") && lists(*annaChat, "anna"),
                             testing::kWaitBoundMs);
    QTRY_VERIFY_WITH_TIMEOUT(lists(*borisChat, "anna") && lists(*borisChat, "boris"),
                             testing::kWaitBoundMs);

    annaChat->txtSendChat->setText("hi boris");
    annaChat->cmdSendChat->click();
    borisChat->txtSendChat->setText("hi anna");
    borisChat->cmdSendChat->click();
    for (frmMail* chat : {annaChat, borisChat}) {
        QTRY_VERIFY_WITH_TIMEOUT(chat->rtxtChat->Text().contains("anna: hi boris") &&
                                     chat->rtxtChat->Text().contains("boris: hi anna"),
                                 testing::kWaitBoundMs);
        const QString text = chat->rtxtChat->Text();
        EXPECT_EQ(chat->rtxtChat->colourAt(static_cast<std::int32_t>(text.indexOf("anna: hi"))),
                  colourValue(Rgb{200, 0, 64}));
        EXPECT_EQ(chat->rtxtChat->colourAt(static_cast<std::int32_t>(text.indexOf("boris: hi"))),
                  colourValue(Rgb{0, 0, 255}));
    }

    // Anna's profile edit, seen by boris (asked again until it is committed).
    QTest::mouseClick(annaChat->cmdEditInf, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(anna.program.loaded<frmInfUser>() != nullptr &&
                                 anna.program.loaded<frmInfUser>()->isVisible(),
                             testing::kWaitBoundMs);
    anna.program.loaded<frmInfUser>()->txtInf[2]->setText("31");
    QTest::mouseClick(anna.program.loaded<frmInfUser>()->cmdOk, Qt::LeftButton);
    QString age;
    EXPECT_TRUE(retry(
        [&] {
            if (frmInfUser* shown = boris->program.loaded<frmInfUser>()) {
                age = shown->txtInf[2]->text();
                QTest::mouseClick(shown->cmdOk, Qt::LeftButton);
                return;
            }
            borisChat->lstAUsers->findItems("anna", Qt::MatchExactly).front()->setSelected(true);
            QTest::mouseClick(borisChat->cmdInfNick, Qt::LeftButton);
        },
        [&] { return age == "31"; }, testing::kWaitBoundMs, 300))
        << age.toStdString();

    // Boris's instance dies.
    servers[borisAt]->kill9();
    QTRY_VERIFY_WITH_TIMEOUT(toldLinkLost(*boris), testing::kWaitBoundMs);
    borisChat = nullptr;
    annaChat->txtSendChat->setText("still here");
    annaChat->cmdSendChat->click();
    QTRY_VERIFY_WITH_TIMEOUT(annaChat->rtxtChat->Text().contains("anna: still here"),
                             testing::kWaitBoundMs);
    QTRY_VERIFY_WITH_TIMEOUT(!lists(*annaChat, "boris"), kLeaseBoundMs);
    EXPECT_TRUE(lists(*annaChat, "anna"));
    EXPECT_FALSE(toldLinkLost(anna));

    // Restarted, the room takes boris again.
    servers[borisAt].reset();
    servers[borisAt] = instance(borisAt, db, front);
    boris = std::make_unique<testing::RealProgram>();
    borisChat = testing::logIn(boris->program, "boris");
    ASSERT_NE(borisChat, nullptr) << haproxy.log();
    QTRY_VERIFY_WITH_TIMEOUT(lists(*annaChat, "boris") && lists(*borisChat, "anna"),
                             testing::kWaitBoundMs);
    poll.stop();
    EXPECT_EQ(anna.end.endNows, 0);
}

INSTANTIATE_TEST_SUITE_P(Fronts, SeveralServers,
                         ::testing::Values(Front{"Plain", "haproxy.cfg", Transport::Plain},
                                           Front{"Tls", "haproxy-tls.cfg", Transport::Tls}),
                         [](const auto& front) { return std::string(front.param.name); });

}  // namespace
}  // namespace pochta
