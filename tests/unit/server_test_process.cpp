#include "server_test_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>

namespace pochta::server::testing {
namespace {

std::size_t count(std::string_view text, std::string_view part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos;
         at = text.find(part, at + part.size())) {
        ++n;
    }
    return n;
}

}  // namespace

ServerProcess::ServerProcess(std::vector<std::string> args) {
    const char* path = std::getenv("POCHTA_SERVER");
    if (path == nullptr)
        throw std::runtime_error("POCHTA_SERVER is not set");
    args.insert(args.begin(), path);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // The server dies with the test, so a test killed on a time-out
        // leaves no server holding its address.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        dup2(devNull, 0);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        execv(path, argv.data());
        _exit(127);
    }
    close(fds[1]);
    close(devNull);
    if (pid_ < 0) {
        close(fds[0]);
        throw std::runtime_error("fork failed");
    }
    drainer_ = std::thread([this, fd = fds[0]] { drain(fd); });
    if (!waitForLog("listening on")) {
        kill9();
        drainer_.join();
        throw std::runtime_error("pochta-server did not start listening:\n" + log());
    }
}

ServerProcess::~ServerProcess() {
    if (pid_ > 0) {
        // A clean stop exits 0; a sanitizer report or a crash does not.
        const int status = stop(SIGTERM);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ADD_FAILURE() << "pochta-server did not stop cleanly (" << status << "):\n" << log();
        }
    }
    if (drainer_.joinable())
        drainer_.join();
}

void ServerProcess::drain(int fd) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        std::lock_guard lock(mutex_);
        if (n <= 0) {
            ended_ = true;
            changed_.notify_all();
            break;
        }
        log_.append(buffer, static_cast<std::size_t>(n));
        changed_.notify_all();
    }
    close(fd);
}

bool ServerProcess::waitForLog(std::string_view text, std::size_t times) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kBound, [&] { return count(log_, text) >= times || ended_; }) &&
           count(log_, text) >= times;
}

std::string ServerProcess::log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

int ServerProcess::stop(int signal) {
    ::kill(pid_, signal);
    bool ended;
    {
        std::unique_lock lock(mutex_);
        ended = changed_.wait_for(lock, kBound, [&] { return ended_; });
    }
    if (!ended)
        ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return ended ? status : -1;
}

int ServerProcess::terminate() {
    return stop(SIGTERM);
}

void ServerProcess::kill9() {
    stop(SIGKILL);
}

}  // namespace pochta::server::testing
