/*
 * Accepts TCP connections one after another on the loop thread. Each gets a growing id, and gets a
 * Session while fewer than maxConnections are open; each Session's callback lowers the count. A
 * failed accept is retried after 100 ms by retryTimer_. stop() closes the acceptor and cancels
 * that timer, which ends both the accept chain and the retry chain.
 */
#include "server/listener.h"

#include <memory>

namespace pochta::server {

Listener::Listener(asio::io_context& loop, const asio::ip::tcp::endpoint& endpoint,
                   RequestHandler& handler, Worker& worker, Log& log,
                   const SessionSettings& settings, std::size_t maxConnections)
    : acceptor_(loop, endpoint, /*reuse_addr=*/true),
      retryTimer_(loop),
      handler_(handler),
      worker_(worker),
      log_(log),
      settings_(settings),
      maxConnections_(maxConnections) {}

void Listener::start() {
    log_.line("listening on " + acceptor_.local_endpoint().address().to_string() + ":" +
              std::to_string(acceptor_.local_endpoint().port()));
    accept();
}

void Listener::stop() {
    asio::error_code ignored;
    acceptor_.close(ignored);
    retryTimer_.cancel();
}

void Listener::accept() {
    acceptor_.async_accept([this](asio::error_code ec, asio::ip::tcp::socket socket) {
        // After stop() the pending accept completes aborted or finds the acceptor closed, and
        // returning here ends the chain.
        if (ec == asio::error::operation_aborted || !acceptor_.is_open())
            return;
        if (ec) {
            log_.line("accept failed: " + ec.message());
            retryTimer_.expires_after(std::chrono::milliseconds(100));
            retryTimer_.async_wait([this](asio::error_code wait) {
                if (!wait)
                    accept();
            });
            return;
        }
        // Refused connections also take an id, so ids in the log stay distinct.
        const std::uint64_t id = nextId_++;
        if (open_ >= maxConnections_) {
            log_.line("refused #" + std::to_string(id) + " (" + std::to_string(open_) +
                      " connections open)");
            asio::error_code ignored;
            socket.close(ignored);
        } else {
            // Counted before the Session starts; its callback undoes this when it ends.
            ++open_;
            std::make_shared<Session>(std::move(socket), id, handler_, worker_, log_, settings_,
                                      [this] { --open_; })
                ->start();
        }
        // Re-armed after either outcome, so a refusal does not stop accepting.
        accept();
    });
}

}  // namespace pochta::server
