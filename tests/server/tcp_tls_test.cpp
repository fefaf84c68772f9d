// pochta-server serving TLS beside plain on its one port, over real TCP:
// OpenSSL peers (support/tcp_client.h) speak the whole protocol through TLS
// while a plain peer is served beside them; --require-tls turns plain logins
// away with the message and no account; a handshake that never ends is
// closed after its bound while a silent plain login link stays; a record
// that is not TLS closes only its connection; SIGHUP serves a new
// certificate to the next connection and keeps the old one when the new
// files are bad; behind a balancer the PROXY header comes first and its SSL
// field counts as TLS. Certificates are made by the test with openssl.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "protocol/cp1251.h"
#include "server/wire/messages.h"
#include "support/child_process.h"
#include "support/ctl_run.h"
#include "support/server_args.h"
#include "support/server_process.h"
#include "support/tcp_client.h"
#include "support/temp_dir.h"
#include "support/test_addresses.h"
#include "support/test_certificates.h"

namespace pochta::server {
namespace {

using pochta::testing::CertificateFiles;
using pochta::testing::TestCertificates;
using testing::ServerProcess;
using testing::TcpClient;
using testing::Transport;

const std::string kTlsRequired = "MSG" + encodeCp1251(msg::kTlsRequired);
const std::string kLoginFailed = "MSG" + encodeCp1251(msg::kLoginFailed);

class ServerTcpTls : public ::testing::Test {
  protected:
    ServerTcpTls() : certificates_(dir_.file("certificates")) {}

    // A certificate for `address` that the test's authority signs.
    CertificateFiles certificate(const std::string& name, const std::string& address) {
        return certificates_.issue(name, "IP:" + address);
    }

    std::vector<std::string> tlsArgs(const CertificateFiles& files,
                                     std::vector<std::string> extra = {}) {
        extra.insert(extra.begin(), {"--tls-cert", files.certificate, "--tls-key", files.key});
        return extra;
    }

    void start(const std::string& address, const std::vector<std::string>& extra) {
        server_ = std::make_unique<ServerProcess>(testing::polledServerArgs(address, dir_, extra));
    }

