// The control socket: a Unix domain socket at the path given with --control,
// where pochtactl tells the running server what it changed and asks who is
// connected (the requests are in control_commands.h). Never TCP: only local
// users whom the file's mode lets in can reach it. The socket is made with
// mode 0660 (owner and group; systemd's RuntimeDirectory keeps its folder to
// the service's user), so the operator runs pochtactl as root or as the
// service's user or group.
//
// Each connection carries one request line and gets one reply, then closes.
// Bounded: a request over kMaxControlRequest bytes or not finished within 5 s
// is dropped, and at most 16 connections are served at once. The log names
// the sending user from the socket's peer credentials.
//
// The constructor throws std::runtime_error when the path is in use by a
// running server or cannot be bound; a socket left behind by a server that
// died is replaced. stop() closes it and removes the file. Loop thread only;
// must outlive the io_context's run().
#pragma once

#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/steady_timer.hpp>
#include <cstddef>
#include <memory>
#include <string>

#include "server/base/log.h"
#include "server/control/control_commands.h"

namespace pochta::server {

class ControlSocket {
  public:
    ControlSocket(asio::io_context& loop, std::string path, ControlCommands& commands, Log& log);
    ~ControlSocket();
    ControlSocket(const ControlSocket&) = delete;
    ControlSocket& operator=(const ControlSocket&) = delete;

    void start();
    void stop();

  private:
    void accept();

    std::string path_;
    asio::local::stream_protocol::acceptor acceptor_;
    ControlCommands& commands_;
    Log& log_;
    asio::steady_timer retryTimer_;
    // Shared with the connections, which may outlive this object at exit.
    std::shared_ptr<std::size_t> open_ = std::make_shared<std::size_t>(0);
    bool stopped_ = false;
};

}  // namespace pochta::server
