#include "server/session.h"

#include <array>
#include <asio/write.hpp>
#include <exception>

#include "protocol/cp1251.h"

namespace pochta::server {

namespace {

// Every session reads into this one buffer: a read completes on the loop
// thread and its bytes go into the session's framer before the handler
// returns. An idle session so holds no read buffer of its own.
thread_local std::array<char, 4096> readBuffer;

}  // namespace

Session::Session(asio::ip::tcp::socket socket, std::uint64_t id, RequestHandler& handler,
                 Worker& worker, Log& log, const SessionSettings& settings,
                 std::function<void()> onStopped)
    : socket_(std::move(socket)),
      idleTimer_(socket_.get_executor()),
      gapTimer_(socket_.get_executor()),
      handler_(handler),
      worker_(worker),
      log_(log),
      settings_(settings),
      onStopped_(std::move(onStopped)) {
    client_.id = id;
    client_.end = [this](std::string_view reason) { stop(reason); };
    asio::error_code ec;
    const auto peer = socket_.remote_endpoint(ec);
    client_.address = ec ? "unknown" : peer.address().to_string();
    socket_.set_option(asio::ip::tcp::no_delay(true), ec);
    socket_.non_blocking(true, ec);
}

void Session::start() {
    log_.line("opened #" + std::to_string(client_.id) + " from " + client_.address);
    lastRequest_ = std::chrono::steady_clock::now();
    waitIdle();
    pump();
}

void Session::stop(std::string_view reason) {
    if (stopped_)
        return;
    stopped_ = true;
    asio::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    idleTimer_.cancel();
    gapTimer_.cancel();
    replies_.clear();
    handler_.leave(client_);
    log_.line("closed #" + std::to_string(client_.id) + " (" + std::string(reason) + ")");
    onStopped_();
}

// Takes whole requests off the framer until it needs more bytes (then reads),
// a request waits for the worker, or too many replies wait to be written.
// Only pump starts a read, so at most one is in flight.
void Session::pump() {
    while (!stopped_ && !busy_ && replies_.size() < kMaxQueuedReplies) {
        RequestFramer::Next next = framer_.next();
        switch (next.status) {
            case RequestFramer::Status::Request:
                take(next.request);
                break;
            case RequestFramer::Status::NeedMore:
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
}

// Waits until the socket has bytes, then reads them into the shared buffer.
void Session::read() {
    socket_.async_wait(asio::ip::tcp::socket::wait_read,
                       [self = shared_from_this()](asio::error_code ec) {
                           if (self->stopped_)
                               return;
                           std::size_t n = 0;
                           if (!ec)
                               n = self->socket_.read_some(asio::buffer(readBuffer), ec);
                           if (ec == asio::error::would_block) {
                               self->read();
                               return;
                           }
                           if (ec) {
                               self->stop(ec == asio::error::eof ? "peer closed" : ec.message());
                               return;
                           }
                           self->framer_.append(std::string_view(readBuffer.data(), n));
                           self->pump();
                       });
}

void Session::take(const std::string& request) {
    lastRequest_ = std::chrono::steady_clock::now();
    try {
        const bool wasChat = client_.chat;
        Outcome outcome = handler_.handle(client_, decodeCp1251(request));
        if (client_.chat != wasChat)
            waitIdle();  // the other idle limit applies from now
        send(std::move(outcome.replies));
        if (outcome.wait) {
            // A write to the store: the next request waits for its commit.
            busy_ = true;
            outcome.wait([self = shared_from_this(), finish = std::move(outcome.finish)] {
                self->busy_ = false;
                self->send(finish(self->client_));
                self->pump();
            });
            return;
        }
        if (!outcome.work)
            return;
        busy_ = true;
        worker_.run(std::move(outcome.work),
                    [self = shared_from_this(), finish = std::move(outcome.finish)] {
                        self->busy_ = false;
                        // The request is carried out even when the peer has
                        // gone meanwhile; only its replies are dropped.
                        self->send(finish(self->client_));
                        self->pump();
                    });
    } catch (const std::exception& e) {
        stop(std::string("request failed: ") + e.what());
    }
}

void Session::send(Replies replies) {
    if (stopped_)
        return;
    for (const std::u16string& reply : replies)
        replies_.push_back(encodeCp1251(reply));
    if (!writing_)
        writeNext();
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
        gapTimer_.expires_at(gapEnd_);
        gapTimer_.async_wait([self = shared_from_this()](asio::error_code) {
            if (self->stopped_)
                return;
            self->gapEnd_ = {};
            self->writeNext();
        });
        return;
    }
    asio::async_write(socket_, asio::buffer(replies_.front()),
                      [self = shared_from_this()](asio::error_code ec, std::size_t) {
                          if (self->stopped_)
                              return;
                          if (ec) {
                              self->stop(ec.message());
                              return;
                          }
                          self->gapEnd_ =
                              std::chrono::steady_clock::now() + self->settings_.replyGap;
                          const bool wasFull = self->replies_.size() >= kMaxQueuedReplies;
                          self->replies_.erase(self->replies_.begin());
                          self->writeNext();
                          if (wasFull)
                              self->pump();
                      });
}

std::chrono::milliseconds Session::idleLimit() const {
    return client_.chat ? settings_.chatIdle : settings_.loginIdle;
}

// One timer for the connection's whole life: it wakes at the deadline the
// last request set, and closes the connection only if no request came since.
// Calling it again replaces the pending wait (which then ends as aborted).
void Session::waitIdle() {
    idleTimer_.expires_at(lastRequest_ + idleLimit());
    idleTimer_.async_wait([self = shared_from_this()](asio::error_code ec) {
        if (self->stopped_ || ec == asio::error::operation_aborted)
            return;
        if (std::chrono::steady_clock::now() >= self->lastRequest_ + self->idleLimit()) {
            self->stop(self->client_.chat ? "chat session silent" : "login link idle");
        } else {
            self->waitIdle();
        }
    });
}

}  // namespace pochta::server
