#include "support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <stdexcept>

#include "support/occurrences.h"

namespace pochta::server::testing {
namespace {

// After the process has ended, how long its output may still stay open
// (a child of its own finishing) before the collector gives up.
constexpr std::chrono::seconds kOutputGrace{10};

struct Identity {
    bool change = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

Identity identityOf(const std::string& user) {
    if (user.empty() || geteuid() != 0)
        return {};
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        throw std::runtime_error("no system user " + user);
    }
    return {true, found->pw_uid, found->pw_gid};
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, const std::string& folder,
                           const std::string& runAs) {
    if (argv.empty())
        throw std::runtime_error("ChildProcess: no program");
    // Everything the child needs is made before fork(): between fork() and
    // exec() only async-signal-safe calls are allowed.
    const Identity identity = identityOf(runAs);
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        if (identity.change && (setgroups(0, nullptr) != 0 || setgid(identity.gid) != 0 ||
                                setuid(identity.uid) != 0)) {
            _exit(126);
        }
        // After the change of user, which would clear it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        if (!folder.empty() && chdir(folder.c_str()) != 0)
            _exit(126);
        dup2(devNull, 0);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    close(devNull);
    if (pid_ < 0) {
        close(fds[0]);
        throw std::runtime_error("fork failed");
    }
    drainer_ = std::thread([this, fd = fds[0]] { drain(fd); });
    reaper_ = std::thread([this] { reap(); });
}

ChildProcess::~ChildProcess() {
    stop(SIGKILL, std::chrono::seconds(10));
    reaper_.join();
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kOutputGrace, [&] { return outputEnded_; });
        quit_ = true;
    }
    drainer_.join();
}

void ChildProcess::drain(int fd) {
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, 100);
        if (ready == 0 || (ready < 0 && errno == EINTR)) {
            std::lock_guard lock(mutex_);
            if (quit_)
                break;
            continue;
        }
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        std::lock_guard lock(mutex_);
        if (n <= 0) {
            outputEnded_ = true;
            changed_.notify_all();
            break;
        }
        output_.append(buffer, static_cast<std::size_t>(n));
        changed_.notify_all();
    }
    close(fd);
}

// Waits for the exit without reaping (the PID stays taken), then reaps it
// under the lock that every kill() holds.
void ChildProcess::reap() {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    std::lock_guard lock(mutex_);
    waitpid(pid_, &status_, 0);
    exited_ = true;
    changed_.notify_all();
}

bool ChildProcess::waitForOutput(std::string_view text, std::chrono::milliseconds bound,
                                 std::size_t times) {
    std::unique_lock lock(mutex_);
    // An empty text stands in any output, once.
    const auto seen = [&] { return text.empty() ? std::size_t{1} : occurrences(output_, text); };
    changed_.wait_for(lock, bound, [&] { return seen() >= times || outputEnded_; });
    return seen() >= times;
}

std::string ChildProcess::output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

bool ChildProcess::ended() const {
    std::lock_guard lock(mutex_);
    return exited_;
}

int ChildProcess::stop(int signal, std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    if (!exited_)
        ::kill(pid_, signal);
    if (changed_.wait_for(lock, bound, [&] { return exited_; }))
        return status_;
    ::kill(pid_, SIGKILL);
    changed_.wait(lock, [&] { return exited_; });
    return -1;
}

int ChildProcess::wait(std::chrono::milliseconds bound) {
    {
        std::unique_lock lock(mutex_);
        if (changed_.wait_for(lock, bound, [&] { return exited_; })) {
            // The exit can be seen before the collector has read the last
            // output: what the process wrote is all there once wait() returns.
            changed_.wait_for(lock, kOutputGrace, [&] { return outputEnded_; });
            return status_;
        }
    }
    stop(SIGKILL, std::chrono::seconds(10));
    return -1;
}

}  // namespace pochta::server::testing
