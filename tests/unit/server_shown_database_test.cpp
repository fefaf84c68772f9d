// How --db is shown: a PostgreSQL URI without the password it may hold,
// wherever libpq's reading puts one, and the password hidden in a text that
// quotes the URI (as written and percent-decoded). A file's path is shown
// as it is.
#include <gtest/gtest.h>

#include <string>

#include "server/store/store.h"

namespace pochta::server {
namespace {

TEST(ShownDatabase, APasswordNeverShows) {
    struct Case {
        std::string db, shown;
    };
    const Case cases[] = {
        {"postgresql://anna:pw@db.example/pochta", "postgresql://anna@db.example/pochta"},
        {"postgres://anna:p:w@db.example:5432/pochta", "postgres://anna@db.example:5432/pochta"},
        {"postgresql://anna@db.example/pochta", "postgresql://anna@db.example/pochta"},
        {"postgresql://db.example/pochta?user=anna&password=pw&sslmode=require",
         "postgresql://db.example/pochta?user=anna&sslmode=require"},
        {"postgresql://:pw@db.example/pochta?password=pw2", "postgresql://@db.example/pochta"},
        // A "@" after the host's "/" is no user part.
        {"postgresql://db.example/po:ch@ta", "postgresql://db.example/po:ch@ta"},
        {"postgresql://anna:p?w@db.example/x?a=1", "postgresql://anna@db.example/x?a=1"},
        {"/var/lib/pochta-server/anna:pw@x.db", "/var/lib/pochta-server/anna:pw@x.db"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shownDatabase(c.db), c.shown) << c.db;
}

TEST(ShownDatabase, ATextQuotingTheUriLosesThePassword) {
    struct Case {
        std::string db, text, hidden;
    };
    const Case cases[] = {
        {"postgresql://anna:s%2Fcret@[::1/x", "bad URI: \"postgresql://anna:s%2Fcret@[::1/x\"",
         "bad URI: \"postgresql://anna@[::1/x\""},
        {"postgresql://anna:s%2Fcret@h/x", "said s/cret and s%2Fcret", "said *** and ***"},
        {"postgresql://h/x?password=s3cret", "s3cret in postgresql://h/x?password=s3cret",
         "*** in postgresql://h/x"},
        {"pochta.db", "s3cret stays in a file's error", "s3cret stays in a file's error"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(withoutPassword(c.text, c.db), c.hidden) << c.db;
}

}  // namespace
}  // namespace pochta::server
