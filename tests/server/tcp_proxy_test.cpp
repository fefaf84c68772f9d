// pochta-server behind a balancer, over real TCP (the test's peers connect
// from an address of their own): with --proxy-protocol the address in each
// connection's PROXY header is the peer's for the "LUS" binding, the limits
// and the log; a balancer's LOCAL health check is closed unlogged; malformed,
// oversized and late headers close the connection. Without the option a
// header is bytes that start no request.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "protocol/cp1251.h"
#include "server/wire/messages.h"
#include "support/server_args.h"
#include "support/server_process.h"
#include "support/tcp_client.h"
#include "support/temp_dir.h"
#include "support/test_addresses.h"

namespace pochta::server {
namespace {

using testing::ServerProcess;
using testing::TcpClient;

const std::string kAddress = addresses::kProxyServer;
const std::string kSource = addresses::kProxyPeers;

std::string v1(const std::string& client) {
    return "PROXY TCP4 " + client + " " + kAddress + " 40000 12345\r\n";
}

// A v2 header: PROXY (or LOCAL) over TCP/IPv4 from `client` (four bytes).
std::string v2(bool local, std::vector<std::uint8_t> client = {192, 0, 2, 7}) {
    std::string h("\r\n\r\n\0\r\nQUIT\n", 12);
    h += static_cast<char>(local ? 0x20 : 0x21);
    h += static_cast<char>(0x11);
    h += std::string("\0\x0c", 2);
    for (std::uint8_t b : client)
        h += static_cast<char>(b);
    in_addr server{};  // the destination: the server's address, port 40000 to 12345
    inet_pton(AF_INET, kAddress.c_str(), &server);
    h += std::string(reinterpret_cast<const char*>(&server), 4);
    h += std::string("\x9c\x40\x30\x39", 4);
    return h;
}

const std::string kSignedUp = "MSG" + encodeCp1251(msg::kSignedUp);

class ServerTcpProxy : public ::testing::Test {
  protected:
    void start(std::vector<std::string> extra = {"--proxy-protocol"}) {
        server_ = std::make_unique<ServerProcess>(testing::polledServerArgs(kAddress, dir_, extra));
    }

    // A connection whose first bytes are `header`.
    static TcpClient through(const std::string& header) {
        TcpClient c(kAddress, kSource);
        c.send(header);
        return c;
    }

    static std::string logIn(const std::string& header, const std::string& nick) {
        TcpClient c = through(header + "LOG" + nick + "~pw~");
        return c.receiveTildes(4);
    }

    testing::TempDir dir_;
    std::unique_ptr<ServerProcess> server_;
};

TEST_F(ServerTcpProxy, TheHeaderAddressBindsTheChatLinkAndIsLogged) {
    start();
    TcpClient signUp = through(v1("192.0.2.7") + "REGanna~pw~~~~~~ 1~ 1~ 1~");
    EXPECT_EQ(signUp.receive(kSignedUp.size()), kSignedUp);
    EXPECT_TRUE(server_->waitForLog("from 192.0.2.7 via " + kSource)) << server_->log();

    // Logged in from 192.0.2.7 (a v2 header this time): a chat link that
    // comes from another client address through the same balancer is refused.
    EXPECT_EQ(logIn(v2(false), "anna"), "LOGTrue~1~1~1~");
    TcpClient other = through(v1("192.0.2.8") + "LUSanna~");
    EXPECT_TRUE(other.closedByServer());
    EXPECT_TRUE(server_->waitForLog("chat refused (no recent login) anna from 192.0.2.8"))
        << server_->log();

    EXPECT_EQ(logIn(v2(false), "anna"), "LOGTrue~1~1~1~");
    TcpClient chat = through(v2(false) + "LUSanna~");
    chat.send("AUS~");
    EXPECT_EQ(chat.receiveTildes(1), "AUSanna~");

    // A header that names no address leaves the socket's.
    TcpClient unknown = through("PROXY UNKNOWN\r\nLOGbob~pw~");
    const std::string failed = "MSG" + encodeCp1251(msg::kLoginFailed);
    EXPECT_EQ(unknown.receive(failed.size()), failed);
    EXPECT_TRUE(server_->waitForLog("login refused bob from " + kSource)) << server_->log();
}

TEST_F(ServerTcpProxy, LimitsPerAddressCountTheHeaderAddress) {
    start({"--proxy-protocol", "--max-connections-per-address", "2"});
    std::vector<TcpClient> fromOne;
    for (int i = 0; i < 2; ++i)
        fromOne.push_back(through(v1("192.0.2.9")));
    ASSERT_TRUE(server_->waitForLog("from 192.0.2.9 via", 2)) << server_->log();
    TcpClient third = through(v1("192.0.2.9"));
    EXPECT_TRUE(third.closedByServer());
    EXPECT_TRUE(server_->waitForLog("(2 connections from this address)")) << server_->log();
    // The balancer's own address holds three connections, and another
    // client's is still served.
    TcpClient another = through(v1("192.0.2.10") + "REGbob~pw~~~~~~ 1~ 1~ 1~");
    EXPECT_EQ(another.receive(kSignedUp.size()), kSignedUp);
}

TEST_F(ServerTcpProxy, AHealthCheckIsClosedWithoutALogLine) {
    start();
    TcpClient check = through(v2(true));
    EXPECT_TRUE(check.closedByServer());
    TcpClient user = through(v1("192.0.2.7"));
    ASSERT_TRUE(server_->waitForLog("opened #2 from 192.0.2.7")) << server_->log();
    EXPECT_EQ(server_->log().find("#1"), std::string::npos) << server_->log();
}

TEST_F(ServerTcpProxy, BadLongAndLateHeadersCloseTheConnection) {
    start();
    TcpClient late = through("PROXY TCP4 192.0.2.7");  // never ends
    const std::string bad[] = {
        "PROXY TCP4 300.0.2.7 " + kAddress + " 40000 12345\r\nLOGanna~pw~",
        "PROXY TCP6 192.0.2.7 " + kAddress + " 40000 12345\r\n",
        "LOGanna~pw~",  // no header at all
        "PROXY TCP4 192.0.2.7 " + kAddress + " 40000 12345" + std::string(100, ' ') + "\r\n",
        std::string("\r\n\r\n\0\r\nQUIT\n\x21\x11\x10\x00", 16) + std::string(4096, 'x'),
    };
    for (const std::string& bytes : bad) {
        TcpClient c = through(bytes);
        EXPECT_TRUE(c.closedByServer()) << bytes;
    }
    EXPECT_TRUE(server_->waitForLog("PROXY header refused", std::size(bad))) << server_->log();
    EXPECT_TRUE(late.closedByServer());
    EXPECT_TRUE(server_->waitForLog("(no whole PROXY header in time)")) << server_->log();
    // None of them used up the balancer's address.
    TcpClient good = through(v1("192.0.2.7") + "REGanna~pw~~~~~~ 1~ 1~ 1~");
    EXPECT_EQ(good.receive(kSignedUp.size()), kSignedUp);
}

TEST_F(ServerTcpProxy, WithoutTheOptionAHeaderStartsNoRequest) {
    start({});
    for (const std::string& header : {v1("192.0.2.7"), v2(false), v2(true)}) {
        TcpClient c = through(header + "LOGanna~pw~");
        EXPECT_TRUE(c.closedByServer());
    }
    EXPECT_TRUE(server_->waitForLog("bytes that start no request", 3)) << server_->log();
    EXPECT_TRUE(testing::signUp(kAddress, "anna"));
}

}  // namespace
}  // namespace pochta::server
