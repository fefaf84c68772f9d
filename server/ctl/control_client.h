// pochtactl's side of the control socket (control_commands.h has the
// requests): sends one request line to the running server and returns its
// reply. Waits at most 10 s for the reply.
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

struct ControlReply {
    std::vector<std::vector<std::string>> rows;  // the lines before the last, split at tabs
    std::vector<std::string> status;             // the last line ("ok" ...), split at tabs
};

// `fields` are joined with tabs. Throws ServerNotRunning, or CtlError when
// the socket cannot be reached, the reply is cut short or is an "error".
ControlReply askServer(const std::string& socketPath, const std::vector<std::string>& fields);

}  // namespace pochta::server::ctl
