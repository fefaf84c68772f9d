// The command line of pochta-server. parseOptions() is pure so that tests
// can check it; main() prints the help or the error and exits.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <variant>
#include <vector>

namespace pochta::server {

inline constexpr unsigned short kPort = 12345;

struct Options {
    std::string listen = "127.0.0.1";
    std::string db = "pochta.db";
    std::string control;  // the control socket's path; empty: none
    std::size_t maxConnections = 10000;
    bool replyGap = true;  // at least kReplyGap between two replies on one connection
    std::chrono::milliseconds loginIdle{60000};
    std::chrono::milliseconds chatIdle{30000};
    bool weakPasswordHash = false;
    // What chat sessions may write (ChatLimits in request_handler.h).
    std::size_t linesPerSecond = 5;  // per account
    std::size_t linesPerSecondPerAddress = 10;
    std::size_t profileEditsPerMinute = 10;      // per account
    std::chrono::milliseconds testSyncDelay{0};  // a wait before each commit that writes
};

struct ShowHelp {};
struct OptionError {
    std::string message;
};

using ParsedOptions = std::variant<Options, ShowHelp, OptionError>;

ParsedOptions parseOptions(const std::vector<std::string>& args);
const char* helpText();

}  // namespace pochta::server
