#include "support/tcp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "protocol/cp1251.h"
#include "server/wire/messages.h"

namespace pochta::server::testing {

TcpClient::TcpClient(const std::string& address, const std::string& source) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        throw std::runtime_error("socket failed");
    if (!source.empty()) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source.c_str(), &from.sin_addr);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            close(fd_);
            fd_ = -1;
            throw std::runtime_error("cannot bind to " + source);
        }
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(12345);
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd_);
        fd_ = -1;
        throw std::runtime_error("cannot connect to " + address);
    }
    const int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

TcpClient::~TcpClient() {
    if (fd_ >= 0)
        close(fd_);
}

bool TcpClient::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string TcpClient::receive(std::size_t size, std::chrono::milliseconds bound) {
    return receiveWhile([&](const std::string& out) { return out.size() < size; }, bound, size);
}

std::string TcpClient::receiveUntil(std::string_view end, std::chrono::milliseconds bound) {
    return receiveWhile([&](const std::string& out) { return !out.ends_with(end); }, bound,
                        std::string::npos);
}

std::string TcpClient::receiveTildes(std::size_t count, std::chrono::milliseconds bound) {
    return receiveWhile(
        [&](const std::string& out) {
            return static_cast<std::size_t>(std::count(out.begin(), out.end(), '~')) < count;
        },
        bound, std::string::npos);
}

std::string TcpClient::receiveUntilDone(const std::function<bool(const std::string&)>& done,
                                        std::chrono::milliseconds bound) {
    return receiveWhile([&](const std::string& out) { return !done(out); }, bound,
                        std::string::npos);
}

std::string TcpClient::receiveWhile(const std::function<bool(const std::string&)>& more,
                                    std::chrono::milliseconds bound, std::size_t size) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (more(out)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[65536];
        const std::size_t want = size == std::string::npos ? sizeof buffer : size - out.size();
        const ssize_t n = recv(fd_, buffer, std::min(sizeof buffer, want), 0);
        if (n <= 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

bool TcpClient::closedByServer(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buffer[65536];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0)
            return true;
    }
}

bool signUp(const std::string& address, const std::string& nick, const std::string& colour,
            const std::string& source) {
    TcpClient c(address, source);
    c.send("REG" + nick + "~pw~~~~~~" + colour);
    const std::string ok = "MSG" + encodeCp1251(msg::kSignedUp);
    return c.receive(ok.size()) == ok;
}

ChatLink openChat(const std::string& address, const std::string& nick, const std::string& source) {
    std::string reply;
    {
        TcpClient login(address, source);
        login.send("LOG" + nick + "~pw~");
        reply = login.receiveTildes(4);
    }
    TcpClient chat(address, source);
    chat.send("LUS" + nick + "~");
    return {reply, std::move(chat)};
}

}  // namespace pochta::server::testing
