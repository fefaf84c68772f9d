// The request handling: the server's rules, without sockets. A session hands
// every whole request of its connection (decoded from code page 1251) to
// handle() together with its Client, and sends the replies in order, one per
// write. Tests drive it with plain Client values.
//
// A login link (before a valid "LUS") answers "REG" and "LOG" and takes
// "LUS" as its first request only; a chat session answers "SCH", "AUS" and
// "IUS" and takes "RCH" and "EUS". Every other request, and any request for
// another nick than the session's own, is ignored: no reply, no change, and
// (Outcome::handled false) no reset of the connection's idle timer. A
// refused "LUS" closes the connection: one try per connection, and at most
// `refusedChatsPerAddress` refused a minute per address, after which every
// "LUS" from there is refused. An account has at most
// `chatSessionsPerAccount` chat sessions: a new one closes the oldest,
// through the closer the program sets. "SCH" and "AUS" are answered at most
// once per `pollInterval` each on one link; sooner ones are ignored.
//
// Password hashing is too slow for the network loop, so "REG" and "LOG"
// return an Outcome with `work` set: the caller queues it as a password
// check (check_queue.h) with the Outcome's `failures` and `notBefore`, runs
// `work` on a hashing thread, then `finish` back on the loop thread with the
// same Client, and sends what `finish` returns. When the check cannot be
// queued the caller sends busy() instead. `work` touches nothing but its own
// captures, the store's writer (a sign-up waits there for its commit) and
// the AccountStatus (made for any thread). A "LOG" for a nick that has no account is checked
// against a dummy hash of the same cost, so that its refusal takes as long as a wrong password's;
// failed logins slow down per address and per nick (login_throttle.h). A check that could not be
// done (no memory) answers the server-error message and is logged as such, never as a wrong
// password.
//
// Owns the list of open chat sessions (join order) and the login tickets,
// sign-up limits and login failures; bounded by the number of connections
// and by time. Among several servers (shareRoom) the tickets, every server's
// chat sessions for "AUS" and the sign-ups per address are in the shared
// room instead (shared_room.h); its own list still serves the operator and
// the sessions-per-account bound. Loop thread only. Must outlive every session and every
// pending `finish` and `next`.
//
// Every read of the store goes through the reader (store_reader.h), which may
// answer at once (SQLite) or later (PostgreSQL): a request that needs one
// returns an Outcome with `wait` and `next` set. The caller calls `wait`
// with a function that resumes it on the loop thread, takes no further
// request of that connection until then, and then carries out the Outcome
// that `next` returns.
//
// Every change to the store goes to the writer (store_writer.h), never to a
// disk sync on the loop: "RCH" and "EUS" return an Outcome with `wait` set.
// The caller calls `wait` with a function that resumes it on the loop thread
// once the change is committed, takes no further request of that connection
// until then, and then sends what `finish` returns. So a connection that
// sends "RCH" and then "SCH" sees its line, and every line in an "SCH" reply
// is committed: the kept replies are dropped only when a commit is reported.
// An "IUS" for an account whose profile edit is still on its way to the disk
// waits for it the same way, so a profile shown is one that was committed.
//
// Chat lines are limited per account and per address, and profile edits per
// account (Limits); text from users is stored without control
// characters (plain_text.h), and new nicks follow the rule in nick.h.
//
// The replies to "SCH" and "AUS" are the same for every session until a line
// is added or a chat session joins or leaves, and every session asks for them
// every few seconds, so each is made and encoded once and shared by every
// session until then (reply_cache.h). Whoever changes the store behind the
// handler's back (the operator through the control socket, another server
// sharing the store) calls dropCachedReplies().
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "protocol/facts.h"
#include "server/base/clock.h"
#include "server/base/limits.h"
#include "server/base/log.h"
#include "server/limits/login_throttle.h"
#include "server/limits/rate_window.h"
#include "server/limits/token_bucket.h"
#include "server/room/client.h"
#include "server/room/login_tickets.h"
#include "server/room/password_hasher.h"
#include "server/store/account_status.h"
#include "server/store/shared_room.h"
#include "server/store/store.h"
#include "server/store/store_reader.h"
#include "server/store/store_writer.h"
#include "server/wire/reply.h"
#include "server/wire/reply_cache.h"

namespace pochta::server {

inline constexpr std::size_t kMaxLineLength = 500;

struct Outcome {
    Replies replies;
    bool handled = false;     // a request this link takes: it counts as activity
    std::string closeReason;  // not empty: close the connection after the replies
    // A password check (see above).
    std::function<void()> work;
    std::function<void(std::function<void()> resume)> wait;
    std::function<Replies(Client&)> finish;
    // A read of the store (see above): once `wait` has resumed, the request
    // goes on with the Outcome `next` returns (replies, a close, a password
    // check or another wait), as if handle() had returned it.
    std::function<Outcome(Client&)> next;
    std::size_t failures = 0;  // recent failed logins of the address or the nick
    TimePoint notBefore{};     // the check may not start sooner
};

// Figures since the start, for pochtactl stats.
struct Counters {
    std::uint64_t requests = 0;       // requests handled
    std::uint64_t signUps = 0;        // accounts made by "REG"
    std::uint64_t refusedLogins = 0;  // "LOG" refused: unknown nick, wrong password, banned
};

// A chat session now, for pochtactl who.
struct ChatSession {
    std::u16string nick;
    std::string address;
    TimePoint joined;  // on the handler's clock
};

class RequestHandler {
  public:
    // Closes the connection with that id (the program's listener does).
    using Closer = std::function<void(std::uint64_t clientId, std::string_view reason)>;

