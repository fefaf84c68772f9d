/*
 * Relays TCP between clients and the server on one background thread, re-pacing the server's bytes
 * into timed pieces. run() loops: for each connection, pump() closes off a reply after a quiet gap
 * and sends the pieces that are due, then poll() waits for new bytes, a new client, the wake pipe
 * or the next due time. Client bytes go straight to the server; server bytes gather into Reply
 * entries queued per Connection. The mutex guards only the counts and the recording, which the
 * test reads from its own thread while run() updates them.
 */
#include "support/loopback_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <list>
#include <stdexcept>

namespace pochta::testing {
namespace {

using Clock = std::chrono::steady_clock;
// Both the listening side and the server side use this port; only the addresses differ.
constexpr unsigned short kPort = 12345;

// Throws for anything inet_pton does not accept as a dotted IPv4 address, so host names are
// refused.
sockaddr_in addressOf(const std::string& text, unsigned short port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (inet_pton(AF_INET, text.c_str(), &a.sin_addr) != 1)
        throw std::runtime_error("not an IPv4 address: " + text);
    return a;
}

// The return value is ignored; a failure only means pieces may be coalesced.
void setNoDelay(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Sends all bytes (blocking); false when the peer is gone.
bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE ending the
        // test process.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Connects to the server from the relay's own address; -1 on failure.
int connectToServer(const RelayOptions& options) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Binding to the listen address with port 0 makes the kernel pick a free port, so the server
    // sees the relay's address as the peer.
    const sockaddr_in from = addressOf(options.listen, 0);
    const sockaddr_in to = addressOf(options.server, kPort);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    setNoDelay(fd);
    return fd;
}

// One burst of server bytes, with how far it has been sent; cutAt stays npos for a reply that is
// not cut.
struct Reply {
    std::string bytes;
    std::size_t sent = 0;
    std::size_t cutAt = std::string::npos;  // decided when the reply is whole
    bool whole = false;                     // the server paused after it
    std::size_t pieces = 0;
};

// Lives in a std::list and is never copied or moved, so its destructor closes each socket exactly
// once, when the connection is erased or the list is destroyed.
struct Connection {
    int client = -1;
    int server = -1;
    std::deque<Reply> replies;  // from the server, oldest first
    Clock::time_point lastRead{};
    Clock::time_point nextPiece{};
    bool serverDone = false;  // the server closed its side: deliver what is held, then close
    bool clientGone = false;  // the client closed its side or cannot be written to: close now

    ~Connection() {
        if (client >= 0)
            close(client);
        if (server >= 0)
            close(server);
    }
};

}  // namespace

LoopbackRelay::LoopbackRelay(RelayOptions options) : options_(std::move(options)) {
    if (options_.pieceBytes == 0)
        throw std::runtime_error("relay: pieces of 0 bytes");
    // Checks the server address here so that a bad one throws from the constructor instead of
    // failing every connect on the thread.
    addressOf(options_.server, kPort);  // throws when it is no address
    if (pipe2(wake_, O_CLOEXEC) != 0)
        throw std::runtime_error("relay: pipe failed");
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in at = addressOf(options_.listen, kPort);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
        listen(listener_, 64) != 0) {
        const int error = errno;
        if (listener_ >= 0)
            close(listener_);
        close(wake_[0]);
        close(wake_[1]);
        throw std::runtime_error("relay: cannot listen on " + options_.listen + ": " +
                                 std::to_string(error));
    }
    // run() is started only after the listener is bound, so a client can connect as soon as the
    // constructor returns.
    thread_ = std::thread([this] {
        try {
            run();
        } catch (...) {
            // Out of memory: the relay stops; its connections close.
        }
    });
}

LoopbackRelay::~LoopbackRelay() {
    const char stop = 1;
    (void)!write(wake_[1], &stop, 1);
    thread_.join();
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
}

RelayCounts LoopbackRelay::counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

std::string LoopbackRelay::recorded() const {
    std::lock_guard lock(mutex_);
    return recorded_;
}

