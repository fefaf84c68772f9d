// pochtactl reading the control socket's replies: the rows and the status,
// and each refusal as the one line pochtactl prints: another database (which
// the server names), a server from before requests named their database, an
// error, and an answer cut short.
#include <gtest/gtest.h>

#include <string>

#include "server/ctl/control_client.h"

namespace pochta::server::ctl {
namespace {

const DatabaseIdentity kCopy{"sqlite:1:2", "/backup/pochta.db", "device 0:1, inode 2"};

std::string refusal(const std::string& reply, const DatabaseIdentity* database = &kCopy) {
    try {
        readControlReply(reply, "/run/pochta-server/control", database);
    } catch (const OtherDatabase& e) {
        return std::string("other database: ") + e.what();
    } catch (const CtlError& e) {
        return e.what();
    }
    return "taken";
}

TEST(CtlControlReply, RowsAndStatusOrTheRefusalSaidInOneLine) {
    const ControlReply reply = readControlReply("anna\t10.0.0.1\t17\nok\t1\n", "s", nullptr);
    EXPECT_EQ(reply.rows, (std::vector<std::vector<std::string>>{{"anna", "10.0.0.1", "17"}}));
    EXPECT_EQ(reply.status, (std::vector<std::string>{"ok", "1"}));

    EXPECT_EQ(refusal("other-database\t/var/lib/pochta-server/pochta.db, device 8:1, inode 9\n"),
              "other database: /backup/pochta.db is not the database the server at "
              "/run/pochta-server/control serves (it serves /var/lib/pochta-server/pochta.db, "
              "device 8:1, inode 9)");
    EXPECT_EQ(refusal("error\tunknown request pochtactl/2\n"),
              "pochta-server at /run/pochta-server/control is older than this pochtactl (restart "
              "it with the installed version)");
    EXPECT_EQ(refusal("error\tkick needs a nick\n"), "pochta-server refused: kick needs a nick");
    EXPECT_EQ(refusal("ok\t1"), "pochta-server's answer was cut short");
    EXPECT_EQ(refusal(""), "pochta-server's answer was cut short");
    EXPECT_EQ(refusal("maybe\n"), "pochta-server's answer was not understood");
}

}  // namespace
}  // namespace pochta::server::ctl
