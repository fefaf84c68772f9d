// One connection: the only owner of a socket. Reads into a capped framer,
// hands each whole request to the request handler, and writes the replies one
// per write, Nagle off, with a gap between two replies (the client takes every
// arrival as one reply). One read and one write in flight at most; at most
// kMaxQueuedReplies replies wait, and while they do no further request is
// taken off the connection. A password check goes to the check runner; while
// it waits or runs no further request is taken either, but the connection is
// still read (one request's worth at most), so that a peer that has gone is
// noticed and its check dropped before it runs.
//
// Idle links: the listener's sweep (overdue()) closes a login link with no
// handled request for `loginIdle` and a chat session with none for
// `chatIdle` (a link waiting for its password check is never idle), and a
// link whose reply has waited `sendStall` for the peer to read (the
// kernel's send buffer, capped at `sendBufferBytes` or the longest reply
// written, stayed full). A session so holds no timer of its own while it
// idles, which is what most of a room's sessions do. Bytes that
// cannot start a request, a request over the cap, a read or write error, the
// peer's close, a refused "LUS" and the listener's close() all end in the
// one stop().
//
// A chat line whose bytes so far stop at a "~" may be whole or cut by TCP
// after a typed "~" (request_framer.h). A line shorter than kWholeSegment is
// taken at once: the client writes a line in one write, which leaves an idle
// link in one segment, and no segment is that short, so such a line was not
// cut (and a pushed room shows it without delay). A longer one may have
// been: the session waits kLineEndWait for more bytes before it takes the
// line as ending there, taking nothing else meanwhile. Each "~" that ends the bytes received waits
// once, so a peer that dribbles "~" holds its line open only as any dribbled request is: up to the
// request cap and the idle limit (no request is handled meanwhile). A peer that closes while its
// line waits has the line taken first.
//
// Behind a balancer (`proxyProtocol`) the connection's first bytes are a
// PROXY header (proxy_header.h): until it is whole nothing is framed, and a
// connection without a whole header after `proxyHeaderWait` is closed. A
// header naming a client makes its address the peer's (for the "LUS"
// binding, the limits and the log); one naming none (UNKNOWN) leaves the
// socket's peer; a LOCAL one (the balancer's health check) is answered by
// closing the connection, which is not logged. Only then does the listener
// count the connection under its address (Listener::admitted); a malformed
// header closes it.
//
// Where the server serves TLS (`tls`), the first byte after the header (or
// the connection's first) decides (wire/connection_opening.h): a TLS
// connection does its handshake (tls_channel.h) on this thread before its
// first request, bounded by kTlsHandshakeWait; then its requests and
// replies are the plain ones, with every rule above, read and written
// through OpenSSL: a shared reply is encrypted for each session from the
// same bytes. A TLS session reads and writes by trying at once and waiting
// for the socket only when OpenSSL says so. Until its first byte a
// connection is a login link that has not spoken.
// Lives in shared_ptrs held by its own pending operations; loop thread only.
#pragma once

#include <array>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/base/limits.h"
#include "server/base/log.h"
#include "server/net/check_runner.h"
#include "server/net/tls_channel.h"
#include "server/net/tls_context.h"
#include "server/room/client.h"
#include "server/room/outcome_driver.h"
#include "server/room/request_handler.h"
#include "server/wire/connection_opening.h"
#include "server/wire/request_framer.h"

