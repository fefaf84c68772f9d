// pochtactl migrate: copies a room from one store to another, SQLite file to
// PostgreSQL database or back (store.h): every account as it is (the password
// hash, profile, colour, times and ban included) and every chat line in
// order. The target's tables are made when missing; a target that already
// holds accounts or lines is refused unless `force`, which replaces what it
// holds. The copy is one transaction on the target: it is whole or not there.
// Stop the servers first: lines said during the copy would not be in it.
// Throws CtlError with a clear message; returns what was copied, for the
// operator.
#pragma once

#include <string>

namespace pochta::server::ctl {

std::string migrate(const std::string& from, const std::string& to, bool force);

}  // namespace pochta::server::ctl
