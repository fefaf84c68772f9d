// What pochta-server does for pochtactl, without sockets: the control socket
// (control_socket.h) hands each request line here with the name of the local
// user who sent it, and writes back the reply.
//
// A request is one line of UTF-8 fields separated by tabs, after the
// version and the key of the database it is about (control_line.h); the
// reply is zero or more lines of tab-separated fields and a last line "ok"
// (with a count where one is said below), "error<TAB>why", or
// "other-database<TAB>what the server serves":
//   who                  NICK ADDRESS SINCE per chat session (SINCE in Unix seconds)
//   stats                NAME VALUE per figure: sessions (tls-sessions and
//                        plain-sessions of them), requests, sign-ups,
//                        refused-logins, started
//   kick NICK            ends the nick's chat sessions; "ok<TAB>N" with their number
//                        (and "<TAB>announced" when the other servers were told)
//   ban NICK [REASON]    the ban is in the database already: ends its sessions; "ok<TAB>N"
//   deluser NICK [lines] the account is gone from the database: ends its sessions
//                        and makes the room's replies anew; "ok<TAB>N"
//   purge N WHAT         N lines were deleted: makes the room's replies anew
//   adduser|passwd|unban NICK   was done in the database; only logged
//   serves               "ok": the request's database is this server's
// The database: a request about a stored change (ban, deluser, purge,
// adduser, passwd, unban, serves) names the database it was made in, and it
// must be the one this server serves (`served`, read at its start); one
// that names another, or any when this server could not read its own, gets
// "other-database" and changes and logs nothing. So a change pochtactl made
// in a copy of the database never acts on the running server nor enters its
// log as if it counted. who, kick and stats concern no stored change and
// may name no database ("-"); one they name must be the server's too.
//
// Every request that reports a change writes one log line naming the user and
// the change; the reply to kick and ban is sent after the sessions were told
// to close (they are gone from the room at once, their sockets close as the
// loop runs). pochtactl changes the database itself first and tells the
// server only once the change is committed, so a change counts even when
// the server is not running; this only makes the running server act on it
// at once.
//
// Among several servers on one database each change that ends sessions or
// changes the room's replies is also announced (the program: through
// SharedRoom::announce), and every server passes what it is told to
// announced(), which ends the nick's sessions there too and drops the kept
// replies. The counts in the replies are this server's.
//
// Loop thread only, like the request handler it drives.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "server/base/clock.h"
#include "server/base/log.h"
#include "server/room/request_handler.h"
#include "server/store/database_identity.h"

namespace pochta::server {

inline constexpr std::size_t kMaxControlRequest = 4096;

class ControlCommands {
  public:
    // `served` is the database this server serves; `unixNow` gives the time
    // of day in Unix seconds (the program: the system clock), to show when
    // sessions began.
    ControlCommands(RequestHandler& handler, Log& log, const Clock& clock,
                    std::function<std::int64_t()> unixNow, DatabaseIdentity served);

    // `request` without its line end; `who` names the sending user for the log.
    std::string run(std::string_view request, std::string_view who);

    using Announce = std::function<void(std::string payload)>;
    void setAnnounce(Announce announce) { announce_ = std::move(announce); }
    // A payload of another server's (or this one's) announcement; any other
    // text only drops the kept replies.
    void announced(std::string_view payload);

  private:
    RequestHandler& handler_;
    Log& log_;
    const Clock& clock_;
    std::function<std::int64_t()> unixNow_;
    std::int64_t started_;
    DatabaseIdentity served_;
    Announce announce_;
};

}  // namespace pochta::server
