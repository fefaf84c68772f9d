// The control socket's line format that pochta-server and pochtactl share:
// the fields a line splits into, and a line made from them again.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "server/control/control_line.h"

namespace pochta::server {
namespace {

TEST(ControlLine, SplitsAtEveryTabAndJoinsBackToTheSameLine) {
    const struct {
        std::string_view line;
        std::vector<std::string> fields;
    } cases[] = {
        {"who", {"who"}},
        {"", {""}},
        {"kick\tanna", {"kick", "anna"}},
        {"ban\tanna\ttoo loud, twice", {"ban", "anna", "too loud, twice"}},
        {"deluser\t\tlines", {"deluser", "", "lines"}},
        {"ok\t2\t", {"ok", "2", ""}},
        {"\t", {"", ""}},
        {"error\tnot UTF-8 \xff", {"error", "not UTF-8 \xff"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line));
        const std::vector<std::string_view> split = splitControlFields(c.line);
        EXPECT_EQ(std::vector<std::string>(split.begin(), split.end()), c.fields);
        EXPECT_EQ(controlLine(c.fields), std::string(c.line) + "\n");
    }
}

TEST(ControlLine, TheTwoWaysOfMakingALineAgree) {
    EXPECT_EQ(controlLine({kControlOk, "3", "announced"}), "ok\t3\tannounced\n");
    EXPECT_EQ(controlLine({kControlError, "kick needs a nick"}), "error\tkick needs a nick\n");
    EXPECT_EQ(controlLine({"", "x"}), controlLine(std::vector<std::string>{"", "x"}));
    EXPECT_EQ(controlLine({"", "x"}), "\tx\n");
}

}  // namespace
}  // namespace pochta::server
