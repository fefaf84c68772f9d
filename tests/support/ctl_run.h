// Runs the real pochtactl for the server tests (tests/server): the program from the
// POCHTACTL environment variable with the given arguments, the given text on
// its standard input, and its exit status, standard output and standard
// error collected (bounded by kBound; a pochtactl still running then is
// killed and the status is -1). With `asNobody`, when the test runs as root,
// pochtactl runs as the user nobody (for files root could read anyway),
// from a copy that nobody can reach (see whyNobodyCannotRunCtl). With
// `onTerminal` its standard output is a terminal (a pseudo-terminal whose
// line ends come back as "\n").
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
                 bool asNobody = false, bool onTerminal = false);

// Empty when pochtactl can run as nobody, else why not, for the test to skip
// with. The build may lie in a folder that nobody cannot enter (a clone
// under a folder of mode 0700, as mktemp -d makes), so nobody runs a copy
// of the program in a fresh folder of mode 0755 under /tmp, made on first
// use and removed when the test program ends; pochtactl needs nothing else
// of the build (it links the system's libraries only).
std::string whyNobodyCannotRunCtl();

}  // namespace pochta::server::testing
