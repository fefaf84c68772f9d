#include "server_test_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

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
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    const int rc = posix_spawn(&pid_, path, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        throw std::runtime_error(std::string("cannot start ") + path);
    }
    drainer_ = std::thread([this, fd = fds[0]] { drain(fd); });
    if (!waitForLog("listening on")) {
        kill9();
        throw std::runtime_error("pochta-server did not start listening:\n" + log());
    }
}

ServerProcess::~ServerProcess() {
    if (pid_ > 0)
        stop(SIGTERM);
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
