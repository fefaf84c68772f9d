// How a server on PostgreSQL learns that another server (or itself) changed
// what its kept replies show: PostgreSQL's LISTEN/NOTIFY. A store that adds
// a line notifies kChangeChannel in the same transaction (lineNotice(), with
// the line's id), so the notification arrives once the line is committed; on
// each notification the listener calls `changed` with the notification's
// payload, so every server's next reply shows the line. The program hands a
// line's notice to the request handler (lineCommitted(): when this server
// learned of the line, and its kept "SCH" dropped); any other drops the kept
// "SCH" and "AUS" replies and acts on an operator's change (shared_room.h).
//
// One connection of its own, driven on the loop without ever blocking it:
// libpq's non-blocking connect and input, the socket watched by Asio. A
// connection not listening within kConnectTimeout (store.h; libpq bounds
// only its blocking connect) counts as lost. A lost connection is logged,
// `changed` is called (notifications may have been missed meanwhile; the
// payload is empty) and it connects again after a back-off of 0.5 s growing
// to 5 s; once back it logs so and calls `changed` again. Loop thread only;
// stop() before the loop ends.
#pragma once

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "server/base/log.h"
#include "server/store/postgres/postgres_store.h"

struct pg_conn;

namespace pochta::server {

class ChangeListener {
  public:
    ChangeListener(asio::io_context& loop, std::string uri, Log& log,
                   std::function<void(std::string_view payload)> changed);
    ~ChangeListener();
    ChangeListener(const ChangeListener&) = delete;
    ChangeListener& operator=(const ChangeListener&) = delete;

    void start();
    void stop();

  private:
    void connect();
    void pollConnect();
    void listen();
    void readInput();
    void lost(const std::string& why);
    void watch(bool forWriting, void (ChangeListener::*next)());
    void close();

    std::string uri_;
    Log& log_;
    std::function<void(std::string_view payload)> changed_;
    pg_conn* conn_ = nullptr;
    asio::posix::stream_descriptor socket_;
    asio::steady_timer retry_;
    std::chrono::milliseconds backOff_{500};
    bool listening_ = false;     // the LISTEN is in place
    bool wasLost_ = false;       // a connection was lost: say when it is back
    bool everListened_ = false;  // said once when the first LISTEN is in place
    bool stopped_ = false;
};

}  // namespace pochta::server
