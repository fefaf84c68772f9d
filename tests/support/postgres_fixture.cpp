/*
 * Runs a private PostgreSQL server for tests in a temporary folder, on a given address and
 * kPostgresPort. The constructor finds the binaries, runs initdb as the system user postgres,
 * writes its own pg_hba.conf, starts the server, waits for the ready line and creates the test
 * role and database. Administrative work goes through runAsAdmin() over the Unix socket in the
 * folder, where postgres is trusted, while tests connect over TCP with the role's password. stop()
 * or the destructor ends the server with SIGINT.
 */
#include "support/postgres_fixture.h"

#include <libpq-fe.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace pochta::server::testing {
namespace {

namespace fs = std::filesystem;

// initdb and the first start do real work (a few seconds on a busy
// machine); the bounds only keep a broken machine from hanging the test.
constexpr std::chrono::seconds kInitBound{120};
// start() waits up to this long for the ready line; the stop bound also applies to the kill after
// a failed start.
constexpr std::chrono::seconds kStartBound{60};
constexpr std::chrono::seconds kStopBound{60};
constexpr char kSystemUser[] = "postgres";
constexpr char kReady[] = "database system is ready to accept connections";

// The newest installed PostgreSQL's programs, or POCHTA_PG_BIN.
std::string binaries() {
    // POCHTA_PG_BIN takes precedence over the scan and is used without checking that it holds the
    // programs.
    if (const char* chosen = std::getenv("POCHTA_PG_BIN"))
        return chosen;
    std::vector<std::pair<int, std::string>> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
        const std::string version = entry.path().filename().string();
        if (!version.empty() && std::all_of(version.begin(), version.end(), ::isdigit) &&
            fs::exists(entry.path() / "bin" / "postgres") &&
            fs::exists(entry.path() / "bin" / "initdb")) {
            found.emplace_back(std::stoi(version), (entry.path() / "bin").string());
        }
    }
    if (found.empty())
        throw std::runtime_error("PostgreSQL is not installed (run scripts/setup)");
    // The pairs compare by version number first, so with 15 and 16 installed the programs of 16
    // are chosen.
    return std::max_element(found.begin(), found.end())->second;
}

// Hands a file or folder to the system user the server runs as, when the
// test runs as root (otherwise the test's own user runs it and owns it).
void handOver(const std::string& path) {
    // Programs are run as postgres, so under root the folder and the files the test writes must
    // belong to that user.
    if (geteuid() != 0)
        return;
    const passwd* user = getpwnam(kSystemUser);
    if (user == nullptr)
        throw std::runtime_error("no system user postgres (run scripts/setup)");
    if (chown(path.c_str(), user->pw_uid, user->pw_gid) != 0)
        throw std::runtime_error("cannot hand " + path + " to postgres");
}

// The -1 case is the value the bounded waits return when the child outlived its bound.
std::string describe(int status) {
    if (status == -1)
        return "did not end within its bound";
    if (WIFEXITED(status))
        return "exited " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status));
    return "ended";
}

void exec(PGconn* connection, const std::string& sql) {
    PGresult* result = PQexec(connection, sql.c_str());
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    // The message is copied before PQclear, which frees the result that owns it.
    const std::string error = PQresultErrorMessage(result);
    PQclear(result);
    if (!ok)
        throw std::runtime_error(sql + ": " + error);
}

}  // namespace