    testing::TempDir dir_;
    TestCertificates certificates_;
    std::unique_ptr<ServerProcess> server_;
};

// Asks for "SCH" until the answer holds `text` (a line said on another link
// is in the room a moment later); returns the last answer.
std::string roomWith(TcpClient& link, const std::string& text) {
    std::string reply;
    for (int i = 0; i < 40 && reply.find(text) == std::string::npos; ++i) {
        link.send("SCH~");
        reply = link.receiveUntil("~", std::chrono::milliseconds(500));
    }
    return reply;
}

TEST_F(ServerTcpTls, TlsAndPlainPeersShareThePortAndTheRoom) {
    const std::string address = addresses::kTcpTls;
    const CertificateFiles files = certificate("server", address);
    start(address, tlsArgs(files, {"--control", dir_.file("control"), "--poll-interval-ms", "0"}));

    // The whole protocol over TLS: sign-up, login, chat link, "AUS", "RCH",
    // "SCH", "IUS".
    ASSERT_TRUE(testing::signUp(address, "anna", " 1~ 2~ 3~", {}, Transport::Tls));
    testing::ChatLink anna = testing::openChat(address, "anna", {}, Transport::Tls);
    EXPECT_EQ(anna.loginReply, "LOGTrue~1~2~3~");
    EXPECT_EQ(anna.link.fingerprint(), files.fingerprint);
    EXPECT_TRUE(anna.link.version() == "TLSv1.3" || anna.link.version() == "TLSv1.2")
        << anna.link.version();
    anna.link.send("AUS~");
    EXPECT_NE(anna.link.receiveUntil("~").find("anna~"), std::string::npos);
    anna.link.send("RCHanna~said over TLS~");

    // A plain peer beside it, in the same room both ways.
    ASSERT_TRUE(testing::signUp(address, "boris"));
    testing::ChatLink boris = testing::openChat(address, "boris");
    EXPECT_EQ(boris.loginReply, "LOGTrue~1~1~1~");
    EXPECT_NE(roomWith(boris.link, "said over TLS").find("said over TLS"), std::string::npos);
    boris.link.send("RCHboris~said in plain~");
    EXPECT_NE(roomWith(anna.link, "said in plain").find("said in plain"), std::string::npos);
    anna.link.send("IUSboris~");
    EXPECT_TRUE(anna.link.receiveUntil("~").starts_with("IUS")) << "a profile over TLS";

    const testing::CtlResult stats = testing::runCtl(
        {"--db", dir_.file("pochta.db"), "--control", dir_.file("control"), "stats"});
    ASSERT_EQ(stats.status, 0) << stats.err;
    EXPECT_NE(stats.out.find("sessions now: 2\n  over TLS: 1\n  over plain links: 1\n"),
              std::string::npos)
        << stats.out;
    EXPECT_TRUE(server_->waitForLog("serving TLS beside plain: TLS certificate SHA-256 " +
                                    files.fingerprint + ", valid until 20"));
}

TEST_F(ServerTcpTls, RequiredTlsTurnsPlainLoginsAwayBeforeAnyAccount) {
    const std::string address = addresses::kTcpTlsRequired;
    start(address, tlsArgs(certificate("server", address), {"--require-tls"}));

    // A plain sign-up and login get the message; the sign-up made nothing,
    // so the same nick is free over TLS afterwards.
    for (const char* request : {"REGanna~pw~~~~~~ 1~ 1~ 1~", "LOGanna~pw~"}) {
        TcpClient plain(address);
        plain.send(request);
        EXPECT_EQ(plain.receive(kTlsRequired.size()), kTlsRequired) << request;
    }
    TcpClient chat(address);
    chat.send("LUSanna~");
    EXPECT_TRUE(chat.closedByServer()) << "a plain chat link is refused";

    ASSERT_TRUE(testing::signUp(address, "anna", " 1~ 1~ 1~", {}, Transport::Tls));
    testing::ChatLink anna = testing::openChat(address, "anna", {}, Transport::Tls);
    EXPECT_EQ(anna.loginReply, "LOGTrue~1~1~1~");
    anna.link.send("AUS~");
    EXPECT_NE(anna.link.receiveUntil("~").find("anna~"), std::string::npos);
    EXPECT_TRUE(server_->waitForLog("plain login refused (TLS required)", 2));
}

TEST_F(ServerTcpTls, AHandshakeIsBoundedAndABrokenOneEndsOnlyItsConnection) {
    const std::string address = addresses::kTcpTlsHandshake;
    start(address, tlsArgs(certificate("server", address)));

    TcpClient stalled(address);
    stalled.send(std::string(1, '\x16'));  // a handshake record begun, never ended
    TcpClient silent(address);             // a login window left open: plain, not a word yet
    TcpClient garbage(address);
    garbage.send(std::string("\x16\x03\x01\x00\x05hello", 10));
    EXPECT_TRUE(garbage.closedByServer());
    EXPECT_TRUE(server_->waitForLog("TLS handshake failed"));

    // Beside them a TLS peer is served.
    TcpClient tls(address, {}, Transport::Tls);
    tls.send("LOGnobody~pw~");
    EXPECT_EQ(tls.receive(kLoginFailed.size()), kLoginFailed);

    EXPECT_FALSE(stalled.closedByServer(std::chrono::seconds(3))) << "closed before its bound";
    EXPECT_TRUE(stalled.closedByServer(std::chrono::seconds(6)));
    EXPECT_TRUE(server_->waitForLog("TLS handshake not done in time"));
    // The silent plain link was not taken for a stalled handshake.
    silent.send("LOGnobody~pw~");
    EXPECT_EQ(silent.receive(kLoginFailed.size()), kLoginFailed);
}

TEST_F(ServerTcpTls, SighupServesTheNewCertificateToTheNextConnectionAndKeepsAGoodOne) {
    const std::string address = addresses::kTcpTlsReload;
    const CertificateFiles first = certificate("first", address);
    const CertificateFiles second = certificate("second", address);
    const std::string cert = dir_.file("cert.pem");
    const std::string key = dir_.file("key.pem");
    const auto place = [&](const std::string& certificate, const std::string& privateKey) {
        namespace fs = std::filesystem;
        fs::copy_file(certificate, cert, fs::copy_options::overwrite_existing);
        fs::copy_file(privateKey, key, fs::copy_options::overwrite_existing);
    };
    place(first.certificate, first.key);
    start(address, {"--tls-cert", cert, "--tls-key", key});

    TcpClient before(address, {}, Transport::Tls);
    EXPECT_EQ(before.fingerprint(), first.fingerprint);
    place(second.certificate, second.key);
    ::kill(server_->pid(), SIGHUP);
    ASSERT_TRUE(
        server_->waitForLog("SIGHUP: reloaded the TLS certificate SHA-256 " + second.fingerprint));
    EXPECT_EQ(TcpClient(address, {}, Transport::Tls).fingerprint(), second.fingerprint);
    before.send("LOGnobody~pw~");
    EXPECT_EQ(before.receive(kLoginFailed.size()), kLoginFailed) << "an open link goes on";

    // Bad pairs keep the one that works, each saying why.
    const struct {
        std::string certificate, key, why;
    } bad[] = {{first.certificate, second.key, "is not the certificate's"},
               {dir_.file("missing.pem"), second.key, "cannot read the TLS certificate"},
               {second.key, second.key, "no PEM certificate in"}};
    std::size_t kept = 0;
    for (const auto& b : bad) {
        if (std::filesystem::exists(b.certificate))
            place(b.certificate, b.key);
        else
            std::filesystem::remove(cert);
        ::kill(server_->pid(), SIGHUP);
        ASSERT_TRUE(server_->waitForLog(
            "SIGHUP: kept the TLS certificate SHA-256 " + second.fingerprint, ++kept))
            << b.why;
        EXPECT_TRUE(server_->waitForLog(b.why)) << server_->log();
        EXPECT_EQ(TcpClient(address, {}, Transport::Tls).fingerprint(), second.fingerprint);
    }
}

TEST(ServerTcpTlsStartUp, AnUnusableCertificateStopsTheStartSayingWhy) {
    testing::TempDir dir;
    TestCertificates certificates(dir.file("certificates"));
    const CertificateFiles a = certificates.selfSigned("a", "IP:127.0.0.59");
    const CertificateFiles b = certificates.selfSigned("b", "IP:127.0.0.59");
    const char* server = std::getenv("POCHTA_SERVER");
    ASSERT_NE(server, nullptr);
    const struct {
        std::vector<std::string> tls;
        std::string why;
    } cases[] = {
        {{"--tls-cert", dir.file("none.pem"), "--tls-key", a.key},
         "cannot read the TLS certificate " + dir.file("none.pem") + ": No such file"},
        {{"--tls-cert", a.key, "--tls-key", a.key}, "no PEM certificate in " + a.key},
        {{"--tls-cert", a.certificate, "--tls-key", b.key}, "is not the certificate's"},
        {{"--tls-cert", a.certificate}, "--tls-cert and --tls-key go together"},
        {{"--require-tls"}, "--require-tls needs --tls-cert"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args =
            testing::polledServerArgs(addresses::kTcpTlsReload, dir, c.tls);
        args.insert(args.begin(), server);
        testing::ChildProcess process(args, {});
        const int status = process.wait(std::chrono::seconds(20));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << c.why;
        EXPECT_NE(process.output().find(c.why), std::string::npos) << process.output();
        EXPECT_EQ(process.output().find("listening"), std::string::npos) << process.output();
    }
}

// A PROXY v2 header for a client at 192.0.2.N, with the SSL field that says
// its connection to the balancer was TLS when `tls`.
std::string proxyV2(std::uint8_t n, bool tls) {
    std::string tlvs;
    if (tls)
        tlvs = std::string("\x20\x00\x05\x01\x00\x00\x00\x00", 8);  // client SSL, verified
    std::string h("\r\n\r\n\0\r\nQUIT\n", 12);
    h += static_cast<char>(0x21);
    h += static_cast<char>(0x11);
    const std::size_t length = 12 + tlvs.size();
    h += static_cast<char>(length >> 8);
    h += static_cast<char>(length & 0xff);
    h += std::string{static_cast<char>(192), 0, 2, static_cast<char>(n)};
    in_addr server{};
    inet_pton(AF_INET, addresses::kTcpTlsProxy, &server);
    h += std::string(reinterpret_cast<const char*>(&server), 4);
    h += std::string("\x9c\x40\x30\x39", 4);
    return h + tlvs;
}

TEST_F(ServerTcpTls, BehindABalancerTheHeaderComesFirstAndItsSslFieldCountsAsTls) {
    const std::string address = addresses::kTcpTlsProxy;
    start(address, tlsArgs(certificate("server", address), {"--proxy-protocol", "--require-tls"}));

    // The balancer ended TLS and says so: served as TLS.
    TcpClient ended(address, {}, Transport::Plain, proxyV2(7, true));
    ended.send("LOGnobody~pw~");
    EXPECT_EQ(ended.receive(kLoginFailed.size()), kLoginFailed);
    // A plain client behind it: told to switch TLS on.
    TcpClient plain(address, {}, Transport::Plain, proxyV2(8, false));
    plain.send("LOGnobody~pw~");
    EXPECT_EQ(plain.receive(kTlsRequired.size()), kTlsRequired);
    // The balancer relays TLS as it is: the handshake follows the header.
    TcpClient relayed(address, {}, Transport::Tls, proxyV2(9, false));
    relayed.send("LOGnobody~pw~");
    EXPECT_EQ(relayed.receive(kLoginFailed.size()), kLoginFailed);
    EXPECT_TRUE(server_->waitForLog("from 192.0.2.9 via 127.0.0.1"));
}

}  // namespace
}  // namespace pochta::server
