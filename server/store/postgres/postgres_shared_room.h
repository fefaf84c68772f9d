// The shared room (store/shared_room.h) on one PostgreSQL database, which
// several servers share beyond the store (store.h): the login tickets, so that a "LOG" answered by
// one server lets its "LUS" in at another; the chat sessions of every server, so that "AUS" lists
// the whole room rather than one server's part of it; and the recent sign-ups of each address, so
// that its bound holds over all servers. One server on SQLite has none of this: its request handler
// keeps both in memory.
//
// Leases. Each server is a row of `instances` with a lease that it renews
// every `renewal` (3 s) to `lease` (10 s) ahead; its chat sessions are rows
// that cascade away with it. At each renewal every server deletes the
// instances whose lease ran out, so the sessions of a server that died
// (kill -9, a lost machine) leave every list within lease + renewal (13 s);
// "AUS" counts only sessions under a live lease meanwhile. A server that
// finds its own row gone (it was away from the database longer than its
// lease) enters again with every session it holds. stop() deletes the row,
// so the users of a server that stops leave at once.
//
// Threads. joined() and left() only queue, for the loop thread; the room's
// own thread writes them in order, each batch in one transaction with a
// notification on kChangeChannel (every server then drops its kept "AUS"),
// between the renewals, and then posts each join's `done` to the loop (the
// chat session goes on once it is in the room, so its own next "AUS" lists
// it). issueTicket(), redeemTicket(), takeSignUp() and activeNicks()
// wait for the database: the password-check threads and the reading threads
// call them, never the loop. Tickets and reads each have a connection of
// their own, under a mutex.
//
// A lost database: those calls fail (the login or the chat is refused as a
// database error), a write that failed is made again at the next renewal,
// and the connections come back with PostgresStore's back-off. `report`
// gets a line when the lease fails and when it is renewed again; it is
// called on the room's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/store/postgres/postgres_store.h"
#include "server/store/shared_room.h"

namespace pochta::server {

class PostgresSharedRoom final : public SharedRoom {
  public:
    struct Leases {
        std::chrono::milliseconds lease{10000};
        std::chrono::milliseconds renewal{3000};
    };

    using Post = std::function<void(std::function<void()>)>;

    // Connects (throws StoreError when it cannot) and enters the room under
    // a new instance id; `name` says which server this is (in the table).
    // `toLoop` runs a function on the loop thread.
    PostgresSharedRoom(const std::string& uri, std::string name, Post toLoop,
                       std::function<void(std::string)> report, Leases leases);
    PostgresSharedRoom(const std::string& uri, std::string name, Post toLoop,
                       std::function<void(std::string)> report);
    ~PostgresSharedRoom() override;
    PostgresSharedRoom(const PostgresSharedRoom&) = delete;
    PostgresSharedRoom& operator=(const PostgresSharedRoom&) = delete;

    // Ends the room's thread after its queued writes; then, when `leave`,
    // deletes this server's row and with it its sessions. stop(false) is
    // what a crash looks like to the others (for tests).
    void stop(bool leave = true);

    // Loop thread.
    // `done` runs on the loop once the join is written (or failed: it is
    // written again with the next renewal).
    void joined(std::uint64_t session, const std::u16string& nick, const std::u16string& nickKey,
                std::function<void()> done) override;
    void left(std::uint64_t session) override;

    // Loop thread: has every server (this one too) told through kChangeChannel
    // with `payload` (under 8000 bytes), after the joins and leaves queued
    // before it. The operator's changes reach every server so.
    void announce(std::string payload) override;

    // Any thread but the loop. A ticket is good for kTicketLifetime, once,
    // from the address it was issued to; at most kMaxTicketsPerKey are kept
    // per nick and address.
    bool issueTicket(std::u16string_view nickKey, const std::string& address) override;
    Redeemed redeemTicket(std::u16string_view nickKey, const std::string& address) override;
    // One sign-up of `address`, unless it made `perMinute` in the last
    // minute at any server: true when taken; none when the database failed.
    // Two servers taking the last one at once may both get it.
    std::optional<bool> takeSignUp(const std::string& address, std::size_t perMinute) override;
    // The nicks of the live chat sessions of every server, each account
    // once, at the place of its earliest session; none when the read failed.
    std::optional<std::vector<std::u16string>> activeNicks() override;

    std::int64_t instanceId() const { return id_; }

  private:
    struct Change {
        std::uint64_t session;
        std::u16string nick;  // empty: the session left
        std::u16string nickKey;
        std::string joined;  // microseconds since the epoch, when the session joined
        std::function<void()> done;
    };
    struct Held {
        std::u16string nick;
        std::u16string nickKey;
        std::string joined;
    };
    void run();
    bool write(const std::vector<Change>& changes);
    void renew();
    bool enter();
    bool resync();

    std::int64_t id_;
    std::string name_;
    Post toLoop_;
    std::function<void(std::string)> report_;
    Leases leases_;

    std::mutex ticketsMutex_;
    PostgresStore tickets_;
    std::mutex readsMutex_;
    PostgresStore reads_;

    // The room's thread.
    PostgresStore writes_;
    // This server's sessions with the time each joined, so that rows made
    // again after the lease ran out keep their place in the room's order.
    std::map<std::uint64_t, Held> sessions_;
    bool stale_ = false;  // a write failed: the rows are made again from sessions_
    bool leaseOk_ = true;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Change> queue_;
    std::vector<std::string> announcements_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace pochta::server