    RequestHandler(StoreReader& reader, StoreWriter& writer, const PasswordHasher& hasher,
                   const Clock& clock, Log& log, AccountStatus& accounts,
                   const Limits& limits = {});

    Outcome handle(Client& client, std::u16string_view request);

    // The connection is gone: a chat session leaves the list of active users.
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
    const Counters& counters() const { return counters_; }

    // The answer to a "LOG" or "REG" whose password check could not be
    // queued: the server is busy, try again.
    Replies busy(const Client& client);

    void setCloser(Closer closer) { closer_ = std::move(closer); }
    // Among several servers on one database: the login tickets and the chat
    // sessions live in `room` (shared_room.h), and "AUS" is read from there.
    // Set before the first request; the room outlives the handler's work.
    void shareRoom(SharedRoom& room) { room_ = &room; }

  private:
    struct SignUp;
    Outcome signUp(const Client& client, const std::vector<std::u16string_view>& fields);
    Outcome signUpFree(const Client& client, std::shared_ptr<SignUp> s);
    Outcome logIn(const Client& client, const std::vector<std::u16string_view>& fields);
    Outcome checkLogin(const Client& client, const std::u16string& nick, std::string password,
                       const AccountLookup& account);
    Outcome joinChat(Client& client, std::u16string_view nick);
    Outcome enterChat(Client& client, const std::u16string& key, const std::u16string& nick,
                      const std::string& who);
    Outcome afterRead(ReadOp op, std::function<Outcome(Client&)> next);
    // A read of the store for a kept reply returns what makes the reply on
    // the loop thread: none when the read failed.
    using SlotMake = std::function<std::optional<ReplyCache::Made>()>;
    using SlotRead = std::function<SlotMake(Store&)>;
    Outcome addLine(Client& client, std::u16string_view request);
    Outcome editProfile(const Client& client, const std::vector<std::u16string_view>& fields);
    Outcome written(WriteOp op, WriteDone done);
    bool pollDue(TimePoint& last);
    Outcome sharedReply(ReplyCache::Slot slot, SlotRead read);
    Outcome chatLines();
    Outcome activeUsers();
    Outcome profileOnceWritten(std::u16string_view nick);
    Outcome profile(std::u16string_view nick);

    // A chat session. The "AUS" reply lists each account once, at the place
    // of its earliest session: that one is `listed`. The nick is kept as it
    // goes on the wire, so that the reply is made by joining bytes. Kept
    // small: a room holds one per user.
    //
    // A session that leaves leaves a hole (no client) in its place, so that
    // a room emptying at once (a network outage, a restart of a proxy) costs
    // one pass per leave, not a shift of the whole list; the holes go once
    // they are half the list, and the places are numbered anew.
    struct Member {
        Client* client;        // valid while a member; none: a hole
        std::string wireNick;  // the nick in code page 1251
        bool listed;
    };
    void relist(std::u16string_view nickKey);
    void removeMember(std::size_t place);
    void compactMembers();
    // Calls f(Client&) for each chat session in join order.
    template <typename F>
    void forEachMember(F f) const {
        for (const Member& m : members_) {
            if (m.client != nullptr)
                f(*m.client);
        }
    }

    StoreReader& reader_;
    StoreWriter& writer_;
    const PasswordHasher& hasher_;
    const Clock& clock_;
    Log& log_;
    AccountStatus& accounts_;
    Limits limits_;
    Closer closer_;
    std::string dummyHash_;  // checked for nicks that have no account
    Counters counters_;
    LoginTickets tickets_;
    LoginThrottle throttle_;
    KeyedRateWindows signUps_;
    TokenBucket allSignUps_;
    KeyedRateWindows refusedChats_;
    KeyedRateWindows accountLines_;  // by account (its nick key's bytes)
    KeyedRateWindows addressLines_;  // by peer address
    KeyedRateWindows profileEdits_;  // by account
    std::unordered_map<std::u16string, std::size_t> pendingEdits_;  // by nick key
    std::vector<Member> members_;  // open chat sessions in join order, and holes
    std::size_t holes_ = 0;
    std::unordered_map<std::u16string, std::uint32_t> accountSessions_;  // members by nick key
    ReplyCache replies_;  // "SCH" and "AUS", shared by every session
    SharedRoom* room_ = nullptr;
    // The read under way for a slot's reply, which later polls join.
    struct SharedRead {
        std::uint64_t generation = 0;
        bool started = false;
        std::vector<std::function<void()>> waiting;
        std::optional<Reply> reply;  // none: the read failed
    };
    std::array<std::shared_ptr<SharedRead>, 2> sharedReads_;
};

}  // namespace pochta::server
