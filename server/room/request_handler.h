// The request handling: the server's rules, without sockets. A session hands
// every whole request of its connection (decoded from code page 1251) to
// handle() together with its Client, and carries out the Outcome it returns
// (outcome.h, through outcome_driver.h). Tests drive it with plain Clients.
//
// Dispatch. A login link (before a valid "LUS") takes "REG" and "LOG", and
// "LUS" as its first request only: those go to the login flow
// (login_flow.h). A chat session answers "SCH", "AUS" and "IUS" and takes
// "RCH" and "EUS". Every other request, and any request for another nick
// than the session's own, is ignored. "SCH" and "AUS" are answered at most
// once per `pollInterval` each on one link; sooner ones are ignored.
//
// The steps, per request:
// - "SCH": the kept reply, or a store read shared by every poll meanwhile
//   (shared_reads.h); in a room faster than a poll can follow, a fair choice
//   of the last seconds' lines (shown_lines.h), by when this server learned
//   of each: its own commit, or another server's notice (lineCommitted()).
// - "AUS": the room's bytes (room.h), kept until a session joins or leaves;
//   among several servers a shared read of the room of every server.
// - "IUS": a store read of the profile, after any edit of it still on its
//   way to the disk (so a profile shown is one that was committed); a failed
//   read answers nothing and is logged.
// - "RCH", "EUS": a store write (never a disk sync on the loop); the
//   connection takes its next request once it is committed, so a "SCH"
//   after an "RCH" sees the line, and every line in an "SCH" reply is
//   committed: the kept "SCH" is dropped when a commit is reported. Lines
//   are limited per account and per address, profile edits per account;
//   text from users is stored without control characters.
//
// Owns the room and the kept replies. Whoever changes the store behind its
// back (the operator through the control socket, another server sharing the
// store) calls dropCachedReplies(). Among several servers (shareRoom) the
// tickets, every server's chat sessions for "AUS" and the sign-ups per
// address are in the shared room. Loop thread only. Must outlive every
// session and every step it returns.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/base/clock.h"
#include "server/base/limits.h"
#include "server/base/log.h"
#include "server/limits/rate_window.h"
#include "server/room/client.h"
#include "server/room/counters.h"
#include "server/room/line_times.h"
#include "server/room/login_flow.h"
#include "server/room/outcome.h"
#include "server/room/password_hasher.h"
#include "server/room/room.h"
#include "server/room/shared_reads.h"
#include "server/room/shown_lines.h"
#include "server/room/store_errors.h"
#include "server/store/account_status.h"
#include "server/store/shared_room.h"
#include "server/store/store_reader.h"
#include "server/store/store_writer.h"
#include "server/wire/reply_cache.h"

namespace pochta::server {

// A chat session now, for pochtactl who.
struct ChatSession {
    std::u16string nick;
    std::string address;
    TimePoint joined;  // on the handler's clock
    bool tls = false;  // over an encrypted link
};

class RequestHandler {
  public:
    // Closes the connection with that id (the program's listener does).
    using Closer = std::function<void(std::uint64_t clientId, std::string_view reason)>;

    RequestHandler(StoreReader& reader, StoreWriter& writer, const PasswordHasher& hasher,
                   const Clock& clock, Log& log, AccountStatus& accounts,
                   const Limits& limits = {});

    Outcome handle(Client& client, std::u16string_view request);

    // The connection is gone: a chat session leaves the room.
    void leave(Client& client);

    // For the operator (control_commands.h), loop thread only.
    // The chat sessions now, in join order.
    std::vector<ChatSession> chatSessions() const;
    // Ends every chat session of the nick (its connections close); returns
    // how many there were.
    std::size_t endChatSessions(std::u16string_view nickKey, std::string_view reason);
    // The store was changed behind the handler's back: make "SCH" and "AUS"
    // replies anew from it (ReplyCache::invalidate).
    void dropCachedReplies();
    // The room's chat sessions changed on another server (told by the
    // shared database): "AUS" is made anew.
    void sessionsChanged() { changed(ReplyCache::Slot::ActiveUsers); }
    // Line `id` is committed: through this server, or told by the shared
    // database's notice (any server's). It is learned now (the first time
    // counts), and "SCH" is made anew.
    void lineCommitted(std::int64_t id);
    const Counters& counters() const { return counters_; }
    // The store errors of requests, summarised in the log; the program
    // flushes them with the log, and their totals are for the metrics.
    StoreErrors& storeErrors() { return storeErrors_; }

    // The answer to a "LOG" or "REG" whose password check could not be
    // queued: the server is busy, try again.
    Replies busy(const Client& client) { return login_.busy(client); }
    // The answer to a "LOG" or "REG" whose check failed on its thread with
    // `error` (no memory): the server-error message, logged.
    Replies checkFailed(const Client& client, const std::string& error) {
        return login_.checkFailed(client, error);
    }

    void setCloser(Closer closer) { closer_ = std::move(closer); }
    // Told of every change to what "SCH" or "AUS" answer (a line committed
    // here or told by the shared database, a join or a leave, the
    // operator's change): the push scheduler (net/push_scheduler.h).
    using OnChange = std::function<void(ReplyCache::Slot slot)>;
    void setOnChange(OnChange onChange) { onChange_ = std::move(onChange); }
    // The room's current "SCH" or "AUS" reply, as a poll gets it (the
    // shared one; maybe after a read), for a push.
    Outcome roomReply(ReplyCache::Slot slot);

    // Only encrypted links (Client::tls) may log in, sign up and join the
    // chat: a plain "LOG" or "REG" is told how to switch TLS on, a plain
    // "LUS" is refused, and neither reaches an account.
    void requireTls() { requireTls_ = true; }
    // Among several servers on one database: the login tickets and the chat
    // sessions live in `room` (shared_room.h), and "AUS" is read from there.
    // Set before the first request; the room outlives the handler's work.
    void shareRoom(SharedRoom& room);

  private:
    Outcome enterChat(Client& client, const std::u16string& key, const std::u16string& nick,
                      const std::string& who);
    Outcome addLine(Client& client, std::u16string_view request);
    Outcome editProfile(const Client& client, const std::vector<std::u16string_view>& fields);
    Outcome plainRefused(const Client& client, bool login, bool chat);
    // Drops the kept reply of `slot` and tells of the change.
    void changed(ReplyCache::Slot slot);
    bool pollDue(TimePoint& last);
    Outcome activeUsers();
    Outcome profileOnceWritten(std::u16string_view nick);
    Outcome profile(std::u16string_view nick);

    StoreReader& reader_;
    StoreWriter& writer_;
    const Clock& clock_;
    Log& log_;
    Limits limits_;
    Closer closer_;
    OnChange onChange_;
    bool requireTls_ = false;
    Counters counters_;
    StoreErrors storeErrors_;
    LoginFlow login_;
    KeyedRateWindows accountLines_;  // by account (its nick key's bytes)
    KeyedRateWindows addressLines_;  // by peer address
    KeyedRateWindows profileEdits_;  // by account
    std::unordered_map<std::u16string, std::size_t> pendingEdits_;  // by nick key
    Room room_;
    ReplyCache replies_;  // "SCH" and "AUS", shared by every session
    LineTimes lineTimes_{kLineWindow, kMaxWindowLines};
    SharedReads reads_{reader_, replies_, clock_, lineTimes_};
    SharedRoom* shared_ = nullptr;
};

}  // namespace pochta::server
