// The private PostgreSQL fixture: a server of the test's own on its own
// address, reached with libpq over TCP with the role's password
// and over the Unix socket; rows that survive a fast shutdown and a start;
// another empty database of the same cluster; the process gone by its PID
// at the end.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "support/postgres_fixture.h"
#include "support/test_addresses.h"

namespace pochta::server::testing {
namespace {

const std::string kAddress = addresses::kPgFixture;

struct ConnectionCloser {
    void operator()(PGconn* c) const { PQfinish(c); }
};
using Connection = std::unique_ptr<PGconn, ConnectionCloser>;

struct ResultClearer {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultClearer>;

Connection connect(const std::string& conninfo) {
    return Connection(PQconnectdb(conninfo.c_str()));
}

// Runs `sql` with text parameters; the rows as "a|b;c|d;", or the error.
std::string query(PGconn* c, const std::string& sql, std::vector<std::string> params = {}) {
    std::vector<const char*> values;
    for (const std::string& p : params)
        values.push_back(p.c_str());
    const Result r(PQexecParams(c, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                values.data(), nullptr, nullptr, 0));
    const ExecStatusType status = PQresultStatus(r.get());
    if (status == PGRES_COMMAND_OK)
        return "ok";
    if (status != PGRES_TUPLES_OK)
        return std::string("error: ") + PQresultErrorMessage(r.get());
    std::string rows;
    for (int row = 0; row < PQntuples(r.get()); ++row) {
        for (int column = 0; column < PQnfields(r.get()); ++column)
            rows += std::string(column ? "|" : "") + PQgetvalue(r.get(), row, column);
        rows += ";";
    }
    return rows;
}

TEST(PostgresFixture, RunsAPrivateServerThatKeepsRowsOverARestart) {
    pid_t pid = -1;
    {
        PostgresFixture pg(kAddress);
        pid = pg.pid();
        EXPECT_EQ(pg.uri(), "postgresql://pochta:pochta-test@" + kAddress + ":12345/pochta");

        const Connection tcp = connect(pg.uri());
        ASSERT_EQ(PQstatus(tcp.get()), CONNECTION_OK) << PQerrorMessage(tcp.get()) << pg.log();
        EXPECT_STREQ(PQuser(tcp.get()), "pochta");
        EXPECT_EQ(query(tcp.get(), "SELECT inet_server_addr()::text, inet_server_port()"),
                  kAddress + "/32|12345;");
        EXPECT_EQ(query(tcp.get(), "CREATE TABLE lines(id serial PRIMARY KEY, text text NOT NULL)"),
                  "ok");
        EXPECT_EQ(
            query(tcp.get(), "INSERT INTO lines(text) VALUES ($1), ($2)", {"привет", "second"}),
            "ok");
        EXPECT_EQ(query(tcp.get(), "SELECT id, text FROM lines ORDER BY id"), "1|привет;2|second;");

        // TCP takes the password: the fixture's own access rules are in force.
        const Connection wrong = connect("postgresql://pochta:not-the-password@" + kAddress +
                                         ":12345/pochta?connect_timeout=10");
        EXPECT_EQ(PQstatus(wrong.get()), CONNECTION_BAD);
        EXPECT_NE(std::string(PQerrorMessage(wrong.get())).find("password authentication failed"),
                  std::string::npos)
            << PQerrorMessage(wrong.get());

        // A fast shutdown by the PID, a clean exit, nobody answering; then
        // the same data after a start, over the socket this time.
        EXPECT_TRUE(pg.stop()) << pg.log();
        EXPECT_EQ(PQping(pg.uri().c_str()), PQPING_NO_RESPONSE);
        pg.start();
        EXPECT_NE(pg.pid(), pid);
        pid = pg.pid();
        const Connection socket = connect(pg.socketUri());
        ASSERT_EQ(PQstatus(socket.get()), CONNECTION_OK) << PQerrorMessage(socket.get());
        EXPECT_EQ(query(socket.get(), "SELECT text FROM lines ORDER BY id"), "привет;second;");
        EXPECT_EQ(query(socket.get(), "SELECT current_database(), current_user"), "pochta|pochta;");

        // Another database of the same cluster starts empty, for the role.
        const std::string other = pg.newDatabase();
        EXPECT_EQ(other, "postgresql://pochta:pochta-test@" + kAddress + ":12345/pochta_1");
        const Connection fresh = connect(other);
        ASSERT_EQ(PQstatus(fresh.get()), CONNECTION_OK) << PQerrorMessage(fresh.get());
        EXPECT_EQ(query(fresh.get(), "SELECT count(*) FROM pg_tables WHERE tablename = 'lines'"),
                  "0;");
        EXPECT_EQ(query(fresh.get(), "CREATE TABLE lines(id int)"), "ok");
    }
    // The fixture stopped its server on the way out.
    EXPECT_NE(::kill(pid, 0), 0);
}

}  // namespace
}  // namespace pochta::server::testing
