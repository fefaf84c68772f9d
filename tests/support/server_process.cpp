/*
 * Runs the server binary named by the POCHTA_SERVER environment variable as a child process, with
 * the test's arguments after its path, and blocks in the constructor until the log reports
 * listening. terminate() and kill9() both set stopped_, so once a test stops the server itself the
 * destructor neither stops it again nor checks its exit status.
 */
#include "support/server_process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>

namespace pochta::server::testing {
namespace {

std::vector<std::string> serverCommand(std::vector<std::string> args) {
    const char* path = std::getenv("POCHTA_SERVER");
    if (path == nullptr)
        throw std::runtime_error("POCHTA_SERVER is not set");
    args.insert(args.begin(), path);
    return args;
}

}  // namespace

ServerProcess::ServerProcess(std::vector<std::string> args)
    : process_(serverCommand(std::move(args)), {}) {
    // A throwing constructor gets no destructor call, so the child must be killed here or it would
    // outlive the test.
    if (!waitForLog("listening on")) {
        kill9();
        throw std::runtime_error("pochta-server did not start listening:\n" + log());
    }
}

ServerProcess::~ServerProcess() {
    if (stopped_)
        return;
    // A clean stop exits 0; a sanitizer report or a crash does not.
    const int status = terminate();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        ADD_FAILURE() << "pochta-server did not stop cleanly (" << status << "):\n" << log();
}

bool ServerProcess::waitForLog(std::string_view text, std::size_t times) {
    return process_.waitForOutput(text, kBound, times);
}

std::string ServerProcess::log() const {
    return process_.output();
}

int ServerProcess::terminate() {
    // Set before stopping, so a timed-out stop still keeps the destructor from stopping and
    // judging the process again.
    stopped_ = true;
    return process_.stop(SIGTERM, kBound);
}

void ServerProcess::kill9() {
    stopped_ = true;
    process_.stop(SIGKILL, kBound);
}

}  // namespace pochta::server::testing
