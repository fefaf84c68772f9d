// A raw TCP peer for the tests that reach the real server (tests/server,
// tests/e2e) and for the benchmarks that attack it (bench/attack_probe,
// bench/server_attack): connects to ADDR:12345, sends bytes exactly as
// given, and receives with a bound (poll, never a sleep). Over TLS
// (Transport::Tls) the same bytes go through OpenSSL: the peer accepts any
// certificate and tells its fingerprint, which the tests compare.
// Also the two steps most tests start with: signing up and opening a chat
// link after a login.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "support/server_process.h"

namespace pochta::server::testing {

enum class Transport { Plain, Tls };

class TcpClient {
  public:
    // Connects, from the local address `source` when one is given (the port
    // is the system's choice), sends `prelude` as it is (a PROXY header) and
    // over TLS then does the handshake; throws std::runtime_error when the
    // connection is refused or the handshake fails (with OpenSSL's reason).
    explicit TcpClient(const std::string& address, const std::string& source = {},
                       Transport transport = Transport::Plain, std::string_view prelude = {});
    ~TcpClient();
    TcpClient(TcpClient&& other) noexcept
        : fd_(other.fd_), context_(other.context_), ssl_(other.ssl_) {
        other.fd_ = -1;
        other.context_ = nullptr;
        other.ssl_ = nullptr;
    }
    TcpClient& operator=(TcpClient&&) = delete;

    // Sends all bytes; false when the connection broke first.
    bool send(std::string_view bytes);
    // Reads until `size` bytes have arrived, the peer closed, or the bound
    // passed; returns what arrived.
    std::string receive(std::size_t size, std::chrono::milliseconds bound = kBound);
    // Reads until what arrived ends with `end`, the peer closed, or the bound
    // passed; returns what arrived.
    std::string receiveUntil(std::string_view end, std::chrono::milliseconds bound = kBound);
    // Reads until `count` "~" have arrived, the peer closed, or the bound
    // passed; returns what arrived.
    std::string receiveTildes(std::size_t count, std::chrono::milliseconds bound = kBound);
    // Reads until `done` holds for what arrived, the peer closed, or the
    // bound passed; returns what arrived.
    std::string receiveUntilDone(const std::function<bool(const std::string&)>& done,
                                 std::chrono::milliseconds bound = kBound);
    // True when the server closed the connection within the bound; data that
    // arrives first is discarded.
    bool closedByServer(std::chrono::milliseconds bound = kBound);
    // The socket, for tests that poll many clients at once (plain only).
    int fd() const { return fd_; }
    // Over TLS: the SHA-256 fingerprint of the server's certificate,
    // "AB:CD:...", and the protocol version agreed ("TLSv1.3").
    std::string fingerprint() const;
    std::string version() const;

  private:
    std::string receiveWhile(const std::function<bool(const std::string&)>& more,
                             std::chrono::milliseconds bound, std::size_t size);
    // Up to `size` bytes by the deadline: their number, 0 when the peer
    // closed (or the connection broke), -1 when the deadline passed.
    long readSome(char* into, std::size_t size, std::chrono::steady_clock::time_point deadline);
    void startTls(const std::string& address);

    int fd_ = -1;
    // OpenSSL's, over TLS; opaque here so that the tests need not include
    // OpenSSL's headers.
    void* context_ = nullptr;
    void* ssl_ = nullptr;
};

// Signs `nick` up with the password "pw", no profile and the colour fields
// given, from `source` when one is given; true when the server answered with
// its success message.
bool signUp(const std::string& address, const std::string& nick,
            const std::string& colour = " 1~ 1~ 1~", const std::string& source = {},
            Transport transport = Transport::Plain);

// Logs `nick` in (password "pw") on a login link and, once the answer is
// there, opens the chat link with "LUS" as the client does; both from
// `source` when one is given.
struct ChatLink {
    std::string loginReply;  // "LOGTrue~r~g~b~" on success
    TcpClient link;
};
ChatLink openChat(const std::string& address, const std::string& nick,
                  const std::string& source = {}, Transport transport = Transport::Plain);

}  // namespace pochta::server::testing
