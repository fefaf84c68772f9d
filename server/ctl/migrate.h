// pochtactl migrate: copies a room from one store to another, SQLite file to
// PostgreSQL database or back (store.h): every account as it is (the password
// hash, profile, colour, times and ban included) and every chat line in
// order. The target's tables are made when missing; a target that already
// holds accounts or lines is refused unless `force`, which replaces what it
// holds. The copy is one transaction on the target: it is whole or not there.
//
// A target that a server serves is refused, with or without `force`,
// naming the servers: on PostgreSQL every server that holds a live lease on
// it (its name in the shared room: address and process id); on SQLite the
// server at the control socket `control` (pochtactl's --control, by default
// the packaged service's), when it answers and serves that very file (the
// control socket's "serves", by device and inode). A server started
// without a control socket, or with another one, is not seen on SQLite.
// Stop the servers first: lines said during the copy would not be in it.
// Throws CtlError with a clear message; returns what was copied, for the
// operator.
#pragma once

#include <string>

namespace pochta::server::ctl {

std::string migrate(const std::string& from, const std::string& to, bool force,
                    const std::string& control);

}  // namespace pochta::server::ctl
