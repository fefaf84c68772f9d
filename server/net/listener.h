// The listening socket: accepts connections on the server's address, port
// 12345, and gives each its Session. The connection table (connection_table.h)
// decides whether a new connection may stay: over the cap in all or per
// address it is closed at once; over the bound on login links the oldest
// login link of the address holding the most is closed instead. When
// accepting fails (for example when the process is out of file descriptors)
// it tries again after a short pause instead of spinning. Knows every open
// session by id, so that close() can end one (a chat session its account
// has replaced). Loop thread only; must outlive the io_context's run().
//
// One sweep closes the idle links (Session::overdue) of every session, a
// tenth of the shortest idle limit apart (at most 1 s): a link is closed
// within that much after its limit, and no session keeps a timer while it
// idles.
//
// Behind a balancer (SessionSettings::proxyProtocol) every connection comes
// from the balancer's address, so a connection is counted under its address
// only once its session has read the PROXY header (admitted()); until then
// it counts against the cap in all only.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "server/base/log.h"
#include "server/limits/connection_table.h"
#include "server/net/check_runner.h"
#include "server/net/session.h"
#include "server/room/request_handler.h"

namespace pochta::server {

class Listener {
  public:
    // Binds and listens; throws asio::system_error when it cannot.
    Listener(asio::io_context& loop, const asio::ip::tcp::endpoint& endpoint,
             RequestHandler& handler, CheckRunner& checks, Log& log,
             const SessionSettings& settings, const ConnectionTable::Settings& limits);

    void start();
    void stop();

    // Closes the session with that id, if it is open.
    void close(std::uint64_t id, std::string_view reason);
    // The chat sessions open now.
    std::size_t chatSessions() const { return table_.connections() - table_.loginLinks(); }
    // Queues `reply` on every chat session (Session::push); returns on how
    // many.
    std::size_t push(const Reply& reply);

    // Called by sessions. admitted(): the PROXY header named the peer's
    // address; false when the connection may not stay (logged here).
    bool admitted(std::uint64_t id, const std::string& address);
    void joinedChat(std::uint64_t id, const std::string& address);
    void stopped(std::uint64_t id, const std::string& address);

  private:
    void accept();
    void sweep();
    void admit(asio::ip::tcp::socket socket);
    bool refused(std::uint64_t id, const std::string& address,
                 const ConnectionTable::Admission& admission);

    asio::ip::tcp::acceptor acceptor_;
    asio::steady_timer retryTimer_;
    asio::steady_timer sweepTimer_;
    std::chrono::milliseconds sweepEvery_;
    SessionContext context_;  // every session's; log and settings here too
    ConnectionTable::Settings limits_;
    ConnectionTable table_;
    // Every open session; a session removes itself in its stop(), before
    // it can go away.
    std::unordered_map<std::uint64_t, Session*> sessions_;
    std::unordered_set<std::uint64_t> awaitingHeader_;  // open, not yet in table_
    std::uint64_t nextId_ = 1;
};

}  // namespace pochta::server
