// The haproxy fixture, and the PROXY header reader against the real
// balancer: haproxy relays with send-proxy-v2 to a listener of the test's
// own, health-checking it. The reader must find a
// LOCAL header on the checks and, on the relayed connection, the client's
// address and port followed by exactly what the client sent; the reply goes
// back through haproxy. And the example configurations start, their
// connection limits as given, under the limit of open files they are sized
// for (e2e_several_servers runs them in front of real servers).
#include "support/haproxy_fixture.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/wire/proxy_header.h"
#include "support/haproxy_example.h"
#include "support/temp_dir.h"
#include "support/test_addresses.h"
#include "support/test_certificates.h"

namespace pochta::server::testing {
namespace {

constexpr const char* kBalancer = addresses::kHaproxyBalancer;
constexpr const char* kBackend = addresses::kHaproxyBackend;
constexpr unsigned short kPort = 12345;
constexpr std::chrono::seconds kBound{20};

// A socket closed with its owner.
class Socket {
  public:
    explicit Socket(int fd) : fd_(fd) {
        if (fd_ < 0)
            throw std::runtime_error("socket failed");
    }
    ~Socket() { close(fd_); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

sockaddr_in endpoint(const char* address, unsigned short port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

void bindTo(const Socket& s, const char* address, unsigned short port) {
    const int on = 1;
    setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in a = endpoint(address, port);
    if (bind(s.fd(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error(std::string("cannot bind ") + address);
}

bool readable(const Socket& s, std::chrono::milliseconds bound) {
    pollfd p{s.fd(), POLLIN, 0};
    return poll(&p, 1, static_cast<int>(bound.count())) == 1;
}

// The next read, "" at the end of the stream or when nothing comes in time.
std::string receive(const Socket& s) {
    if (!readable(s, kBound))
        return {};
    char buffer[4096];
    const ssize_t n = recv(s.fd(), buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

std::string config() {
    return std::string("global\n") +
           "defaults\n"
           "    mode tcp\n"
           "    timeout connect 5s\n"
           "    timeout client 30s\n"
           "    timeout server 30s\n"
           "frontend chat\n"
           "    bind " +
           kBalancer + ":" + std::to_string(kPort) +
           "\n"
           "    default_backend servers\n"
           "backend servers\n"
           "    balance roundrobin\n"
           "    server test " +
           kBackend + ":" + std::to_string(kPort) + " send-proxy-v2 check inter 200ms\n";
}

TEST(HaproxyFixture, RelaysWithAProxyHeaderTheReaderUnderstands) {
    const Socket listener(socket(AF_INET, SOCK_STREAM, 0));
    bindTo(listener, kBackend, kPort);
    ASSERT_EQ(listen(listener.fd(), 16), 0);

    HaproxyFixture haproxy(config());

    // The client comes from the backend's address, so the header has a
    // source the test knows: that address and the client's own port.
    const Socket client(socket(AF_INET, SOCK_STREAM, 0));
    bindTo(client, kBackend, 0);
    const sockaddr_in balancer = endpoint(kBalancer, kPort);
    ASSERT_EQ(connect(client.fd(), reinterpret_cast<const sockaddr*>(&balancer), sizeof balancer),
              0);
    sockaddr_in local{};
    socklen_t localLength = sizeof local;
    getsockname(client.fd(), reinterpret_cast<sockaddr*>(&local), &localLength);
    const std::string request = "LOGanna~pw~";
    ASSERT_EQ(send(client.fd(), request.data(), request.size(), 0),
              static_cast<ssize_t>(request.size()));

    int checks = 0;
    bool relayed = false;
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while ((checks == 0 || !relayed) && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(readable(listener, kBound)) << haproxy.log();
        const Socket connection(accept(listener.fd(), nullptr, nullptr));
        ProxyHeaderReader reader;
        const ProxyParse* header = &reader.feed({});
        while (header->status == ProxyParse::Status::NeedMore) {
            const std::string bytes = receive(connection);
            if (bytes.empty())
                break;
            header = &reader.feed(bytes);
        }
        ASSERT_EQ(header->status, ProxyParse::Status::Done) << header->problem;
        if (header->header.kind == ProxyHeader::Kind::Local) {
            ++checks;
            continue;
        }
        ASSERT_EQ(header->header.kind, ProxyHeader::Kind::Proxied);
        EXPECT_EQ(header->header.address, kBackend);
        EXPECT_EQ(header->header.port, ntohs(local.sin_port));
        std::string after(reader.rest());
        while (after.size() < request.size()) {
            const std::string bytes = receive(connection);
            if (bytes.empty())
                break;
            after += bytes;
        }
        EXPECT_EQ(after, request);
        ASSERT_EQ(send(connection.fd(), "SCH~", 4, 0), 4);
        EXPECT_EQ(receive(client), "SCH~");
        relayed = true;
    }
    EXPECT_GE(checks, 1) << "no health check with a LOCAL header\n" << haproxy.log();
    EXPECT_TRUE(relayed) << haproxy.log();

    EXPECT_TRUE(haproxy.stop()) << haproxy.log();
}

TEST(HaproxyFixture, TheExamplesStartUnderTheLimitOfOpenFilesTheyAreSizedFor) {
    const TempDir folder;
    pochta::testing::TestCertificates made(folder.file("certificates"));
    const std::string certificate =
        made.joined(made.selfSigned("balancer", std::string("IP:") + kBalancer), "balancer");
    for (const char* example : {"haproxy.cfg", "haproxy-tls.cfg"}) {
        std::vector<ConfigEdit> edits = runHereEdits();
        edits.push_back({"192\\.0\\.2\\.10:", std::string(kBalancer) + ":"});
        edits.push_back({"192\\.0\\.2\\.1[12]:", std::string(kBackend) + ":"});
        if (std::string(example) == "haproxy-tls.cfg") {
            edits.push_back({"crt /etc/haproxy/pochta\\.pem", "crt " + certificate});
            edits.push_back(ownTlsSocket());
        }
        const std::string config = editedExample(example, edits);
        ASSERT_NE(config.find("\n    maxconn "), std::string::npos)
            << example << ": its connection limits must stay";
        try {
            HaproxyFixture haproxy(config);
            EXPECT_TRUE(haproxy.stop()) << example << "\n" << haproxy.log();
        } catch (const std::exception& e) {
            ADD_FAILURE() << example << ": " << e.what();
        }
    }
}

}  // namespace
}  // namespace pochta::server::testing
