// A raw TCP peer for the tests that reach the real server (tests/server,
// tests/e2e) and for the benchmarks that attack it (bench/attack_probe,
// bench/server_attack): connects to ADDR:12345, sends bytes exactly as
// given, and receives with a bound (poll, never a sleep).
// Also the two steps most tests start with: signing up and opening a chat
// link after a login.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "support/server_process.h"

namespace pochta::server::testing {

class TcpClient {
  public:
    // Connects, from the local address `source` when one is given (the port
    // is the system's choice); throws std::runtime_error when the connection
    // is refused.
    explicit TcpClient(const std::string& address, const std::string& source = {});
    ~TcpClient();
    TcpClient(TcpClient&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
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
    // The socket, for tests that poll many clients at once.
    int fd() const { return fd_; }

  private:
    std::string receiveWhile(const std::function<bool(const std::string&)>& more,
                             std::chrono::milliseconds bound, std::size_t size);

    int fd_ = -1;
};

// Signs `nick` up with the password "pw", no profile and the colour fields
// given, from `source` when one is given; true when the server answered with
// its success message.
bool signUp(const std::string& address, const std::string& nick,
            const std::string& colour = " 1~ 1~ 1~", const std::string& source = {});

// Logs `nick` in (password "pw") on a login link and, once the answer is
// there, opens the chat link with "LUS" as the client does; both from
// `source` when one is given.
struct ChatLink {
    std::string loginReply;  // "LOGTrue~r~g~b~" on success
    TcpClient link;
};
ChatLink openChat(const std::string& address, const std::string& nick,
                  const std::string& source = {});

}  // namespace pochta::server::testing
