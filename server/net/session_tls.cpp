// The TLS half of a session (session.h): the handshake, and reads and
// writes through OpenSSL, each tried at once and waiting for the socket only
// when OpenSSL says so.
#include <asio/socket_base.hpp>
#include <exception>

#include "server/net/session.h"
#include "server/net/session_buffer.h"

namespace pochta::server {

// The connection's first byte began a TLS handshake: it runs before the
// first request, and the idle bound is the handshake's until it is done.
void Session::startTls(std::string firstBytes) {
    client_.tls = true;
    try {
        tls_ = std::make_unique<TlsChannel>(context_.settings.tls->current(),
                                            socket_.native_handle(), std::move(firstBytes));
    } catch (const std::exception& e) {
        stop(e.what());
        return;
    }
    handshaking_ = true;
    lastRequest_ = std::chrono::steady_clock::now();
    handshake();
}

void Session::handshake() {
    const TlsChannel::Step step = tls_->handshake();
    if (!step.error.empty()) {
        stop(step.error);
        return;
    }
    if (step.wait != TlsChannel::Wait::None) {
        awaitSocket(step.wait, [](Session& session) { session.handshake(); });
        return;
    }
    handshaking_ = false;
    lastRequest_ = std::chrono::steady_clock::now();
    pump();
}

// Calls `next` once the socket is ready as a TLS step asked; a wait that
// fails ends the connection.
template <typename Next>
void Session::awaitSocket(TlsChannel::Wait wait, Next next) {
    socket_.async_wait(wait == TlsChannel::Wait::Readable ? asio::socket_base::wait_read
                                                          : asio::socket_base::wait_write,
                       [self = shared_from_this(), next](asio::error_code ec) {
                           if (self->stopped_)
                               return;
                           if (ec) {
                               self->stop(ec.message());
                               return;
                           }
                           next(*self);
                       });
}

// Reads what OpenSSL has or the socket brings, until the framer wants no
// more or OpenSSL must wait for the socket. Taking the bytes may ask for more
// (pump() calls read()): the loop here goes on instead of a call deeper.
void Session::readTls() {
    reading_ = true;
    if (inTlsRead_)
        return;
    inTlsRead_ = true;
    while (reading_ && !stopped_) {
        const TlsChannel::Step step =
            tls_->read(sessionReadBuffer.data(), sessionReadBuffer.size());
        if (step.bytes > 0) {
            reading_ = false;
            received(std::string_view(sessionReadBuffer.data(), step.bytes));
            continue;
        }
        if (step.wait != TlsChannel::Wait::None) {
            awaitSocket(step.wait, [](Session& session) { session.readTls(); });
            break;
        }
        reading_ = false;
        lineWaitOver();  // a line said just before the peer left still counts
        stop(step.error.empty() ? "peer closed" : step.error);
    }
    inTlsRead_ = false;
}

// The front reply through OpenSSL from `sent` on: written at once while the
// socket takes it, else after a wait, which the stall sweep watches.
void Session::writeTls(std::size_t sent) {
    const std::string& bytes = replies_.front().bytes();
    while (sent < bytes.size()) {
        const TlsChannel::Step step = tls_->write(bytes.data() + sent, bytes.size() - sent);
        if (step.bytes > 0) {
            sent += step.bytes;
            continue;
        }
        if (step.wait != TlsChannel::Wait::None) {
            if (writeStart_ == std::chrono::steady_clock::time_point{})
                writeStart_ = std::chrono::steady_clock::now();
            awaitSocket(step.wait, [sent](Session& session) { session.writeTls(sent); });
            return;
        }
        stop(step.error.empty() ? "peer closed" : step.error);
        return;
    }
    writeStart_ = {};
    replyWritten();
}

}  // namespace pochta::server
