// The connect timeout every PostgreSQL connection gets: added to a URI (with
// or without parameters) and to a "key=value" string that set none; left out
// where the string, a service it names, or the environment decides.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "server/store/store.h"

namespace pochta::server {
namespace {

// The test's environment without the variables that decide the timeout,
// restored after.
class ConnectTimeout : public ::testing::Test {
  protected:
    void SetUp() override {
        for (Saved& s : saved_) {
            if (const char* value = std::getenv(s.name)) {
                s.had = true;
                s.value = value;
            }
            unsetenv(s.name);
        }
    }
    void TearDown() override {
        for (const Saved& s : saved_) {
            if (s.had)
                setenv(s.name, s.value.c_str(), 1);
            else
                unsetenv(s.name);
        }
    }

  private:
    struct Saved {
        const char* name;
        bool had = false;
        std::string value;
    };
    Saved saved_[2] = {{"PGCONNECT_TIMEOUT", false, {}}, {"PGSERVICE", false, {}}};
};

TEST_F(ConnectTimeout, IsAddedWhereNothingSetsOne) {
    struct Case {
        std::string conninfo, used;
    };
    const Case cases[] = {
        {"postgresql://anna:pw@db.example/pochta",
         "postgresql://anna:pw@db.example/pochta?connect_timeout=10"},
        {"postgres://db.example", "postgres://db.example?connect_timeout=10"},
        {"postgresql://db.example/pochta?sslmode=require",
         "postgresql://db.example/pochta?sslmode=require&connect_timeout=10"},
        {"postgresql://db.example/pochta?", "postgresql://db.example/pochta?connect_timeout=10"},
        // A "?" in the password is no parameter list.
        {"postgresql://anna:p?w@db.example/pochta",
         "postgresql://anna:p?w@db.example/pochta?connect_timeout=10"},
        // A timeout's name as a value, or inside a quoted value, sets none.
        {"postgresql://h/x?application_name=connect_timeout",
         "postgresql://h/x?application_name=connect_timeout&connect_timeout=10"},
        {"host=db.example dbname=pochta", "host=db.example dbname=pochta connect_timeout=10"},
        {"host = db.example password='a b connect_timeout=3\\' x'",
         "host = db.example password='a b connect_timeout=3\\' x' connect_timeout=10"},
        {"", "connect_timeout=10"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(withConnectTimeout(c.conninfo), c.used) << c.conninfo;
}

TEST_F(ConnectTimeout, OneChosenElsewhereStands) {
    for (const std::string_view conninfo : {
             "postgresql://db.example/pochta?connect_timeout=3",
             "postgresql://db.example/pochta?sslmode=require&connect%5Ftimeout=3",
             "postgresql:///pochta?service=main",
             "host=db.example connect_timeout=3",
             "service=main",
             // Not readable: libpq says why.
             "host=db.example dbname",
             "host='db.example",
         }) {
        EXPECT_EQ(withConnectTimeout(conninfo), conninfo);
    }
    setenv("PGCONNECT_TIMEOUT", "30", 1);
    EXPECT_EQ(withConnectTimeout("postgresql://db.example/pochta"),
              "postgresql://db.example/pochta");
    unsetenv("PGCONNECT_TIMEOUT");
    setenv("PGSERVICE", "main", 1);
    EXPECT_EQ(withConnectTimeout("host=db.example"), "host=db.example");
}

}  // namespace
}  // namespace pochta::server
