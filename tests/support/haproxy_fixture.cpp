/*
 * Runs haproxy on a configuration written into the fixture's folder. A check run must exit with 0
 * first; then haproxy runs under prlimit with kOpenFiles open files, and the constructor waits for
 * its "Loading success." line. stop() and the destructor end it with SIGTERM.
 */
#include "support/haproxy_fixture.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace pochta::server::testing {
namespace {

constexpr char kHaproxy[] = "/usr/sbin/haproxy";
constexpr char kPrlimit[] = "/usr/bin/prlimit";
constexpr std::chrono::seconds kBound{30};

}  // namespace

HaproxyFixture::HaproxyFixture(const std::string& config) {
    if (access(kHaproxy, X_OK) != 0)
        throw std::runtime_error("haproxy is not installed (run scripts/setup)");
    const std::string file = folder_.file("haproxy.cfg");
    std::ofstream(file) << config;
    const std::string folder = std::filesystem::path(file).parent_path().string();

    // "-c" only checks the file, so a bad configuration fails here with haproxy's own message
    // rather than as a start that never prints its line.
    ChildProcess check({kHaproxy, "-c", "-q", "-f", file}, folder);
    if (check.wait(kBound) != 0)
        throw std::runtime_error("haproxy refuses the configuration:\n" + check.output());

    // Root may raise its hard limit, so only a run without root and with a lower, finite hard
    // limit is refused, before haproxy starts.
    rlimit here{};
    if (getrlimit(RLIMIT_NOFILE, &here) == 0 && here.rlim_max != RLIM_INFINITY &&
        here.rlim_max < kOpenFiles && geteuid() != 0) {
        throw std::runtime_error("the hard limit of open files here is " +
                                 std::to_string(here.rlim_max) + ", below the " +
                                 std::to_string(kOpenFiles) + " haproxy is tested under");
    }
    const std::string files = std::to_string(kOpenFiles);
    // prlimit sets the soft and hard limits to the same number and then runs haproxy in the
    // foreground, so its output reaches the fixture's collector.
    haproxy_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{kPrlimit, "--nofile=" + files + ":" + files, kHaproxy, "-W", "-db",
                                 "-f", file},
        folder);
    // A constructor that throws runs no destructor, so haproxy is killed here before the throw.
    if (!haproxy_->waitForOutput("Loading success.", kBound)) {
        haproxy_->stop(SIGKILL, kBound);
        throw std::runtime_error("haproxy did not start:\n" + haproxy_->output());
    }
}

HaproxyFixture::~HaproxyFixture() {
    // stop() may already have ended haproxy, so it is not stopped twice.
    if (haproxy_ && !haproxy_->ended())
        stop();
}

bool HaproxyFixture::stop() {
    // A clean stop is an exit with 0 or an end by SIGTERM itself; -1 means it outlived kBound and
    // got SIGKILL.
    const int status = haproxy_->stop(SIGTERM, kBound);
    return status != -1 && ((WIFEXITED(status) && WEXITSTATUS(status) == 0) ||
                            (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM));
}

}  // namespace pochta::server::testing
