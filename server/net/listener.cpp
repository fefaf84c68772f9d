/*
 * Accepts TCP connections, checks each one against the ConnectionTable and starts a Session for
 * each connection that may stay, keeping a raw pointer to it by id in sessions_. Sessions call
 * back admitted(), joinedChat() and stopped() to keep the table in step. Without a PROXY header
 * the table entry is opened at accept; behind a balancer it is opened only when admitted() learns
 * the address, and awaitingHeader_ marks the connections not yet in the table. A repeating sweep
 * timer asks each session whether it is overdue and closes those that are, and push() fans a reply
 * out to every session.
 */
#include "server/net/listener.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace pochta::server {

namespace {

std::chrono::milliseconds sweepPeriod(const SessionSettings& s) {
    // Example: limits of 30 s, 300 s and 20 s give 20 s / 10 = 2 s, which is clamped to 1 s; a 50
    // ms limit gives 5 ms, which is raised to 10 ms.
    auto shortest = std::min({s.loginIdle, s.chatIdle, s.sendStall});
    if (s.proxyProtocol)
        shortest = std::min(shortest, s.proxyHeaderWait);
    return std::clamp(shortest / 10, std::chrono::milliseconds(10),
                      std::chrono::milliseconds(1000));
}

}  // namespace

Listener::Listener(asio::io_context& loop, const asio::ip::tcp::endpoint& endpoint,
                   RequestHandler& handler, CheckRunner& checks, Log& log,
                   const SessionSettings& settings, const ConnectionTable::Settings& limits)
    : acceptor_(loop, endpoint, /*reuse_addr=*/true),
      retryTimer_(loop),
      sweepTimer_(loop),
      sweepEvery_(sweepPeriod(settings)),
      context_{handler, checks, log, settings, *this},
      limits_(limits),
      table_(limits) {}

void Listener::start() {
    context_.log.line("listening on " + acceptor_.local_endpoint().address().to_string() + ":" +
                      std::to_string(acceptor_.local_endpoint().port()));
    accept();
    sweep();
}

void Listener::stop() {
    asio::error_code ignored;
    acceptor_.close(ignored);
    retryTimer_.cancel();
    sweepTimer_.cancel();
}

void Listener::sweep() {
    sweepTimer_.expires_after(sweepEvery_);
    sweepTimer_.async_wait([this](asio::error_code ec) {
        // stop() closes the acceptor, which ends the sweep even if the timer has already fired.
        if (ec || !acceptor_.is_open())
            return;
        // Stopping a session takes it out of sessions_: pick them first.
        const auto now = std::chrono::steady_clock::now();
        std::vector<std::pair<std::uint64_t, std::string_view>> due;
        for (const auto& [id, session] : sessions_) {
            if (const auto reason = session->overdue(now))
                due.emplace_back(id, *reason);
        }
        for (const auto& [id, reason] : due)
            close(id, reason);
        sweep();
    });
}

void Listener::close(std::uint64_t id, std::string_view reason) {
    const auto it = sessions_.find(id);
    if (it != sessions_.end())
        it->second->stop(reason);  // removes it from sessions_
}

std::size_t Listener::push(const Reply& reply) {
    // A write that fails stops its session, which takes it out of
    // sessions_: pick them first. Pushing to one session ends no other.
    std::vector<Session*> sessions;
    sessions.reserve(sessions_.size());
    for (const auto& entry : sessions_)
        sessions.push_back(entry.second);
    // Counts only the sessions whose push() returned true.
    std::size_t queued = 0;
    for (Session* session : sessions)
        queued += session->push(reply) ? 1 : 0;
    return queued;
}

void Listener::joinedChat(std::uint64_t id, const std::string& address) {
    table_.joinedChat(id, address);
}

bool Listener::admitted(std::uint64_t id, const std::string& address) {
    // From here on the connection is counted in table_, not in awaitingHeader_.
    awaitingHeader_.erase(id);
    const ConnectionTable::Admission admission =
        table_.open(id, address, std::chrono::steady_clock::now());
    if (refused(id, address, admission)) {
        // Erased so that its later stopped() does not close, in table_, a connection the table
        // refused.
        sessions_.erase(id);
        return false;
    }
    // The table may name an older login link to close to make room.
    if (admission.close)
        close(*admission.close, "login link closed for a newer connection");
    return true;
}

void Listener::stopped(std::uint64_t id, const std::string& address) {
    // Closed in table_ only when the session is known here and no longer awaiting its header,
    // since only then was it opened there.
    if (sessions_.erase(id) > 0 && awaitingHeader_.erase(id) == 0)
        table_.closed(id, address);
}

bool Listener::refused(std::uint64_t id, const std::string& address,
                       const ConnectionTable::Admission& admission) {
    if (admission.verdict == ConnectionTable::Verdict::Open)
        return false;
    if (admission.verdict == ConnectionTable::Verdict::TooManyLoginLinks) {
        context_.log.peer(address, "refused #" + std::to_string(id) + " from " + address + " (" +
                                       std::to_string(table_.loginLinks()) +
                                       " login links open, none old enough to close)");
        return true;
    }
    const bool fromAddress = admission.verdict == ConnectionTable::Verdict::TooManyFromAddress;
    context_.log.peer(
        address, "refused #" + std::to_string(id) + " from " + address + " (" +
                     std::to_string(fromAddress ? table_.from(address) : table_.connections()) +
                     (fromAddress ? " connections from this address" : " connections open") + ")");
    return true;
}

void Listener::accept() {
    acceptor_.async_accept([this](asio::error_code ec, asio::ip::tcp::socket socket) {
        // An aborted accept or a closed acceptor ends accepting here.
        if (ec == asio::error::operation_aborted || !acceptor_.is_open())
            return;
        if (ec) {
            context_.log.line("accept failed: " + ec.message());
            retryTimer_.expires_after(std::chrono::milliseconds(100));
            retryTimer_.async_wait([this](asio::error_code wait) {
                if (!wait)
                    accept();
            });
            return;
        }
        admit(std::move(socket));
        accept();
    });
}

void Listener::admit(asio::ip::tcp::socket socket) {
    // An id is used up even if the peer is already gone.
    const std::uint64_t id = nextId_++;
    asio::error_code ec;
    const auto peer = socket.remote_endpoint(ec);
    if (ec)
        return;  // already gone; the socket closes with this scope
    std::string address = peer.address().to_string();
    if (context_.settings.proxyProtocol) {
        // Counted under the address its header names, once it is read.
        if (table_.connections() + awaitingHeader_.size() >= limits_.connections) {
            // Example: with a cap of 100, 90 connections in the table and 10 awaiting headers
            // reach the cap, so the next connection is refused as over the cap in all.
            refused(id, address, {ConnectionTable::Verdict::TooMany, {}});
            socket.close(ec);
            return;
        }
        awaitingHeader_.insert(id);
    } else {
        const ConnectionTable::Admission admission =
            table_.open(id, address, std::chrono::steady_clock::now());
        if (refused(id, address, admission)) {
            socket.close(ec);
            return;
        }
        if (admission.close)
            close(*admission.close, "login link closed for a newer connection");
    }
    auto session = std::make_shared<Session>(std::move(socket), id, std::move(address), context_);
    // Entered before start(), so that a stopped() or admitted() called during start() finds the
    // session here.
    sessions_.emplace(id, session.get());
    session->start();
}

}  // namespace pochta::server
