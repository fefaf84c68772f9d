#include "server/net/session.h"

#include <algorithm>
#include <array>
#include <asio/write.hpp>
#include <exception>
#include <limits>

#include "protocol/cp1251.h"
#include "server/net/listener.h"
#include "server/net/session_buffer.h"

namespace pochta::server {

Session::Session(asio::ip::tcp::socket socket, std::uint64_t id, std::string address,
                 const SessionContext& context)
    : socket_(std::move(socket)), context_(context) {
    client_.id = id;
    client_.address = std::move(address);
    client_.end = this;
    asio::error_code ec;
    socket_.set_option(asio::ip::tcp::no_delay(true), ec);
    // A peer that does not read leaves at most this much in the kernel.
    setSendBuffer(context_.settings.sendBufferBytes);
    // A blocking socket would stall the loop on its first read or write:
    // such a connection is closed as soon as it starts.
    socket_.non_blocking(true, ec);
    blocking_ = static_cast<bool>(ec);
    if (context_.settings.proxyProtocol || context_.settings.tls != nullptr) {
        opening_ = std::make_unique<ConnectionOpening>(ConnectionOpening::Settings{
            context_.settings.proxyProtocol, context_.settings.tls != nullptr});
    }
}

void Session::start() {
    lastRequest_ = std::chrono::steady_clock::now();
    if (blocking_) {
        stop("socket not made non-blocking");
        return;
    }
    if (!context_.settings.proxyProtocol)
        opened();
    if (opening_) {
        read();
        return;
    }
    pump();
}

void Session::opened() {
    context_.log.peer(client_.address,
                      "opened #" + std::to_string(client_.id) + " from " + client_.address);
}

void Session::received(std::string_view bytes) {
    if (opening_) {
        openingReceived(bytes);
        return;
    }
    lineEnds_ = {};  // the bytes decide whether a waiting line goes on
    framer_.append(bytes);
    pump();
}

// The PROXY header and the first byte after it, over as many reads as it
// takes; the bytes after the header are the first request's, or the start
// of the TLS handshake.
void Session::openingReceived(std::string_view bytes) {
    using Status = ConnectionOpening::Status;
    const ConnectionOpening::Decision& decision = opening_->feed(bytes);
    if (decision.status == Status::NeedMore) {
        read();
        return;
    }
    if (decision.status == Status::Malformed) {
        stop("PROXY header refused: " + std::string(decision.problem));
        return;
    }
    const bool tls = decision.status == Status::Tls;
    const std::optional<ProxyHeader> header = decision.header;
    std::string first(opening_->rest());
    opening_.reset();
    if (header) {
        if (header->kind == ProxyHeader::Kind::Local) {
            quiet_ = true;
            stop("health check");
            return;
        }
        const std::string balancer = client_.address;
        if (header->kind == ProxyHeader::Kind::Proxied)
            client_.address = header->address;
        client_.tls = header->tls;
        if (!context_.listener.admitted(client_.id, client_.address)) {
            quiet_ = true;  // the listener logged why
            stop("refused");
            return;
        }
        lastRequest_ = std::chrono::steady_clock::now();
        context_.log.peer(client_.address, "opened #" + std::to_string(client_.id) + " from " +
                                               client_.address + " via " + balancer);
    }
    if (tls) {
        startTls(std::move(first));
        return;
    }
    framer_.append(first);
    pump();
}

void Session::stop(std::string_view reason) {
    if (stopped_)
        return;
    stopped_ = true;
    // Dropping the check below may let go of the last other owner.
    const auto keep = shared_from_this();
    if (tls_)
        tls_->close();
    asio::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    if (gapTimer_)
        gapTimer_->cancel();
    if (lineTimer_)
        lineTimer_->cancel();
    replies_.clear();
    if (busy_)
        context_.checks.cancel(client_.id);  // dropped unless it runs already
    context_.handler.leave(client_);
    if (!quiet_) {
        context_.log.peer(client_.address, "closed #" + std::to_string(client_.id) + " (" +
                                               std::string(reason) + ")");
    }
    context_.listener.stopped(client_.id, client_.address);
}

// Takes whole requests off the framer until it needs more bytes (then reads),
// a request waits for its password check, or too many replies wait to be
// written. At most one read is in flight.
void Session::pump() {
    while (!stopped_ && !busy_ && replies_.size() < kMaxQueuedReplies) {
        RequestFramer::Next next = framer_.next();
        switch (next.status) {
            case RequestFramer::Status::Request:
                take(next.request);
                break;
            case RequestFramer::Status::LineMayEnd:
                if (framer_.pending() < kWholeSegment) {
                    framer_.endLine();
                    break;
                }
                waitForLineEnd();
                if (!reading_)
                    read();
                return;
            case RequestFramer::Status::NeedMore:
                if (!reading_)
                    read();
                return;
            case RequestFramer::Status::Invalid:
                stop("bytes that start no request");
                return;
            case RequestFramer::Status::TooLong:
                stop("request over " + std::to_string(kMaxRequestBytes) + " bytes");
                return;
        }
    }
    if (busy_)
        watchWhileBusy();
}

// A chat line's bytes stop at a "~": the next bytes (received()) or, after
// kLineEndWait without any, lineWaitOver() decide where it ends. The wait
// for one "~" is armed once, however often pump() meets it; a timer that
// fires after the bytes came or for an earlier "~" finds its end moved and
// does nothing.
void Session::waitForLineEnd() {
    if (lineEnds_ != std::chrono::steady_clock::time_point{})
        return;
    lineEnds_ = std::chrono::steady_clock::now() + kLineEndWait;
    if (!lineTimer_)
        lineTimer_ = std::make_unique<asio::steady_timer>(socket_.get_executor());
    lineTimer_->expires_at(lineEnds_);
    lineTimer_->async_wait([self = shared_from_this()](asio::error_code) {
        if (self->stopped_ || self->lineEnds_ == std::chrono::steady_clock::time_point{} ||
            std::chrono::steady_clock::now() < self->lineEnds_)
            return;
        self->lineWaitOver();
    });
}

// No more bytes came for the waiting line (or none can: the peer is gone):
// it ends at its last "~" and is taken.
void Session::lineWaitOver() {
    if (lineEnds_ == std::chrono::steady_clock::time_point{})
        return;
    lineEnds_ = {};
    framer_.endLine();
    pump();
}

// While its password check waits, the connection is still read (up to one
// request's worth), so that a peer that has gone is noticed and its check
// dropped before it runs. What is already there is read at once: a peer
// that sent its "LOG" and closed is gone before the check can start.
void Session::watchWhileBusy() {
    if (tls_) {
        if (!reading_ && framer_.held() < kMaxRequestBytes)
            readTls();
        return;
    }
    while (!stopped_ && busy_ && !reading_ && framer_.held() < kMaxRequestBytes) {
        asio::error_code ec;
        const std::size_t n = socket_.read_some(asio::buffer(sessionReadBuffer), ec);
        if (ec == asio::error::would_block) {
            read();
            return;
        }
        if (ec) {
            stop(ec == asio::error::eof ? "peer closed" : ec.message());
            return;
        }
        framer_.append(std::string_view(sessionReadBuffer.data(), n));
    }
}

// Reads what the socket has. The read waits in the session's own few bytes,
// which hold a poll whole; a read that fills them takes the rest at once into
// the shared buffer. A read (unlike a wait for readability, which re-arms the
// socket in epoll each time) is first tried at once and otherwise queued
// without a system call, so a request costs its recv and its send only.
void Session::read() {
    if (tls_) {
        readTls();
        return;
    }
    reading_ = true;
    socket_.async_read_some(
        asio::buffer(first_), [self = shared_from_this()](asio::error_code ec, std::size_t n) {
            self->reading_ = false;
            if (self->stopped_)
                return;
            if (ec) {
                // Before a whole header: the balancer's probe, not a user.
                if (ec == asio::error::eof && self->opening_ && self->opening_->headerPending())
                    self->quiet_ = true;
                // A line said just before the peer left still counts.
                self->lineWaitOver();
                self->stop(ec == asio::error::eof ? "peer closed" : ec.message());
                return;
            }
            if (n < self->first_.size()) {
                self->received(std::string_view(self->first_.data(), n));
                return;
            }
            std::copy_n(self->first_.data(), n, sessionReadBuffer.data());
            // An error here (the peer gone) shows again at the next read.
            asio::error_code more;
            n += self->socket_.read_some(
                asio::buffer(sessionReadBuffer.data() + n, sessionReadBuffer.size() - n), more);
            self->received(std::string_view(sessionReadBuffer.data(), n));
        });
}

void Session::take(const std::string& request) {
    try {
        carryOut(context_.handler.handle(client_, decodeCp1251(request)), *this,
                 shared_from_this());
    } catch (const std::exception& e) {
        stop(std::string("request failed: ") + e.what());
    }
}

// The request counts as activity; a session that became a chat session with
// it is told to the listener once.
void Session::handled() {
    lastRequest_ = std::chrono::steady_clock::now();
    if (client_.chat && !joined_) {
        joined_ = true;
        context_.listener.joinedChat(client_.id, client_.address);
    }
}

// The password check goes to the check runner. The request is carried out
// even when the peer has gone while its check ran; only its replies are
// dropped.
void Session::check(Outcome::PasswordCheck check) {
    busy_ = true;
    const auto self = shared_from_this();
    CheckRunner::Job job{
        std::move(check.work),
        [self, finish = std::move(check.finish)] { self->checked(finish(self->client_)); },
        [self] { self->checked(self->context_.handler.busy(self->client_)); },
        [self](const std::string& error) {
            self->checked(self->context_.handler.checkFailed(self->client_, error));
        }};
    if (!context_.checks.submit({client_.id, client_.address, std::move(check.terms)},
                                std::move(job))) {
        busy_ = false;
        send(context_.handler.busy(client_));
    }
}

// The password check is over (or could not wait): its replies go out, the
// idle time counts from now, and the next request may be taken.
void Session::checked(Replies replies) {
    busy_ = false;
    lastRequest_ = std::chrono::steady_clock::now();
    send(std::move(replies));
    pump();
}

void Session::send(Replies replies) {
    if (stopped_)
        return;
    for (Reply& reply : replies)
        replies_.push_back(std::move(reply));
    if (!writing_)
        writeNext();
}

bool Session::push(const Reply& reply) {
    if (stopped_ || !joined_)
        return false;
    const std::string_view code = std::string_view(reply.bytes()).substr(0, 3);
    // The front reply is being written (or waits for the gap) while
    // writing_; every later one is unsent.
    for (std::size_t i = writing_ ? 1 : 0; i < replies_.size(); ++i) {
        if (std::string_view(replies_[i].bytes()).substr(0, 3) == code) {
            replies_[i] = reply;
            return true;
        }
    }
    replies_.push_back(reply);
    if (!writing_)
        writeNext();
    return true;
}

// The gap runs from the end of one write to the start of the next. A timer
// is armed only when a reply is ready sooner than that; the client's polls
// come seconds apart, so most replies go out at once.
void Session::writeNext() {
    if (stopped_ || replies_.empty()) {
        writing_ = false;
        return;
    }
    writing_ = true;
    if (std::chrono::steady_clock::now() < gapEnd_) {
        if (!gapTimer_)
            gapTimer_ = std::make_unique<asio::steady_timer>(socket_.get_executor());
        gapTimer_->expires_at(gapEnd_);
        gapTimer_->async_wait([self = shared_from_this()](asio::error_code) {
            if (self->stopped_)
                return;
            self->gapEnd_ = {};
            self->writeNext();
        });
        return;
    }
    // A reply longer than the send buffer (the "AUS" of a large room) would
    // go out in pieces, a wait for the socket between each: the buffer grows
    // to hold it whole. So a socket holds at most the larger of the limit and
    // the longest reply, which the room's size bounds.
    const std::string& bytes = replies_.front().bytes();
    const std::size_t onWire = tls_ ? TlsChannel::onWire(bytes.size()) : bytes.size();
    if (onWire > sendBufferBytes_)
        setSendBuffer(std::min(onWire, kMaxSendBufferBytes));
    if (tls_) {
        writeTls(0);
        return;
    }
    // The socket almost always has room: the reply goes out now, one send
    // and no trip through the loop. Only what the kernel did not take waits
    // for the socket.
    std::size_t sent = 0;
    asio::error_code ec;
    while (sent < bytes.size() && !ec)
        sent += socket_.write_some(asio::buffer(bytes.data() + sent, bytes.size() - sent), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
        writeRest(sent);
        return;
    }
    if (ec) {
        stop(ec.message());
        return;
    }
    replyWritten();
}

// The rest of the front reply, once the socket has room; the stall sweep
// (overdue()) watches it from now.
void Session::writeRest(std::size_t sent) {
    writeStart_ = std::chrono::steady_clock::now();
    // The queue's copy keeps the (maybe shared) bytes alive until the write
    // completes.
    const std::string& bytes = replies_.front().bytes();
    asio::async_write(socket_, asio::buffer(bytes.data() + sent, bytes.size() - sent),
                      [self = shared_from_this()](asio::error_code ec, std::size_t) {
                          if (self->stopped_)
                              return;
                          self->writeStart_ = {};
                          if (ec) {
                              self->stop(ec.message());
                              return;
                          }
                          self->replyWritten();
                      });
}

// The front reply is out: the gap starts, and the next reply (or a request
// that waited for room in the queue) goes on.
void Session::replyWritten() {
    gapEnd_ = std::chrono::steady_clock::now() + context_.settings.replyGap;
    const bool wasFull = replies_.size() >= kMaxQueuedReplies;
    replies_.erase(replies_.begin());
    writeNext();
    if (wasFull)
        pump();
}

void Session::setSendBuffer(std::size_t bytes) {
    bytes = std::min<std::size_t>(bytes, std::numeric_limits<int>::max() / 2);
    asio::error_code ec;
    socket_.set_option(asio::socket_base::send_buffer_size(static_cast<int>(bytes)), ec);
    sendBufferBytes_ = static_cast<std::uint32_t>(bytes);
}

std::chrono::milliseconds Session::idleLimit() const {
    return client_.chat ? context_.settings.chatIdle : context_.settings.loginIdle;
}

// A link behind a balancer has `proxyHeaderWait` for its header; a write
// that has waited `sendStall` for the peer ends the link whatever else it
// does; otherwise the link is idle once no request was handled for its
// limit, unless it waits for its password check or the store.
std::optional<std::string_view> Session::overdue(std::chrono::steady_clock::time_point now) const {
    if (stopped_)
        return std::nullopt;
    if (opening_ && opening_->headerPending()) {
        if (now >= lastRequest_ + context_.settings.proxyHeaderWait)
            return "no whole PROXY header in time";
        return std::nullopt;
    }
    if (handshaking_) {
        if (now >= lastRequest_ + kTlsHandshakeWait)
            return "TLS handshake not done in time";
        return std::nullopt;
    }
    if (writeStart_ != std::chrono::steady_clock::time_point{} &&
        now >= writeStart_ + context_.settings.sendStall)
        return "the peer reads nothing";
    if (!busy_ && now >= lastRequest_ + idleLimit())
        return client_.chat ? "chat session silent" : "login link idle";
    return std::nullopt;
}

}  // namespace pochta::server