void LoopbackRelay::run() {
    std::list<Connection> connections;
    std::vector<char> buffer(65536);

    // Locks for each chunk so the test's recorded() sees bytes in the order they passed, both
    // directions interleaved.
    const auto record = [this](const char* bytes, std::size_t size) {
        if (!options_.record)
            return;
        std::lock_guard lock(mutex_);
        recorded_.append(bytes, size);
    };

    const auto beginsWithCutCode = [this](const std::string& bytes) {
        return std::any_of(options_.cutCodes.begin(), options_.cutCodes.end(),
                           [&](const std::string& code) { return bytes.starts_with(code); });
    };

    // Marks replies whole and sends every piece that is due; returns the
    // time of the next thing to do for this connection.
    const auto pump = [&](Connection& c, Clock::time_point now) -> Clock::time_point {
        Clock::time_point next = Clock::time_point::max();
        // Only the newest reply can still be growing; it is closed off once the server has been
        // quiet for kReplyGap or has closed.
        if (!c.replies.empty() && !c.replies.back().whole) {
            if (now - c.lastRead >= kReplyGap || c.serverDone) {
                c.replies.back().whole = true;
            } else {
                next = c.lastRead + kReplyGap;
            }
        }
        while (!c.replies.empty() && c.replies.front().whole) {
            Reply& r = c.replies.front();
            // The pause applies across replies too, because nextPiece is kept per connection and
            // not per reply.
            if (now < c.nextPiece)
                return std::min(next, c.nextPiece);
            // The cut is chosen only once the reply is whole and before its first piece, so the
            // middle is that of the complete reply; a reply of one byte is never cut, which keeps
            // cutAt above 0.
            if (r.sent == 0 && r.cutAt == std::string::npos && r.bytes.size() > 1 &&
                beginsWithCutCode(r.bytes)) {
                r.cutAt = r.bytes.size() / 2;
            }
            // With 100 bytes cut at 50 and pieces of 30: pieces are 0–30, then 30–50 (stopped at
            // the cut), then 50–80 after cutPause, and 80–100.
            std::size_t end = std::min(r.bytes.size(), r.sent + options_.pieceBytes);
            const bool atCut = r.sent < r.cutAt && end >= r.cutAt;
            if (atCut)
                end = r.cutAt;
            if (!sendAll(c.client, r.bytes.data() + r.sent, end - r.sent)) {
                c.clientGone = true;
                return next;
            }
            record(r.bytes.data() + r.sent, end - r.sent);
            r.sent = end;
            ++r.pieces;
            // A failed send returns before this, so its bytes are neither recorded nor counted.
            c.nextPiece = now + (atCut ? options_.cutPause : options_.pause);
            std::lock_guard lock(mutex_);
            ++counts_.pieces;
            if (atCut)
                ++counts_.cuts;
            // After the last piece the reply is dropped; nextPiece still holds the pause, so the
            // next reply's first piece waits too.
            if (r.sent == r.bytes.size()) {
                ++counts_.replies;
                counts_.mostPieces = std::max(counts_.mostPieces, r.pieces);
                c.replies.pop_front();
            }
        }
        if (!c.replies.empty() && c.replies.front().whole)
            next = std::min(next, c.nextPiece);
        return next;
    };

    for (;;) {
        // Due pieces first, then wait for bytes or the next due time.
        const Clock::time_point now = Clock::now();
        Clock::time_point next = Clock::time_point::max();
        for (auto it = connections.begin(); it != connections.end();) {
            next = std::min(next, pump(*it, now));
            // Erasing here, before the poll set is built, keeps the pairs of descriptors aligned
            // with the list in the reading loop below.
            if (it->clientGone || (it->serverDone && it->replies.empty())) {
                it = connections.erase(it);
            } else {
                ++it;
            }
        }

        // Index 0 is the wake pipe, 1 the listener, then a client and server descriptor for each
        // connection, in list order.
        std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        for (const Connection& c : connections) {
            fds.push_back({c.client, POLLIN, 0});
            // A negative descriptor is ignored by poll, so a closed server side is not reported
            // again and again as readable at end of file.
            fds.push_back({c.serverDone ? -1 : c.server, POLLIN, 0});
        }
        int timeout = -1;
        if (next != Clock::time_point::max()) {
            // Rounds up so poll does not wake a little early and spin until the due time; 2.3 ms
            // waits 3.
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
            timeout = static_cast<int>(std::max<std::int64_t>(0, wait.count()));
        }
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            return;
        if (fds[0].revents != 0)
            return;  // stopped: the connections close with the list

        if (fds[1].revents & POLLIN) {
            const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                // The server connection is opened synchronously on the relay thread, so a slow
                // connect delays every other connection.
                const int server = connectToServer(options_);
                if (server < 0) {
                    close(client);
                } else {
                    setNoDelay(client);
                    Connection& c = connections.emplace_back();
                    c.client = client;
                    c.server = server;
                }
            }
        }

        std::size_t i = 2;
        for (Connection& c : connections) {
            // A connection added by this round's accept has no entries in fds and always sits at
            // the end of the list.
            if (i + 1 >= fds.size())
                break;  // accepted in this round: polled from the next one
            const pollfd& fromClient = fds[i++];
            const pollfd& fromServer = fds[i++];
            if (fromClient.revents != 0) {
                const ssize_t n = recv(c.client, buffer.data(), buffer.size(), 0);
                // A read of 0 is the client closing; the connection is then dropped at the start
                // of the next round with whatever it still holds.
                if (n <= 0 || !sendAll(c.server, buffer.data(), static_cast<std::size_t>(n))) {
                    c.clientGone = true;
                } else {
                    record(buffer.data(), static_cast<std::size_t>(n));
                }
            }
            if (fromServer.revents != 0) {
                const ssize_t n = recv(c.server, buffer.data(), buffer.size(), 0);
                const Clock::time_point at = Clock::now();
                if (n <= 0) {
                    c.serverDone = true;
                } else {
                    // The gap is checked again on arrival because pump may not have run since the
                    // previous read; without it two replies separated by a pause would merge.
                    if (!c.replies.empty() && at - c.lastRead >= kReplyGap)
                        c.replies.back().whole = true;
                    if (c.replies.empty() || c.replies.back().whole)
                        c.replies.emplace_back();
                    c.replies.back().bytes.append(buffer.data(), static_cast<std::size_t>(n));
                    c.lastRead = at;
                }
            }
        }
    }
}

}  // namespace pochta::testing
