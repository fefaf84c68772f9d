// The command line of pochta-server. parseOptions() is pure so that tests
// can check it; main() prints the help, the version or the error and exits.
// Every limit of limits.h has its option, and --help shows each with its
// default; the options for tests and benchmarks are in --help-tests alone.
#pragma once

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "protocol/facts.h"
#include "server/base/limits.h"

namespace pochta::server {

inline constexpr unsigned short kPort = kServerPort;

struct Options {
    std::string listen = "127.0.0.1";
    std::string db = "pochta.db";
    std::string control;   // the control socket's path; empty: none
    bool replyGap = true;  // at least kReplyGap between two replies on one connection
    bool push = true;      // new "SCH" and "AUS" replies pushed to the chat sessions
    // Every connection starts with a PROXY protocol header (proxy_header.h)
    // naming the client: the server runs behind a TCP balancer.
    bool proxyProtocol = false;
    // PEM files: with them TLS is served beside plain on the same port.
    std::string tlsCertificate;
    std::string tlsKey;
    // Logins, sign-ups and chat links only over TLS (to this server, or to
    // the balancer, whose PROXY header says so).
    bool requireTls = false;
    bool weakPasswordHash = false;
    // Each password check first waits this long on its hashing thread, so
    // that tests see checks of a known length without burning the CPU.
    std::chrono::milliseconds testCheckDelay{0};
    std::chrono::milliseconds testSyncDelay{0};  // a wait before each commit that writes
    Limits limits;
};

// --help, --help-tests or --version: the text to print before exiting 0.
struct ShowHelp {
    std::string text;
};
struct OptionError {
    std::string message;
};

using ParsedOptions = std::variant<Options, ShowHelp, OptionError>;

ParsedOptions parseOptions(const std::vector<std::string>& args);
// The operator's options (--help) and the options for tests and benchmarks
// (--help-tests).
std::string helpText();
std::string testHelpText();

}  // namespace pochta::server
