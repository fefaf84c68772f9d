// A real pochta-server for the tests that reach it over TCP (tests/server,
// tests/e2e): started from the path in the POCHTA_SERVER environment
// variable with the given arguments, as a ChildProcess, so the test can wait
// for log lines (an event, not a sleep). The constructor returns once the
// server logs that it is listening. The destructor stops it with SIGTERM
// (SIGKILL if it does not exit within the bound) and fails the test unless
// it exits 0.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"

namespace pochta::server::testing {

// How long a test waits for the server (a log line, a reply, a stop).
inline constexpr std::chrono::seconds kBound{20};

class ServerProcess {
  public:
    explicit ServerProcess(std::vector<std::string> args);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // True once the log holds `text` at least `times` times (within the bound).
    bool waitForLog(std::string_view text, std::size_t times = 1);
    std::string log() const;

    // SIGTERM and wait: the exit status as waitpid reports it, -1 on a bound.
    int terminate();
    // SIGKILL and wait.
    void kill9();
    // The process id (for /proc and prlimit).
    pid_t pid() const { return process_.pid(); }

  private:
    ChildProcess process_;
    bool stopped_ = false;
};

}  // namespace pochta::server::testing
