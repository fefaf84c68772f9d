/*
 * Keeps a PostgreSQL connection that LISTENs on kChangeChannel without blocking the loop.
 * connect() starts libpq's connection, and pollConnect() steps it through waits on the watched
 * socket. listen() then sends the LISTEN, and readInput() reads results and notifications and
 * re-arms itself. Each notification's payload goes to `changed`. Any failure goes to lost(), which
 * closes everything, calls `changed` with an empty payload and reconnects after a back-off. retry_
 * serves both as the connect timeout and as the back-off timer, and stopped_ ends every chain.
 */
#include "server/net/change_listener.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>

namespace pochta::server {
namespace {

constexpr std::chrono::milliseconds kFirstBackOff{500};
constexpr std::chrono::milliseconds kLastBackOff{5000};

std::string errorOf(pg_conn* conn) {
    // A null connection means libpq could not allocate one. Trailing newlines and spaces are
    // trimmed so that the message fits in one log line.
    std::string e = conn ? PQerrorMessage(conn) : "out of memory";
    while (!e.empty() && (e.back() == '\n' || e.back() == ' '))
        e.pop_back();
    return e.empty() ? "connection failed" : e;
}

}  // namespace

ChangeListener::ChangeListener(asio::io_context& loop, std::string uri, Log& log,
                               std::function<void(std::string_view payload)> changed)
    : uri_(std::move(uri)), log_(log), changed_(std::move(changed)), socket_(loop), retry_(loop) {}

ChangeListener::~ChangeListener() {
    close();
}

void ChangeListener::start() {
    connect();
}

void ChangeListener::stop() {
    stopped_ = true;
    retry_.cancel();
    close();
}

void ChangeListener::close() {
    asio::error_code ignored;
    socket_.cancel(ignored);
    socket_.close(ignored);  // a duplicate of libpq's socket: libpq closes its own
    PQfinish(conn_);
    conn_ = nullptr;
    // Clearing listening_ makes the next confirmed LISTEN count as a fresh start.
    listening_ = false;
}

void ChangeListener::connect() {
    if (stopped_)
        return;
    conn_ = PQconnectStart(uri_.c_str());
    // A null or immediately bad connection goes straight to lost(), which schedules the next try.
    if (conn_ == nullptr || PQstatus(conn_) == CONNECTION_BAD) {
        lost(errorOf(conn_));
        return;
    }
    // Server notices are dropped instead of reaching libpq's default processor, which prints them
    // to standard error.
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
    // The timer waits for the next try only after a loss: meanwhile it bounds
    // this one (a loss sets it anew).
    retry_.expires_after(kConnectTimeout);
    retry_.async_wait([this](asio::error_code ec) {
        // Acts only if the LISTEN was not confirmed in time; a success cancels this wait and a
        // loss sets it anew.
        if (!ec && !stopped_ && !listening_)
            lost("not listening within " + std::to_string(kConnectTimeout.count()) + " s");
    });
    watch(true, &ChangeListener::pollConnect);
}

// Waits until libpq's socket is ready (a duplicate of it, which Asio owns),
// then goes on with `next`. The socket may change while connecting.
void ChangeListener::watch(bool forWriting, void (ChangeListener::*next)()) {
    asio::error_code ec;
    // The previous duplicate is closed first, since libpq may have switched sockets between polls.
    socket_.close(ec);
    const int fd = PQsocket(conn_);
    // dup gives Asio a descriptor of its own to close, leaving libpq's untouched.
    const int copy = fd < 0 ? -1 : ::dup(fd);
    if (copy < 0) {
        lost("no socket");
        return;
    }
    socket_.assign(copy, ec);
    if (ec) {
        ::close(copy);
        lost(ec.message());
        return;
    }
    socket_.async_wait(forWriting ? asio::posix::stream_descriptor::wait_write
                                  : asio::posix::stream_descriptor::wait_read,
                       [this, next](asio::error_code waited) {
                           // operation_aborted comes from a cancel or close in close() or a later
                           // watch(), and the continuation must not run then.
                           if (stopped_ || waited == asio::error::operation_aborted)
                               return;
                           (this->*next)();
                       });
}

void ChangeListener::pollConnect() {
    // libpq says which direction to wait for next, and each wait comes back here until OK or
    // failure.
    switch (PQconnectPoll(conn_)) {
        case PGRES_POLLING_READING:
            watch(false, &ChangeListener::pollConnect);
            return;
        case PGRES_POLLING_WRITING:
            watch(true, &ChangeListener::pollConnect);
            return;
        case PGRES_POLLING_OK:
            listen();
            return;
        default:
            lost(errorOf(conn_));
            return;
    }
}

void ChangeListener::listen() {
    // Non-blocking, so that PQsendQuery and PQflush never stall the loop.
    PQsetnonblocking(conn_, 1);
    const std::string sql = std::string("LISTEN ") + kChangeChannel;
    if (!PQsendQuery(conn_, sql.c_str())) {
        lost(errorOf(conn_));
        return;
    }
    // The query is small enough to leave at once; its result comes as input.
    if (PQflush(conn_) != 0) {
        lost(errorOf(conn_));
        return;
    }
    watch(false, &ChangeListener::readInput);
}

void ChangeListener::readInput() {
    if (!PQconsumeInput(conn_)) {
        lost(errorOf(conn_));
        return;
    }
    // Drains every result that is ready without blocking. Any status other than COMMAND_OK counts
    // as a loss.
    while (!PQisBusy(conn_)) {
        PGresult* result = PQgetResult(conn_);
        if (result == nullptr)
            break;
        const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
        PQclear(result);
        if (!ok) {
            lost(errorOf(conn_));
            return;
        }
        // Only the first confirmation after a connect counts here. It stops the timeout, resets
        // the back-off and logs once. If a loss came before, it also calls `changed` once with an
        // empty payload.
        if (!listening_) {
            listening_ = true;
            retry_.cancel();
            backOff_ = kFirstBackOff;
            if (wasLost_) {
                wasLost_ = false;
                log_.line("database notifications back");
                changed_({});  // what was missed meanwhile
            } else if (!everListened_) {
                log_.line("database notifications on");
            }
            everListened_ = true;
        }
    }
    while (PGnotify* n = PQnotifies(conn_)) {
        // A notification without a payload is passed on as an empty string, the same value a loss
        // or a reconnection sends.
        const std::string payload = n->extra != nullptr ? n->extra : "";
        PQfreemem(n);
        changed_(payload);
    }
    // Re-armed after each read, so later notifications keep arriving.
    watch(false, &ChangeListener::readInput);
}

void ChangeListener::lost(const std::string& why) {
    close();
    // After stop() a loss is neither logged nor retried.
    if (stopped_)
        return;
    log_.line("database notifications lost (" + why + "); trying again in " +
              std::to_string(backOff_.count()) + " ms");
    wasLost_ = true;
    changed_({});  // a change may go unnoticed while away: make the replies anew
    retry_.expires_after(backOff_);
    // The log shows the delay just used; the next one doubles. After a success, successive losses
    // wait 500, 1000, 2000 and 4000 ms, then 5000 ms each.
    backOff_ = std::min(backOff_ * 2, kLastBackOff);
    retry_.async_wait([this](asio::error_code ec) {
        if (!ec)
            connect();
    });
}

}  // namespace pochta::server
