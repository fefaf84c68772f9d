// How a connection gets into the chat: sign-up ("REG"), login ("LOG") and
// the chat link's "LUS", which a recent login's ticket lets in. The request
// handler owns one and hands it those requests of a login link.
//
// Password hashing is too slow for the network loop, so "REG" and "LOG" end
// in a password check step (outcome.h): the hash or the verification runs on
// a hashing thread; the ban, the login record and (among several servers)
// the ticket are read and written there too, so the loop never waits for
// the database. A "LOG" for a nick that has no account is checked against a
// dummy hash of the same cost, so that its refusal takes as long as a wrong
// password's; failed logins slow down per address and per nick
// (limits/login_throttle.h). A check that could not be done (no memory)
// answers the server-error message and is logged as such, never as a wrong
// password. Whether a nick is free is read before its password is hashed,
// so a taken nick costs no hash.
//
// A refused "LUS" closes the connection: one try per connection, and at most
// `refusedChatsPerAddress` refused a minute per address and nick, after which
// every "LUS" for that nick from there is refused unless a login from there
// has just issued its ticket (one server; among several the ticket is not
// read then). One server keeps its tickets and sign-up
// bounds here; among several (shareRoom) they are in the shared room.
// Loop thread only; outlives every check it starts.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/base/clock.h"
#include "server/base/limits.h"
#include "server/base/log.h"
#include "server/limits/login_throttle.h"
#include "server/limits/rate_window.h"
#include "server/limits/token_bucket.h"
#include "server/room/client.h"
#include "server/room/counters.h"
#include "server/room/login_tickets.h"
#include "server/room/outcome.h"
#include "server/room/password_hasher.h"
#include "server/room/store_errors.h"
#include "server/store/account_status.h"
#include "server/store/shared_room.h"
#include "server/store/store.h"
#include "server/store/store_reader.h"
#include "server/store/store_writer.h"

namespace pochta::server {

class LoginFlow {
  public:
    using Fields = std::vector<std::u16string_view>;
    // Makes a chat link whose "LUS" was let in a chat session (the room's
    // part, in the request handler).
    using Enter = std::function<Outcome(Client& client, const std::u16string& key,
                                        const std::u16string& nick, const std::string& who)>;

    struct Parts {
        StoreReader& reader;
        StoreWriter& writer;
        const PasswordHasher& hasher;
        const Clock& clock;
        Log& log;
        AccountStatus& accounts;
        Counters& counters;
        StoreErrors& storeErrors;
    };
    LoginFlow(Parts parts, const Limits& limits, Enter enter);

    // "REG" and "LOG" with their fields (enough of them).
    Outcome signUp(const Client& client, const Fields& fields);
    Outcome logIn(const Client& client, const Fields& fields);
    // "LUS" as the first request of a connection.
    Outcome joinChat(Client& client, std::u16string_view nick);
    // The answer to a "LOG" or "REG" whose password check could not be
    // queued: the server is busy, try again.
    Replies busy(const Client& client);
    // The answer to a check that failed on its thread with `error`.
    Replies checkFailed(const Client& client, const std::string& error);

    void shareRoom(SharedRoom& room) { room_ = &room; }

  private:
    struct SignUp;
    Outcome signUpFree(const Client& client, const std::shared_ptr<SignUp>& s);
    Outcome checkLogin(const Client& client, const std::u16string& nick, std::string password,
                       const AccountLookup& account, bool knownPrefix);

    Parts parts_;
    Limits limits_;
    Enter enter_;
    SharedRoom* room_ = nullptr;
    std::string dummyHash_;  // checked for nicks that have no account
    LoginTickets tickets_;
    LoginThrottle throttle_;
    KeyedRateWindows signUps_;
    TokenBucket allSignUps_;
    KeyedRateWindows refusedChats_;
};

}  // namespace pochta::server
