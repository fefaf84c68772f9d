// pochtactl's commands, run on a parsed command line (arguments.h): each
// works on the database, a SQLite file or a PostgreSQL database
// (admin_store.h), and tells the running server through its control socket
// (control_client.h); who, kick and stats ask the server alone and fail when
// it is not running. A change made while the server is not running is in
// the database all the same; on SQLite a note says the server was not told,
// on PostgreSQL the database told every server (the store's notice).
// backup and check work on SQLite files only and refuse a URI, naming the
// PostgreSQL tool to use instead.
//
// Output: listings one record per line, fields separated by tabs, with a
// header on a terminal, or one JSON document with --json (listings.h); show
// and stats "name: value" lines; times in UTC as 2024-05-01T12:30:15Z, "-"
// when unknown; text from the database with control characters shown as "?".
// An unknown nick is an error wherever a command takes one.
//
// A change that a running server must act on is made only when the server
// at the control socket, if one answers, serves the database opened here
// (the control requests name it); else pochtactl says which database that
// server serves, changes nothing and fails.
// Returns the exit status: 0 done, 1 failed (one line on `err`).
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "server/ctl/arguments.h"

namespace pochta::server::ctl {

struct Console {
    std::ostream& out;
    std::ostream& err;
    std::function<std::string()> newPassword;  // password_input.h in the program
    bool terminal = false;  // `out` is a terminal: the listings print their header
};

int runCommand(const Invocation& invocation, Console& console);

// Unix seconds as 2024-05-01T12:30:15Z.
std::string timeText(std::int64_t unixSeconds);

}  // namespace pochta::server::ctl
