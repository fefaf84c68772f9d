/*
 * Wraps one server-side OpenSSL connection around a non-blocking socket through a custom BIO,
 * whose read first replays the bytes already taken off the socket and then calls recv, and whose
 * write calls send. Each step (handshake, read, write) clears the thread's error queue, calls
 * OpenSSL and turns its result into a Step through outcome(): bytes moved, a socket readiness to
 * wait for, or an error text. The BIO keeps the socket's last errno in the channel's TlsSource, so
 * outcome() can name a system error rather than OpenSSL's.
 */
#include "server/net/tls_channel.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>

#include "server/net/tls_context.h"

namespace pochta::server {

// The BIO's state: the socket, the bytes read before the handshake began
// (handed out first, then freed), and the last error of the socket.
struct TlsSource {
    int socket = -1;
    std::string first;
    std::size_t firstUsed = 0;
    int error = 0;
};

namespace {

using Source = TlsSource;

int sourceRead(BIO* bio, char* out, int size) {
    auto* source = static_cast<Source*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (size <= 0)
        return 0;
    // The replayed bytes go out before any recv, so OpenSSL sees the ClientHello in order: with 3
    // first bytes and a size of 2, one call returns 2 and the next returns 1 and frees the string.
    if (source->firstUsed < source->first.size()) {
        const std::size_t n =
            std::min(source->first.size() - source->firstUsed, static_cast<std::size_t>(size));
        std::memcpy(out, source->first.data() + source->firstUsed, n);
        source->firstUsed += n;
        if (source->firstUsed == source->first.size()) {
            std::string().swap(source->first);
            source->firstUsed = 0;
        }
        return static_cast<int>(n);
    }
    // A recv of 0 (the peer's close) reaches OpenSSL as 0, which it reads as the end of the
    // stream.
    const ssize_t n = ::recv(source->socket, out, static_cast<std::size_t>(size), 0);
    if (n >= 0)
        return static_cast<int>(n);
    // A call that would block or was interrupted sets the retry flag, which OpenSSL reports as
    // WANT_READ so the session waits for the socket; any other errno is kept for outcome().
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        BIO_set_retry_read(bio);
    else
        source->error = errno;
    return -1;
}

int sourceWrite(BIO* bio, const char* in, int size) {
    auto* source = static_cast<Source*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (size <= 0)
        return 0;
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
    const ssize_t n = ::send(source->socket, in, static_cast<std::size_t>(size), MSG_NOSIGNAL);
    if (n >= 0)
        return static_cast<int>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        BIO_set_retry_write(bio);
    else
        source->error = errno;
    return -1;
}

// Only a flush is answered with success: sourceWrite sends at once, so nothing waits here to be
// pushed.
long sourceControl(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int sourceCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

// One method for every connection, made at the first.
BIO_METHOD* sourceMethod() {
    static BIO_METHOD* method = [] {
        // A fresh type index, marked as a source/sink, so OpenSSL treats this BIO as the end of
        // the chain.
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "pochta socket");
        if (m == nullptr || BIO_meth_set_read(m, sourceRead) != 1 ||
            BIO_meth_set_write(m, sourceWrite) != 1 || BIO_meth_set_ctrl(m, sourceControl) != 1 ||
            BIO_meth_set_create(m, sourceCreate) != 1)
            throw std::runtime_error("cannot make the TLS socket method");
        return m;
    }();
    return method;
}

// SSL_read and SSL_write take an int, so a larger size is capped at INT_MAX; the caller goes on
// from the count the step returns.
int clamp(std::size_t size) {
    return static_cast<int>(std::min<std::size_t>(size, INT_MAX));
}

}  // namespace

TlsChannel::TlsChannel(SSL_CTX* context, int socket, std::string firstBytes)
    : source_(std::make_unique<TlsSource>()) {
    source_->socket = socket;
    source_->first = std::move(firstBytes);
    // Cleared first so that a failure's message holds only this construction's errors.
    ERR_clear_error();
    ssl_ = SSL_new(context);
    BIO* bio = ssl_ != nullptr ? BIO_new(sourceMethod()) : nullptr;
    if (bio == nullptr) {
        SSL_free(ssl_);
        ssl_ = nullptr;
        throw std::runtime_error("cannot make a TLS connection: " + takeOpenSslErrors());
    }
    // The BIO holds only a raw pointer to source_; ssl_ (and with it the BIO) is freed in the
    // destructor's body, before source_ is destroyed.
    BIO_set_data(bio, source_.get());
    SSL_set_bio(ssl_, bio, bio);  // the SSL object owns the BIO
    SSL_set_accept_state(ssl_);
}

TlsChannel::~TlsChannel() {
    SSL_free(ssl_);
}

TlsChannel::Step TlsChannel::handshake() {
    ERR_clear_error();
    const int result = SSL_do_handshake(ssl_);
    if (result == 1)
        return {};
    Step step = outcome(result, "handshake");
    // Without this, a handshake that ends in the peer's close would return an empty Step, which
    // the session takes as a finished handshake.
    if (step.wait == Wait::None && step.error.empty())
        step.error = "the peer closed during the TLS handshake";
    return step;
}

TlsChannel::Step TlsChannel::read(char* into, std::size_t size) {
    ERR_clear_error();
    const int result = SSL_read(ssl_, into, clamp(size));
    if (result > 0)
        return {static_cast<std::size_t>(result), Wait::None, {}};
    return outcome(result, "read");
}

TlsChannel::Step TlsChannel::write(const char* bytes, std::size_t size) {
    ERR_clear_error();
    const int result = SSL_write(ssl_, bytes, clamp(size));
    if (result > 0)
        return {static_cast<std::size_t>(result), Wait::None, {}};
    return outcome(result, "write");
}

void TlsChannel::close() {
    ERR_clear_error();
    // The alert is sent only after a finished handshake; SSL_shutdown's result is ignored and the
    // queue is emptied again, since the thread's queue is shared by every connection.
    if (SSL_is_init_finished(ssl_))
        SSL_shutdown(ssl_);
    ERR_clear_error();
}

std::string TlsChannel::version() const {
    return SSL_get_version(ssl_);
}

// For 20000 plain bytes: 20000 / 16384 + 1 = 2 records, 2 × 277 = 554, so 20554; even 0 bytes
// counts one record's 277.
std::size_t TlsChannel::onWire(std::size_t plain) {
    constexpr std::size_t kRecord = 16384;
    constexpr std::size_t kOverhead = 5 + 16 + 256;  // header, tag, the most padding
    return plain + (plain / kRecord + 1) * kOverhead;
}

TlsChannel::Step TlsChannel::outcome(int result, const char* what) {
    switch (SSL_get_error(ssl_, result)) {
        case SSL_ERROR_WANT_READ:
            return {0, Wait::Readable, {}};
        case SSL_ERROR_WANT_WRITE:
            return {0, Wait::Writable, {}};
        case SSL_ERROR_ZERO_RETURN:
            return {};  // the peer's close alert: an orderly end
        case SSL_ERROR_SYSCALL:
            // The BIO saw a socket error, so its errno names the failure.
            if (source_->error != 0)
                return {0, Wait::None,
                        std::string("TLS ") + what + ": " + std::strerror(source_->error)};
            // The peer closed the socket without the alert: clients that
            // just go are common, and nothing is lost on this protocol.
            if (ERR_peek_error() == 0)
                return {};
            break;
        default:
            break;
    }
    // Every other case drains the queue into the text, e.g. "TLS read failed: " and the reasons.
    const std::string reasons = takeOpenSslErrors();
    return {0, Wait::None,
            std::string("TLS ") + what + " failed" + (reasons.empty() ? "" : ": " + reasons)};
}

}  // namespace pochta::server
