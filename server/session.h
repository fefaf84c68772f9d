// One connection: the only owner of a socket. Reads into a capped framer,
// hands each whole request to the request handler, and writes the replies one
// per write, Nagle off, with a gap between two replies (the client takes every
// arrival as one reply). One read and one write in flight at most; at most
// kMaxQueuedReplies replies wait, and while they do no further request is
// taken off the connection. An idle timer closes a login link with no
// request for `loginIdle` and a chat session with none for `chatIdle`. Bytes
// that cannot start a request, a request over the cap, a read or write error
// or the peer's close all end in the one stop().
// Lives in shared_ptrs held by its own pending operations; loop thread only.
#pragma once

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/client.h"
#include "server/log.h"
#include "server/request_framer.h"
#include "server/request_handler.h"
#include "server/worker.h"

namespace pochta::server {

inline constexpr std::chrono::milliseconds kReplyGap{30};
// The client has at most three replies outstanding ("SCH", "AUS", "IUS").
inline constexpr std::size_t kMaxQueuedReplies = 4;

struct SessionSettings {
    std::chrono::milliseconds replyGap = kReplyGap;
    std::chrono::milliseconds loginIdle{60000};
    std::chrono::milliseconds chatIdle{30000};
};

class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(asio::ip::tcp::socket socket, std::uint64_t id, RequestHandler& handler, Worker& worker,
            Log& log, const SessionSettings& settings, std::function<void()> onStopped);

    void start();
    void stop(std::string_view reason);

  private:
    void pump();
    void read();
    void take(const std::string& request);
    void send(Replies replies);
    void writeNext();
    void waitIdle();
    std::chrono::milliseconds idleLimit() const;

    asio::ip::tcp::socket socket_;
    asio::steady_timer idleTimer_;
    asio::steady_timer gapTimer_;
    RequestHandler& handler_;
    Worker& worker_;
    Log& log_;
    SessionSettings settings_;
    std::function<void()> onStopped_;

    Client client_;
    RequestFramer framer_;
    // Few and short-lived (kMaxQueuedReplies), so a vector: unlike a deque it
    // costs nothing while empty, which an idle session mostly is.
    std::vector<std::string> replies_;
    std::chrono::steady_clock::time_point lastRequest_;
    std::chrono::steady_clock::time_point gapEnd_{};  // no write starts before
    bool writing_ = false;  // a write, or the wait for the gap before one, is in progress
    bool busy_ = false;     // a request waits for the worker or the store's writer
    bool stopped_ = false;
};

}  // namespace pochta::server