namespace pochta::server {

class Listener;

inline constexpr std::chrono::milliseconds kReplyGap{30};
// How long a chat line whose bytes stop at a "~" waits for more. The client
// writes a line in one write, so a cut inside it is the network's (segments,
// a relay's reads) and its rest is normally there within a few milliseconds;
// a segment lost and sent again can take longer (Linux waits at least 200 ms
// before it resends), and the line then ends at the cut as before. A line
// sent alone (the client's usual) is taken this much later, unnoticed beside
// the 5-s poll that shows it to the others; one followed by another request
// ("SCH~") is taken as soon as that arrives.
inline constexpr std::chrono::milliseconds kLineEndWait{200};
// The smallest segment TCP sends when it can send more (IPv4's default
// maximum segment size): a write shorter than this is not cut.
inline constexpr std::size_t kWholeSegment = 536;
// A socket's send buffer grows to hold the longest reply written on it, up
// to this.
inline constexpr std::size_t kMaxSendBufferBytes = 4 * 1024 * 1024;
// The client has at most three replies outstanding ("SCH", "AUS", "IUS").
inline constexpr std::size_t kMaxQueuedReplies = 4;
// A TLS handshake takes a few round trips: a connection whose handshake is
// not done this long after its first byte is closed.
inline constexpr std::chrono::milliseconds kTlsHandshakeWait{5000};

// The defaults are the limits' own (base/limits.h).
struct SessionSettings {
    std::chrono::milliseconds replyGap = kReplyGap;
    std::chrono::milliseconds loginIdle = Limits{}.loginIdle;
    std::chrono::milliseconds chatIdle = Limits{}.chatIdle;
    std::size_t sendBufferBytes = Limits{}.sendBufferBytes;
    std::chrono::milliseconds sendStall = Limits{}.sendStall;
    bool proxyProtocol = false;
    std::chrono::milliseconds proxyHeaderWait{5000};
    const TlsContext* tls = nullptr;  // set: TLS is served beside plain
};

// What every session of one listener uses. The listener keeps it and
// outlives its sessions, so a session holds one reference for all of it.
struct SessionContext {
    RequestHandler& handler;
    CheckRunner& checks;
    Log& log;
    SessionSettings settings;
    Listener& listener;  // told when the session joins the chat and when it stops
};

class Session final : public std::enable_shared_from_this<Session>,
                      private Client::Ender,
                      private OutcomeTarget {
  public:
    Session(asio::ip::tcp::socket socket, std::uint64_t id, std::string address,
            const SessionContext& context);

    void start();
    void stop(std::string_view reason);
    // A reply the room pushes unasked (net/push_scheduler.h), queued as any
    // reply, except that it takes the place of an unsent reply with its code
    // (the latest wins, so pushes never pile up). Chat sessions only: false
    // for any other, and for a stopped one.
    bool push(const Reply& reply);
    // Why the link should be closed at `now`, or nothing while it may stay.
    std::optional<std::string_view> overdue(std::chrono::steady_clock::time_point now) const;

  private:
    void end(std::string_view reason) override { stop(reason); }
    // The steps of a request's Outcome (outcome_driver.h).
    Client& client() override { return client_; }
    bool stopped() const override { return stopped_; }
    void handled() override;
    void send(Replies replies) override;
    void close(std::string_view reason) override { stop(reason); }
    void check(Outcome::PasswordCheck check) override;
    void waiting(bool on) override { busy_ = on; }
    void resumed() override { pump(); }
    void pump();
    void read();
    void received(std::string_view bytes);
    void openingReceived(std::string_view bytes);
    void opened();
    void startTls(std::string firstBytes);
    void handshake();
    void readTls();
    void writeTls(std::size_t sent);
    template <typename Next>
    void awaitSocket(TlsChannel::Wait wait, Next next);
    void watchWhileBusy();
    void waitForLineEnd();
    void lineWaitOver();
    void take(const std::string& request);
    void checked(Replies replies);
    void writeNext();
    void writeRest(std::size_t sent);
    void replyWritten();
    void setSendBuffer(std::size_t bytes);
    std::chrono::milliseconds idleLimit() const;

    asio::ip::tcp::socket socket_;
    // Made when a reply first has to wait for the gap: most sessions never
    // need it, and a room holds many sessions.
    std::unique_ptr<asio::steady_timer> gapTimer_;
    // Made when a chat line first waits for the bytes after its "~".
    std::unique_ptr<asio::steady_timer> lineTimer_;
    const SessionContext& context_;

    Client client_;
    std::unique_ptr<ConnectionOpening> opening_;  // until the first bytes say what it is
    std::unique_ptr<TlsChannel> tls_;             // a TLS connection's
    RequestFramer framer_;
    // A pending read's bytes: a client's polls ("SCH~", "AUS~") fit whole.
    std::array<char, 8> first_{};
    // Few and short-lived (kMaxQueuedReplies), so a vector: unlike a deque it
    // costs nothing while empty, which an idle session mostly is. "SCH" and
    // "AUS" replies here share their bytes with every other session's.
    std::vector<Reply> replies_;
    std::chrono::steady_clock::time_point lastRequest_;   // the last handled one
    std::chrono::steady_clock::time_point gapEnd_{};      // no write starts before
    std::chrono::steady_clock::time_point writeStart_{};  // of the write in flight, else the epoch
    std::chrono::steady_clock::time_point lineEnds_{};    // a waiting line's end, else the epoch
    std::uint32_t sendBufferBytes_ = 0;                   // the socket's send buffer as last set
    bool writing_ = false;  // a write, or the wait for the gap before one, is in progress
    bool reading_ = false;  // a read is in flight
    bool busy_ = false;     // a password check or a write to the store of this connection waits
    bool stopped_ = false;
    bool quiet_ = false;        // a health check: its close is not logged
    bool joined_ = false;       // the listener knows it as a chat session
    bool blocking_ = false;     // the socket could not be made non-blocking
    bool handshaking_ = false;  // a TLS handshake is under way
    bool inTlsRead_ = false;    // readTls() is on the stack: a nested call only asks for more
};

}  // namespace pochta::server
