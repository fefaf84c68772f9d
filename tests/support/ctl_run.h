// Runs the real pochtactl for the server tests (tests/server): the program from the
// POCHTACTL environment variable with the given arguments, the given text on
// its standard input, and its exit status, standard output and standard
// error collected (bounded by kBound; a pochtactl still running then is
// killed and the status is -1). With `asNobody`, when the test runs as root,
// pochtactl runs as the user nobody (for files root could read anyway).
#pragma once

#include <string>
#include <vector>

namespace pochta::server::testing {

struct CtlResult {
    int status = -1;  // the exit status; -1 when it did not exit by itself
    std::string out;
    std::string err;
};

CtlResult runCtl(const std::vector<std::string>& args, const std::string& input = "",
                 bool asNobody = false);

}  // namespace pochta::server::testing
