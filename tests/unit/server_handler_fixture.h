// The request handler's unit tests' fixture: the handler on a real store
// (a SQLite file; or, when POCHTA_TEST_POSTGRES names a loopback address, as
// in the ctest entry server_request_handler_postgres, a database of a private
// PostgreSQL cluster there, one per test: the handler must not know which),
// a hand-moved clock, and helpers that sign up, log in and join the chat.
// Used by server_request_handler_test.cpp and server_login_flow_test.cpp.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "protocol/cp1251.h"
#include "server/room/request_handler.h"
#include "server/store/postgres/postgres_account_status.h"
#include "server/store/postgres/postgres_store.h"
#include "server/store/sqlite/sqlite_account_status.h"
#include "server/store/sqlite/sqlite_store.h"
#include "server/wire/messages.h"
#include "server/wire/nick.h"
#include "support/fake_clock.h"
#include "support/postgres_fixture.h"
#include "support/settled_outcome.h"
#include "support/temp_dir.h"

namespace pochta::server {

using namespace std::chrono_literals;

using testing::FakeClock;
using testing::finished;
using testing::settled;
using testing::Settled;

// The PostgreSQL cluster's address, or null: the tests run on SQLite.
inline const char* postgresAddress() {
    const char* address = std::getenv("POCHTA_TEST_POSTGRES");
    return address != nullptr && *address != '\0' ? address : nullptr;
}

// One cluster for the whole binary, started by the first test.
inline testing::PostgresFixture& cluster() {
    static testing::PostgresFixture pg(postgresAddress());
    return pg;
}

// The rest is each test file's own.
namespace {

std::string msg(std::u16string_view text) {
    return "MSG" + encodeCp1251(text);
}

// The store's writer as the tests see it: each write is committed at once,
// or, while `hold` is set, kept until commit() writes all kept ones in one
// group, as the program's writer does while the disk syncs.
class TestWriter final : public StoreWriter {
  public:
    explicit TestWriter(Store& store) : store_(store) {}

    void write(WriteOp op, WriteDone done) override {
        held_.push_back({std::move(op), std::move(done)});
        if (!hold)
            commit();
    }
    std::string writeAndWait(WriteOp op) override {
        return commitTogether(store_, {std::move(op)}).front();
    }
    void commit() {
        std::vector<std::pair<WriteOp, WriteDone>> writes;
        writes.swap(held_);
        std::vector<WriteOp> ops;
        for (auto& w : writes)
            ops.push_back(std::move(w.first));
        const std::vector<std::string> errors = commitTogether(store_, ops);
        for (std::size_t i = 0; i < writes.size(); ++i)
            writes[i].second(errors[i]);
    }

    bool hold = false;

  private:
    Store& store_;
    std::vector<std::pair<WriteOp, WriteDone>> held_;
};

class HandlerTest : public ::testing::Test {
  protected:
    // Runs one request to its end (the worker part or the wait for the
    // writer included) and renders the replies as their code page 1251 bytes
    // joined by " | ".
    std::string send(Client& client, std::u16string_view request) {
        const Settled done = finished(handler_.handle(client, request), client);
        EXPECT_FALSE(done.waiting) << "the inline reader and writer resume at once";
        std::string out;
        for (const Reply& reply : done.replies) {
            out += (out.empty() ? "" : " | ") + reply.bytes();
        }
        return out;
    }

    Client link(std::string address = "10.0.0.1") {
        Client client;
        client.id = nextId_++;
        client.address = std::move(address);
        return client;
    }

    void signUp(std::u16string_view nick, std::u16string_view colour = u" 200~ 0~ 64") {
        Client c = link("10.9.9.9");
        const std::u16string request = u"REG" + std::u16string(nick) + u"~pw-" + nickKey(nick) +
                                       u"~Name~30~~~~" + std::u16string(colour) + u"~";
        ASSERT_EQ(send(c, request), msg(msg::kSignedUp)) << encodeCp1251(nick);
    }

    // A chat session for an account that signUp() made: log in, then "LUS".
    Client chat(std::u16string_view nick, std::string address = "10.0.0.1") {
        Client c = link(address);
        enter(c, nick);
        return c;
    }
    // The same into a link the test keeps in place.
    void enter(Client& c, std::u16string_view nick) {
        Client login = link(c.address);
        EXPECT_TRUE(send(login, u"LOG" + std::u16string(nick) + u"~pw-" + nickKey(nick) + u"~")
                        .starts_with("LOGTrue~"));
        send(c, u"LUS" + std::u16string(nick) + u"~");
        EXPECT_TRUE(c.chat) << encodeCp1251(nick);
    }

    // Runs `sqlite` or `postgres` (the same change in each one's words) on
    // the test's database, as the operator's tool does behind the handler's
    // back; the rows changed.
    std::int64_t change(const char* sqlite, const char* postgres) {
        if (postgresAddress() == nullptr) {
            Database db(where_);
            db.exec(sqlite);
            return sqlite3_changes(db.handle());
        }
        PostgresStore db(where_);
        const PostgresStore::Result r = db.run(postgres);
        EXPECT_TRUE(r.ok()) << db.lastError();
        return r.ok() ? r.affected() : -1;
    }
    // The one text value `sql` selects, or "no row".
    std::string value(const std::string& sql) {
        if (postgresAddress() == nullptr) {
            Database db(where_);
            Statement s(db.handle(), sql);
            return s.step() == SQLITE_ROW ? s.utf8(0) : "no row";
        }
        PostgresStore db(where_);
        const PostgresStore::Result r = db.run(sql.c_str());
        EXPECT_TRUE(r.ok()) << db.lastError();
        return r.ok() && r.rows() > 0 ? r.text(0, 0) : "no row";
    }

    testing::TempDir dir_;
    std::string where_ =
        postgresAddress() != nullptr ? cluster().newDatabase() : dir_.file("pochta.db");
    std::unique_ptr<Store> opened_ = postgresAddress() != nullptr
                                         ? std::unique_ptr<Store>(new PostgresStore(where_))
                                         : std::unique_ptr<Store>(new SqliteStore(where_));
    Store& store_ = *opened_;
    PasswordHasher hasher_{PasswordHasher::Cost::Minimal};
    FakeClock clock_;
    std::ostringstream logged_;
    Log log_{logged_};
    TestWriter writer_{store_};
    std::unique_ptr<AccountStatus> openedStatus_ =
        postgresAddress() != nullptr
            ? std::unique_ptr<AccountStatus>(new PostgresAccountStatus(where_))
            : std::unique_ptr<AccountStatus>(new SqliteAccountStatus(where_));
    AccountStatus& accounts_ = *openedStatus_;
    InlineStoreReader reader_{store_};
    RequestHandler handler_{reader_, writer_, hasher_, clock_, log_, accounts_};
    std::uint64_t nextId_ = 1;
};

}  // namespace
}  // namespace pochta::server
