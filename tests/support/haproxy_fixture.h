// A real haproxy for one test, the balancer in front of pochta-server
// instances: the configuration the test gives is written into a temporary
// folder, checked (haproxy -c) and run in the foreground (-db) as a master
// with one worker (-W), so that the master reports when its listeners are
// bound ("Loading success.") and the test waits for that line instead of
// polling the port. Used by the end-to-end tests of several servers.
//
// haproxy runs with a limit of kOpenFiles open files (set by prlimit before
// haproxy starts), the limit the example configurations are sized for: one
// whose maxconn needs more is refused at start here as on such a machine
// ("Cannot raise FD limit"), which `haproxy -c` does not see.
//
// Debian's haproxy package (scripts/setup) provides /usr/sbin/haproxy; no
// haproxy service is involved. Stopped by its PID (SIGTERM: the master stops
// its worker and exits) in stop() or the destructor. Not thread-safe.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace pochta::server::testing {

// The limit of open files haproxy runs under.
inline constexpr unsigned kOpenFiles = 20000;

class HaproxyFixture {
  public:
    // Throws std::runtime_error with haproxy's output when the configuration
    // is refused or haproxy does not start, and when this machine's hard
    // limit of open files is below kOpenFiles (only root could raise it).
    explicit HaproxyFixture(const std::string& config);
    ~HaproxyFixture();
    HaproxyFixture(const HaproxyFixture&) = delete;
    HaproxyFixture& operator=(const HaproxyFixture&) = delete;

    // The master's PID; the process the fixture stops.
    pid_t pid() const { return haproxy_->pid(); }
    // SIGTERM (haproxy's hard stop) and wait. True when haproxy ended by
    // it: the master exits 0 once its loop runs, and dies of the signal
    // itself in the moment between reporting the load and setting up its
    // handlers. False on a crash, or when it took past the bound and was
    // killed.
    bool stop();
    // What haproxy printed: its warnings, server state changes, and the log
    // lines the configuration sends to stderr.
    std::string log() const { return haproxy_->output(); }

  private:
    TempDir folder_;
    std::unique_ptr<ChildProcess> haproxy_;
};

}  // namespace pochta::server::testing
