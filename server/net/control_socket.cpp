/*
 * Serves the local control socket. bound() replaces a stale socket file and binds with a
 * restricted mode. accept() hands each connection to a ControlConnection, which reads one
 * newline-ended request, runs it through ControlCommands with the peer's user name and writes the
 * reply before closing. The shared counter open_ caps how many connections are served at once, and
 * each connection lowers it when destroyed. Each connection stays alive through the shared_ptr
 * captured in its pending handlers.
 */
#include "server/net/control_socket.h"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace pochta::server {
namespace {

using Protocol = asio::local::stream_protocol;

constexpr std::size_t kMaxConnections = 16;
constexpr std::chrono::seconds kRequestTime{5};

// "alice (uid 1000)" from the peer's credentials.
std::string peerName(Protocol::socket& socket) {
    // SO_PEERCRED gives the uid of the connecting process. The user name is added when the
    // password database has that uid; otherwise only "uid 1000" is returned.
    ucred cred{};
    socklen_t size = sizeof cred;
    if (getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0)
        return "unknown user";
    std::array<char, 1024> buffer;
    passwd entry{};
    passwd* found = nullptr;
    getpwuid_r(cred.uid, &entry, buffer.data(), buffer.size(), &found);
    const std::string uid = "uid " + std::to_string(cred.uid);
    return found ? std::string(found->pw_name) + " (" + uid + ")" : uid;
}

// A socket file left by a server that died answers no connection; one that
// answers belongs to a running server.
void clearStaleSocket(const std::string& path) {
    struct stat st {};
    // Nothing at the path means there is nothing to clear.
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (!S_ISSOCK(st.st_mode))
        throw std::runtime_error(path + " exists and is not a socket");
    asio::io_context probe;
    Protocol::socket socket(probe);
    asio::error_code ec;
    // Only a running server accepts; a refused connection means the file is stale, and it is
    // removed below.
    socket.connect(Protocol::endpoint(path), ec);
    if (!ec)
        throw std::runtime_error("another pochta-server listens on " + path);
    ::unlink(path.c_str());
}

Protocol::acceptor bound(asio::io_context& loop, const std::string& path) {
    clearStaleSocket(path);
    Protocol::acceptor acceptor(loop);
    acceptor.open();
    // The mode is set at bind through the umask, so the socket is never
    // reachable by others, not even for a moment.
    const mode_t old = ::umask(0117);
    asio::error_code ec;
    // The umask is process-wide, so it is put back right after this bind.
    acceptor.bind(Protocol::endpoint(path), ec);
    ::umask(old);
    if (ec)
        throw std::runtime_error("cannot make the control socket " + path + ": " + ec.message());
    acceptor.listen();
    return acceptor;
}

// One connection: reads one line, answers, closes.
class ControlConnection : public std::enable_shared_from_this<ControlConnection> {
  public:
    ControlConnection(Protocol::socket socket, ControlCommands& commands,
                      std::function<void()> onClosed)
        : socket_(std::move(socket)),
          timer_(socket_.get_executor()),
          input_(kMaxControlRequest),
          commands_(commands),
          onClosed_(std::move(onClosed)) {}
    // Lowers the open count only once the last handler holding the connection is gone.
    ~ControlConnection() { onClosed_(); }

    void start() {
        timer_.expires_after(kRequestTime);
        timer_.async_wait([self = shared_from_this()](asio::error_code ec) {
            // Closing the socket aborts the pending read, whose handler then closes too.
            if (!ec)
                self->close();
        });
        // input_ is capped at kMaxControlRequest bytes, so a longer line without a newline makes
        // the read fail and the connection closes.
        asio::async_read_until(
            socket_, input_, '\n',
            [self = shared_from_this()](asio::error_code ec, std::size_t length) {
                if (ec) {
                    self->close();
                    return;
                }
                // length includes the newline, which is left out; any bytes read past it are
                // ignored.
                std::string line(asio::buffers_begin(self->input_.data()),
                                 asio::buffers_begin(self->input_.data()) + length - 1);
                self->reply_ = self->commands_.run(line, peerName(self->socket_));
                // reply_ is a member, so the buffer lives until the write completes.
                asio::async_write(self->socket_, asio::buffer(self->reply_),
                                  [self](asio::error_code, std::size_t) { self->close(); });
            });
    }

  private:
    void close() {
        asio::error_code ignored;
        // Cancelled so that the timer's handler, which holds a shared_ptr, ends and the connection
        // can be freed.
        timer_.cancel();
        socket_.close(ignored);
    }

    Protocol::socket socket_;
    asio::steady_timer timer_;
    asio::streambuf input_;
    std::string reply_;
    ControlCommands& commands_;
    std::function<void()> onClosed_;
};

}  // namespace

ControlSocket::ControlSocket(asio::io_context& loop, std::string path, ControlCommands& commands,
                             Log& log)
    : path_(std::move(path)),
      acceptor_(bound(loop, path_)),
      commands_(commands),
      log_(log),
      retryTimer_(loop) {}

ControlSocket::~ControlSocket() {
    stop();
}

void ControlSocket::start() {
    log_.line("control socket " + path_);
    accept();
}

void ControlSocket::stop() {
    if (stopped_)
        return;
    stopped_ = true;
    asio::error_code ignored;
    acceptor_.close(ignored);
    retryTimer_.cancel();
    ::unlink(path_.c_str());
}

void ControlSocket::accept() {
    acceptor_.async_accept([this](asio::error_code ec, Protocol::socket socket) {
        // After stop(), or once the acceptor is closed, accepting is not started again.
        if (stopped_ || ec == asio::error::operation_aborted)
            return;
        if (ec) {
            // Out of file descriptors, say: try again shortly instead of spinning.
            log_.line("control socket: accept failed: " + ec.message());
            retryTimer_.expires_after(std::chrono::milliseconds(100));
            retryTimer_.async_wait([this](asio::error_code wait) {
                if (!wait && !stopped_)
                    accept();
            });
            return;
        }
        // The 17th connection is accepted and closed at once, with no reply.
        if (*open_ >= kMaxConnections) {
            asio::error_code ignored;
            socket.close(ignored);
        } else {
            ++*open_;
            // The decrement captures its own copy of open_, so it still works after this
            // ControlSocket is gone.
            std::make_shared<ControlConnection>(std::move(socket), commands_, [open = open_] {
                --*open;
            })->start();
        }
        accept();
    });
}

}  // namespace pochta::server
