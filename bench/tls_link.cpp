/*
 * Wraps OpenSSL's client side for non-blocking sockets: the context is built once with TLS 1.2 as
 * the floor, no certificate check and no session cache, and each TlsLink owns one SSL bound to a
 * caller-owned fd. Every call clears OpenSSL's error queue and errno first, then result() turns
 * SSL_get_error into Io, so stale state from an earlier call cannot change the answer.
 */
#include "tls_link.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace pochta::bench {

TlsClientContext::TlsClientContext() : context_(SSL_CTX_new(TLS_client_method())) {
    if (context_ == nullptr || SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION) != 1) {
        std::fprintf(stderr, "tls: no client context: ");
        ERR_print_errors_fp(stderr);
        std::exit(1);
    }
    SSL_CTX_set_verify(context_, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_session_cache_mode(context_, SSL_SESS_CACHE_OFF);
    // A peer that closes without close_notify reads as closed, not as an
    // error: the server may close a link at once (a refused login).
    SSL_CTX_set_options(context_, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // ACCEPT_MOVING_WRITE_BUFFER lets a write retried after WantWrite pass the same bytes from
    // another address.
    SSL_CTX_set_mode(context_, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
}

TlsClientContext::~TlsClientContext() {
    SSL_CTX_free(context_);
}

TlsLink::TlsLink(const TlsClientContext& context, int fd) : ssl_(SSL_new(context.get())) {
    if (ssl_ != nullptr && SSL_set_fd(ssl_, fd) == 1) {
        // Sets the client role, so the first handshake() sends the ClientHello.
        SSL_set_connect_state(ssl_);
    } else {
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
}

TlsLink::~TlsLink() {
    SSL_free(ssl_);
}

TlsLink::Io TlsLink::result(int returned) {
    switch (SSL_get_error(ssl_, returned)) {
        case SSL_ERROR_NONE:
            return Io::Done;
        case SSL_ERROR_WANT_READ:
            return Io::WantRead;
        case SSL_ERROR_WANT_WRITE:
            return Io::WantWrite;
        case SSL_ERROR_ZERO_RETURN:
            return Io::Closed;
        case SSL_ERROR_SYSCALL:
            // A syscall error with errno 0 (the end of the stream without close_notify) or a reset
            // counts as the peer closing.
            return errno == 0 || errno == ECONNRESET ? Io::Closed : Io::Failed;
        default:
            return Io::Failed;
    }
}

TlsLink::Io TlsLink::handshake() {
    if (ssl_ == nullptr)
        return Io::Failed;
    ERR_clear_error();
    errno = 0;
    return result(SSL_do_handshake(ssl_));
}

TlsLink::Read TlsLink::read(char* buffer, std::size_t capacity) {
    if (ssl_ == nullptr)
        return {Io::Failed, 0};
    ERR_clear_error();
    errno = 0;
    std::size_t bytes = 0;
    const int returned = SSL_read_ex(ssl_, buffer, capacity, &bytes);
    // On success, Done carries the count SSL_read_ex stored; every other outcome is mapped by
    // result().
    return {returned == 1 ? Io::Done : result(returned), bytes};
}

TlsLink::Io TlsLink::write(std::string_view bytes) {
    if (ssl_ == nullptr)
        return Io::Failed;
    ERR_clear_error();
    errno = 0;
    std::size_t written = 0;
    const int returned = SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written);
    return returned == 1 ? Io::Done : result(returned);
}

void TlsLink::shutdown() {
    if (ssl_ == nullptr)
        return;
    ERR_clear_error();
    // The return value is ignored, so the peer's close_notify is never waited for here.
    SSL_shutdown(ssl_);
}

}  // namespace pochta::bench
