// The listening socket: accepts connections on the server's address, port
// 12345, and gives each its Session. Over the connection cap a new connection
// is closed at once. When accepting fails (for example when the process is
// out of file descriptors) it tries again after a short pause instead of
// spinning. Loop thread only; must outlive the io_context's run().
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <cstddef>
#include <cstdint>

#include "server/log.h"
#include "server/request_handler.h"
#include "server/session.h"
#include "server/worker.h"

namespace pochta::server {

class Listener {
  public:
    // Binds and listens; throws asio::system_error when it cannot.
    Listener(asio::io_context& loop, const asio::ip::tcp::endpoint& endpoint,
             RequestHandler& handler, Worker& worker, Log& log, const SessionSettings& settings,
             std::size_t maxConnections);

    void start();
    void stop();

  private:
    void accept();

    asio::ip::tcp::acceptor acceptor_;
    asio::steady_timer retryTimer_;
    RequestHandler& handler_;
    Worker& worker_;
    Log& log_;
    SessionSettings settings_;
    std::size_t maxConnections_;
    std::size_t open_ = 0;
    std::uint64_t nextId_ = 1;
};

}  // namespace pochta::server
