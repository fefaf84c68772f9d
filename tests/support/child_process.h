// A process that a test starts and stops by its PID: a real engine the test
// runs (pochta-server, PostgreSQL, haproxy) or one of its tools (initdb).
// Used by the server process and the engine fixtures in this folder.
//
// It runs as the given system user when the test runs as root (PostgreSQL
// refuses to run as root), else as the test's own user; in the given folder;
// with standard input from /dev/null. Its standard output and error go to one
// pipe that a thread collects, so a test waits for a line the process prints
// (an event, not a sleep). It gets SIGKILL when the thread that started it
// ends, so a test killed on a time-out leaves nothing holding its address.
// A second thread notices the exit without reaping it first, so a signal is
// never sent to a PID that may already belong to another process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pochta::server::testing {

class ChildProcess {
  public:
    // argv[0] is the program's full path. Throws std::runtime_error when the
    // user is unknown or the process cannot be started.
    ChildProcess(std::vector<std::string> argv, const std::string& folder,
                 const std::string& runAs = {});
    // SIGKILL unless it has ended, then waits for it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // True once the output holds `text` at least `times` times; false when
    // the bound runs out or the output ends first (the process has ended).
    bool waitForOutput(std::string_view text, std::chrono::milliseconds bound,
                       std::size_t times = 1);
    std::string output() const;

    // Sends `signal` (unless the process has ended) and waits up to `bound`
    // for the exit; past the bound SIGKILL, and the answer is -1. Otherwise
    // the exit status as waitpid gives it.
    int stop(int signal, std::chrono::milliseconds bound);
    // Waits up to `bound` for the process to end by itself; the same answers.
    // Once it has ended, output() holds all it wrote (unless a child of its
    // own keeps the output open past a grace of 10 s).
    int wait(std::chrono::milliseconds bound);
    bool ended() const;

  private:
    void drain(int fd);
    void reap();

    pid_t pid_ = -1;
    std::thread drainer_;
    std::thread reaper_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string output_;
    bool outputEnded_ = false;
    bool quit_ = false;    // the drainer stops even if a left-over child keeps the pipe open
    bool exited_ = false;  // reaped: pid_ may belong to another process now
    int status_ = 0;
};

}  // namespace pochta::server::testing
