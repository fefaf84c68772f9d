// A real pochta-server for the server's TCP tests: started from the path in
// the POCHTA_SERVER environment variable with the given arguments, its
// standard error collected by a thread so the test can wait for log lines
// (an event, not a sleep). The constructor returns once the server logs that
// it is listening. The destructor stops it with SIGTERM (SIGKILL if it does
// not exit within the bound) and fails the test unless it exits 0.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pochta::server::testing {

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
    // The process id while it runs (for /proc and prlimit).
    pid_t pid() const { return pid_; }

  private:
    int stop(int signal);
    void drain(int fd);

    pid_t pid_ = -1;
    std::thread drainer_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string log_;
    bool ended_ = false;  // standard error reached its end: the process is gone
};

}  // namespace pochta::server::testing
