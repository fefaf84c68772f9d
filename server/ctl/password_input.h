// How pochtactl gets a new password (adduser, passwd): on a terminal it asks
// twice without echo and the two must match; otherwise it reads one line of
// standard input (a script's pipe), its line end removed. Never from the
// command line, where other users could read it in the process list.
// Throws CtlError when there is none, when the two differ, or when reading
// fails. The terminal's echo is restored whatever happens.
#pragma once

#include <string>

namespace pochta::server::ctl {

std::string readNewPassword();

}  // namespace pochta::server::ctl