// root_ is the temporary folder itself: its data subfolder, the socket directory and the working
// directory of every program run here.
PostgresFixture::PostgresFixture(std::string address)
    : address_(std::move(address)),
      root_(fs::path(folder_.file("")).parent_path().string()),
      binaries_(binaries()) {
    uri_ = "postgresql://" + std::string(kPostgresRole) + ":" + kPostgresPassword + "@" + address_ +
           ":" + std::to_string(kPostgresPort) + "/" + kPostgresDatabase;
    handOver(root_);
    // Only the owner can enter the folder, which holds the socket and the data.
    chmod(root_.c_str(), 0700);

    // trust lets the postgres user in without a password; --no-sync skips flushes for speed.
    ChildProcess initdb({binaries_ + "/initdb", "--pgdata=" + folder_.file("data"),
                         std::string("--username=") + kSystemUser, "--auth=trust", "--no-sync",
                         "--encoding=UTF8", "--locale=C", "--no-instructions"},
                        root_, kSystemUser);
    const int status = initdb.wait(kInitBound);
    if (status != 0)
        throw std::runtime_error("initdb " + describe(status) + ":\n" + initdb.output());

    // Our own access rules instead of initdb's (which know only 127.0.0.1).
    const std::string hba = folder_.file("data/pg_hba.conf");
    std::ofstream(hba, std::ios::trunc) << "local all all trust\n"
                                        << "host all all 127.0.0.0/8 scram-sha-256\n";
    handOver(hba);

    start();
    createRoleAndDatabase();
}

PostgresFixture::~PostgresFixture() {
    // Skips a server that has already ended, so an earlier stop() is not repeated.
    if (server_ && !server_->ended())
        stop();
}

std::string PostgresFixture::socketUri() const {
    return "postgresql://" + std::string(kPostgresRole) + "@/" + kPostgresDatabase +
           "?host=" + root_ + "&port=" + std::to_string(kPostgresPort);
}

std::string PostgresFixture::adminConninfo() const {
    return "host=" + root_ + " port=" + std::to_string(kPostgresPort) +
           " user=postgres dbname=postgres";
}

void PostgresFixture::start() {
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{
            binaries_ + "/postgres", "-D", folder_.file("data"), "-c",
            "listen_addresses=" + address_, "-c", "port=" + std::to_string(kPostgresPort), "-c",
            "unix_socket_directories=" + root_, "-c", "fsync=off", "-c", "shared_buffers=16MB",
            "-c", "max_connections=40", "-c", "logging_collector=off"},
        root_, kSystemUser);
    // On timeout the server is killed so a half-started one does not outlive the throw; its output
    // goes into the message.
    if (!server_->waitForOutput(kReady, kStartBound)) {
        server_->stop(SIGKILL, kStopBound);
        throw std::runtime_error("postgres did not start on " + address_ + ":\n" +
                                 server_->output());
    }
    // Pings over the Unix socket, since the ready line alone does not prove that a connection
    // through root_ works.
    if (PQping(adminConninfo().c_str()) != PQPING_OK)
        throw std::runtime_error("postgres started but does not answer:\n" + server_->output());
}

bool PostgresFixture::stop() {
    // SIGINT asks postgres for a fast shutdown; only a clean exit with status 0 counts as success.
    const int status = server_->stop(SIGINT, kStopBound);
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void PostgresFixture::createRoleAndDatabase() {
    runAsAdmin({std::string("CREATE ROLE ") + kPostgresRole + " LOGIN PASSWORD '" +
                    kPostgresPassword + "'",
                std::string("CREATE DATABASE ") + kPostgresDatabase + " OWNER " + kPostgresRole});
}

std::string PostgresFixture::newDatabase() {
    // The counter starts at 0, so the first call makes the database with suffix _1, then _2, and
    // so on.
    const std::string name = std::string(kPostgresDatabase) + "_" + std::to_string(++databases_);
    runAsAdmin({"CREATE DATABASE " + name + " OWNER " + kPostgresRole});
    // Keeps the scheme, credentials, host and port of uri_ and replaces only the part after the
    // last slash.
    return uri_.substr(0, uri_.rfind('/') + 1) + name;
}

void PostgresFixture::runAsAdmin(const std::vector<std::string>& statements) {
    // PQconnectdb returns a connection object even on failure, so PQfinish runs on both the
    // throwing and the normal path.
    PGconn* admin = PQconnectdb(adminConninfo().c_str());
    try {
        if (PQstatus(admin) != CONNECTION_OK)
            throw std::runtime_error(std::string("cannot connect as postgres: ") +
                                     PQerrorMessage(admin));
        for (const std::string& sql : statements)
            exec(admin, sql);
    } catch (...) {
        PQfinish(admin);
        throw;
    }
    PQfinish(admin);
}

}  // namespace pochta::server::testing
