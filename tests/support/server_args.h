// The command line of a test's pochta-server (ServerProcess takes it): what
// every test's server has, listening on the test's own address
// (test_addresses.h) with its database and cheap password hashing, then the
// test's own options. Used by the fixtures of tests/server and tests/e2e.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace pochta::server::testing {

// "--listen ADDRESS --db DB --weak-password-hash" and `extra`. DB is a file
// or a PostgreSQL URI.
inline std::vector<std::string> serverArgs(const std::string& address, const std::string& db,
                                           const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"--listen", address, "--db", db, "--weak-password-hash"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// The same with the database file pochta.db in `dir`.
inline std::vector<std::string> serverArgs(const std::string& address, const TempDir& dir,
                                           const std::vector<std::string>& extra = {}) {
    return serverArgs(address, dir.file("pochta.db"), extra);
}

// The same for the tests that compare what a link receives with what it
// asked for, byte for byte: their server pushes nothing unasked
// ("--no-push"). The tests of pushes and the end-to-end tests run the
// server as it ships.
inline std::vector<std::string> polledServerArgs(const std::string& address, const std::string& db,
                                                 std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), "--no-push");
    return serverArgs(address, db, extra);
}
inline std::vector<std::string> polledServerArgs(const std::string& address, const TempDir& dir,
                                                 std::vector<std::string> extra = {}) {
    return polledServerArgs(address, dir.file("pochta.db"), std::move(extra));
}

}  // namespace pochta::server::testing
