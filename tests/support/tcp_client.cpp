/*
 * Opens a client socket to the fixed port 12345, optionally bound to a source address and preceded
 * by a raw prelude, and upgrades it to TLS when asked. send() and readSome() each branch on ssl_,
 * so one object serves plain and TLS links. Every receive variant goes through receiveWhile(),
 * which reads in chunks until its predicate is satisfied, the peer closes, or one deadline
 * computed at the start of the call passes. signUp() and openChat() build the protocol's first
 * requests on top of it.
 */
#include "support/tcp_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "protocol/cp1251.h"
#include "server/wire/messages.h"

namespace pochta::server::testing {

namespace {

SSL* sslOf(void* ssl) {
    return static_cast<SSL*>(ssl);
}

// Drains OpenSSL's error queue, joining entries with "; ". Callers clear the queue before each
// OpenSSL call so the reasons belong to that call only.
std::string openSslReasons() {
    std::string text;
    while (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += (text.empty() ? "" : "; ") + std::string(buffer);
    }
    return text.empty() ? "no reason given" : text;
}

}  // namespace

TcpClient::TcpClient(const std::string& address, const std::string& source, Transport transport,
                     std::string_view prelude) {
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
    // Disables Nagle coalescing so small requests leave at once instead of waiting for earlier
    // data to be acknowledged.
    const int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // ssl_ is still null here, so the prelude goes out in plain, before any TLS handshake.
    if (!prelude.empty() && !send(prelude)) {
        close(fd_);
        throw std::runtime_error("cannot send to " + address);
    }
    if (transport == Transport::Tls)
        startTls(address);
}

// The handshake on the blocking socket, bounded by a receive timeout; then
// the socket is made non-blocking, so that reads wait in poll() only.
void TcpClient::startTls(const std::string& address) {
    ERR_clear_error();
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    context_ = context;
    SSL* ssl = context != nullptr ? SSL_new(context) : nullptr;
    ssl_ = ssl;
    // SO_RCVTIMEO makes the blocking SSL_connect give up after kBound seconds rather than hang on
    // a silent server.
    timeval bound{std::chrono::duration_cast<std::chrono::seconds>(kBound).count(), 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    if (ssl == nullptr || SSL_set_fd(ssl, fd_) != 1 || SSL_connect(ssl) != 1) {
        const std::string reasons = openSslReasons();
        SSL_free(ssl);
        SSL_CTX_free(context);
        close(fd_);
        throw std::runtime_error("TLS handshake with " + address + " failed: " + reasons);
    }
    // From here SSL_read reports SSL_ERROR_WANT_READ instead of blocking, and readSome() waits in
    // poll().
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

TcpClient::~TcpClient() {
    SSL_free(sslOf(ssl_));
    SSL_CTX_free(static_cast<SSL_CTX*>(context_));
    if (fd_ >= 0)
        close(fd_);
}

std::string TcpClient::fingerprint() const {
    // The get1 form returns a reference that must be released, hence X509_free below.
    X509* certificate = ssl_ != nullptr ? SSL_get1_peer_certificate(sslOf(ssl_)) : nullptr;
    if (certificate == nullptr)
        return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    X509_digest(certificate, EVP_sha256(), digest, &length);
    X509_free(certificate);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    // Each digest byte becomes two uppercase hex digits joined by colons: bytes 0xAB, 0x0C give
    // "AB:0C"; SHA-256's 32 bytes give 95 characters.
    for (unsigned i = 0; i < length; ++i) {
        text += i > 0 ? ":" : "";
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0xf];
    }
    return text;
}

std::string TcpClient::version() const {
    return ssl_ != nullptr ? SSL_get_version(sslOf(ssl_)) : "";
}

bool TcpClient::send(std::string_view bytes) {
    if (ssl_ != nullptr) {
        while (!bytes.empty()) {
            ERR_clear_error();
            const int n = SSL_write(sslOf(ssl_), bytes.data(), static_cast<int>(bytes.size()));
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            // WANT_READ or WANT_WRITE only means OpenSSL needs the socket ready in that direction;
            // poll for it and retry the same write.
            const int error = SSL_get_error(sslOf(ssl_), n);
            if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ)
                return false;
            pollfd p{fd_, static_cast<short>(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
            poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kBound).count()));
        }
        return true;
    }
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return rather than a SIGPIPE
        // that would end the test program.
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
    // Because size is passed on, receiveWhile() never reads past it: with size 10 and 4 bytes
    // already in, it asks for at most 6, leaving later bytes for the next call.
    return receiveWhile([&](const std::string& out) { return out.size() < size; }, bound, size);
}

std::string TcpClient::receiveUntil(std::string_view end, std::chrono::milliseconds bound) {
    // With npos the reads take whatever is available, so bytes that arrived after `end` in the
    // same chunk are returned too and the result may not end with `end`.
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
    // One deadline for the whole call: the bound covers all reads together, not each read.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (more(out)) {
        char buffer[65536];
        const std::size_t want = size == std::string::npos ? sizeof buffer : size - out.size();
        const long n = readSome(buffer, std::min(sizeof buffer, want), deadline);
        // 0 (closed or broken) and -1 (deadline) both end the loop; the caller tells them apart
        // only by what arrived.
        if (n <= 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

bool TcpClient::closedByServer(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        char buffer[65536];
        const long n = readSome(buffer, sizeof buffer, deadline);
        // Data is discarded; 0 means the peer closed (true), -1 means the deadline passed with the
        // link still open (false).
        if (n <= 0)
            return n == 0;
    }
}

long TcpClient::readSome(char* into, std::size_t size,
                         std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        short events = POLLIN;
        if (ssl_ != nullptr) {
            ERR_clear_error();
            // SSL_read is tried before poll because OpenSSL may already hold decrypted bytes that
            // poll on the socket would not report.
            const int n = SSL_read(sslOf(ssl_), into, static_cast<int>(size));
            if (n > 0)
                return n;
            const int error = SSL_get_error(sslOf(ssl_), n);
            if (error == SSL_ERROR_WANT_WRITE)
                events = POLLOUT;
            else if (error != SSL_ERROR_WANT_READ)
                return 0;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd_, events, 0};
        // left is rounded down to whole milliseconds; zero or a poll timeout both yield -1.
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return -1;
        // Over TLS, readiness only permits another SSL_read attempt at the top of the loop.
        if (ssl_ != nullptr)
            continue;
        const ssize_t n = recv(fd_, into, size, 0);
        // A recv error is reported as 0, the same as an orderly close.
        return n < 0 ? 0 : static_cast<long>(n);
    }
}

bool signUp(const std::string& address, const std::string& nick, const std::string& colour,
            const std::string& source, Transport transport) {
    TcpClient c(address, source, transport);
    c.send("REG" + nick + "~pw~~~~~~" + colour);
    // Reads exactly the length of the CP1251-encoded success reply, so any other answer of that
    // length or a shorter one compares unequal.
    const std::string ok = "MSG" + encodeCp1251(msg::kSignedUp);
    return c.receive(ok.size()) == ok;
}

ChatLink openChat(const std::string& address, const std::string& nick, const std::string& source,
                  Transport transport) {
    std::string reply;
    {
        TcpClient login(address, source, transport);
        login.send("LOG" + nick + "~pw~");
        // A successful reply "LOGTrue~r~g~b~" holds four tildes; a failure is returned as received
        // for the caller to check.
        reply = login.receiveTildes(4);
    }
    TcpClient chat(address, source, transport);
    chat.send("LUS" + nick + "~");
    return {reply, std::move(chat)};
}

}  // namespace pochta::server::testing
