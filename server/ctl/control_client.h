// pochtactl's side of the control socket (control_commands.h has the
// requests): sends one request line to the running server and returns its
// reply. Waits at most 10 s for the reply.
//
// Each request names the database it is about (the identity of the one
// pochtactl opened, database_identity.h), or none for who, kick and stats; a
// server that serves another database refuses it, which askServer() throws
// as OtherDatabase, saying which database the server serves.
#pragma once

#include <string>
#include <vector>

#include "server/ctl/admin_store.h"

namespace pochta::server::ctl {

// Nothing listens at the path: the server is not running (or was started
// without --control).
class ServerNotRunning : public CtlError {
  public:
    using CtlError::CtlError;
};

// The server at the socket serves another database than the request's:
// "NAME is not the database the server at SOCKET serves (it serves ...)".
class OtherDatabase : public CtlError {
  public:
    using CtlError::CtlError;
};

struct ControlReply {
    std::vector<std::vector<std::string>> rows;  // the lines before the last, split at tabs
    std::vector<std::string> status;             // the last line ("ok" ...), split at tabs
};

// `fields` (the request and its arguments) are joined with tabs after the
// version and `database`'s key ("-" for none). Throws ServerNotRunning,
// OtherDatabase, or CtlError when the socket cannot be reached, or the reply
// is cut short or is an "error".
ControlReply askServer(const std::string& socketPath, const DatabaseIdentity* database,
                       const std::vector<std::string>& fields);

// The reply's text as askServer() reads it, with its errors.
ControlReply readControlReply(const std::string& reply, const std::string& socketPath,
                              const DatabaseIdentity* database);

}  // namespace pochta::server::ctl
