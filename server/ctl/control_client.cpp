/*
 * Sends one request over the Unix control socket and turns the reply into rows and a status,
 * throwing the errors pochtactl reports. askServer connects, writes the whole request line, then
 * reads until the server closes its end or the deadline passes. It hands the collected text to
 * readControlReply, which splits it into lines and fields and maps the status line to exceptions.
 * Fd holds the socket so it is closed on every return and every throw.
 */
#include "server/ctl/control_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

#include "server/control/control_line.h"

namespace pochta::server::ctl {
namespace {

// One deadline for the whole reply, counted from after the request is sent, not a limit on each
// read.
constexpr std::chrono::seconds kReplyTime{10};

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

std::vector<std::string> fieldsOf(std::string_view line) {
    std::vector<std::string> fields;
    for (const std::string_view f : splitControlFields(line))
        fields.emplace_back(f);
    return fields;
}

}  // namespace

ControlReply askServer(const std::string& socketPath, const DatabaseIdentity* database,
                       const std::vector<std::string>& fields) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, so a path exactly as long as sun_path is
    // refused; the memcpy below copies size() + 1 bytes to include that NUL.
    if (socketPath.size() >= sizeof address.sun_path)
        throw CtlError("the control socket's path is too long: " + socketPath);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);

    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0)
        throw CtlError(std::string("cannot make a socket: ") + std::strerror(errno));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // ENOENT means there is no socket file, and ECONNREFUSED means a socket file with no
        // listener, as after the server exits; both read as not running, while other errors read
        // as unreachable.
        if (errno == ENOENT || errno == ECONNREFUSED) {
            throw ServerNotRunning("pochta-server is not running (nothing listens at " +
                                   socketPath + "; give its --control path with --control)");
        }
        throw CtlError("cannot reach pochta-server at " + socketPath + ": " + std::strerror(errno));
    }

    // The version and the database key (kNoDatabase for requests about no database) come before
    // the caller's fields, so the server can tell which version and database the request is for.
    std::vector<std::string> all = {std::string(kControlVersion),
                                    database ? database->key : std::string(kNoDatabase)};
    all.insert(all.end(), fields.begin(), fields.end());
    const std::string request = controlLine(all);
    // send may write only part of the request; the loop resumes at `sent` until all of it is out,
    // and retries on EINTR.
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n =
            ::send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw CtlError(std::string("pochta-server closed the control socket: ") +
                           std::strerror(errno));
        sent += static_cast<std::size_t>(n);
    }

    std::string reply;
    const auto deadline = std::chrono::steady_clock::now() + kReplyTime;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd.get(), POLLIN, 0};
        // A zero from poll is the timeout; `left` reaching zero between reads also ends the wait.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0)
            throw CtlError("pochta-server did not answer within 10 s");
        char buffer[4096];
        const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Reading ends when the server closes its end (recv returns 0) or recv fails;
        // readControlReply then judges whether what arrived is whole.
        if (n <= 0)
            break;
        reply.append(buffer, static_cast<std::size_t>(n));
    }

    return readControlReply(reply, socketPath, database);
}

ControlReply readControlReply(const std::string& reply, const std::string& socketPath,
                              const DatabaseIdentity* database) {
    ControlReply out;
    std::size_t start = 0;
    while (start < reply.size()) {
        const std::size_t end = reply.find(kControlLineEnd, start);
        if (end == std::string::npos)
            break;
        out.rows.push_back(fieldsOf(std::string_view(reply).substr(start, end - start)));
        start = end + 1;
    }
    // An empty reply, or one whose last bytes lack a line end, is cut short: two whole lines
    // followed by part of a third throws rather than returning the two.
    if (out.rows.empty() || start != reply.size())
        throw CtlError("pochta-server's answer was cut short");
    // The last line is the status and the ones before it are the rows, so a reply of three lines
    // gives two rows.
    out.status = out.rows.back();
    out.rows.pop_back();
    const std::string why = out.status.size() > 1 ? out.status[1] : "";
    if (out.status[0] == kControlOtherDatabase) {
        throw OtherDatabase((database ? database->name : std::string("the database")) +
                            " is not the database the server at " + socketPath +
                            " serves (it serves " + why + ")");
    }
    // A server from before requests carried their version and database.
    if (out.status[0] == kControlError &&
        why == "unknown request " + std::string(kControlVersion)) {
        throw CtlError("pochta-server at " + socketPath +
                       " is older than this pochtactl (restart it with the installed version)");
    }
    // This general check must come after the version check above, or an old server's refusal would
    // be reported as a plain refusal.
    if (out.status[0] == kControlError)
        throw CtlError("pochta-server refused: " + why);
    // A first field other than the known ones is rejected rather than taken as success.
    if (out.status[0] != kControlOk)
        throw CtlError("pochta-server's answer was not understood");
    return out;
}

}  // namespace pochta::server::ctl
