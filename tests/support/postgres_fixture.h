// A private PostgreSQL server for one test: its own cluster, made by initdb
// in a temporary folder, listening on a Unix socket in that folder and on
// the test's own loopback address (port 12345, like every server a test
// runs), with a login role and a database for the test. Used by the store
// tests and the end-to-end tests that run pochta-server on PostgreSQL.
//
// Nothing depends on a system-wide PostgreSQL service or its port: the
// binaries come from Debian's packages (/usr/lib/postgresql/<newest>/bin, or
// the folder in POCHTA_PG_BIN) and run as the postgres system user when the
// test runs as root. The role logs in with a password over TCP (as a
// production server would); the superuser "postgres" only over the socket.
// The cluster runs with fsync off: a test never outlives a power loss, and a
// stopped or killed server keeps every committed row all the same.
//
// The server is stopped by its PID: SIGINT (fast shutdown) and a wait, in
// stop() or the destructor; the folder is removed after. Not thread-safe.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace pochta::server::testing {

inline constexpr unsigned short kPostgresPort = 12345;
inline constexpr char kPostgresRole[] = "pochta";
inline constexpr char kPostgresPassword[] = "pochta-test";
inline constexpr char kPostgresDatabase[] = "pochta";

class PostgresFixture {
  public:
    // Makes the cluster, starts it on `address` (127.0.0.N) and creates the
    // role and the database. Throws std::runtime_error with the engine's
    // output when a step fails.
    explicit PostgresFixture(std::string address);
    ~PostgresFixture();
    PostgresFixture(const PostgresFixture&) = delete;
    PostgresFixture& operator=(const PostgresFixture&) = delete;

    // The test's database over TCP with the role's password: what a
    // pochta-server under test gets as its --db.
    const std::string& uri() const { return uri_; }
    // The same database over the Unix socket.
    std::string socketUri() const;
    // Creates another empty database owned by the role and returns its URI
    // (over TCP, like uri()): a suite of many tests shares one cluster, and
    // each test starts on a database of its own, at a fraction of the cost
    // of a new cluster.
    std::string newDatabase();
    // Connection settings for the superuser over the socket, for a test
    // that sets up or inspects the cluster.
    std::string adminConninfo() const;
    // The postmaster's PID; the process the fixture stops.
    pid_t pid() const { return server_->pid(); }

    // Fast shutdown (SIGINT) and wait. True when the server exited 0; false
    // on a crash, or when it took past the bound and was killed.
    bool stop();
    // Starts the server again on the same data after stop().
    void start();
    // The server's output since its last start.
    std::string log() const { return server_->output(); }

  private:
    void createRoleAndDatabase();
    void runAsAdmin(const std::vector<std::string>& statements);

    std::string address_;
    TempDir folder_;
    std::string root_;  // the folder: the cluster's data/ and the Unix socket
    std::string binaries_;
    std::string uri_;
    std::unique_ptr<ChildProcess> server_;
    int databases_ = 0;
};

}  // namespace pochta::server::testing
