// The server's command line: defaults, every option, and the errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/options.h"

namespace pochta::server {
namespace {

// The parse result as one line: the options, "help" or "error: ...".
std::string show(const ParsedOptions& parsed) {
    if (std::holds_alternative<ShowHelp>(parsed))
        return "help";
    if (const auto* e = std::get_if<OptionError>(&parsed))
        return "error: " + e->message;
    const Options& o = std::get<Options>(parsed);
    return o.listen + " " + o.db + " max=" + std::to_string(o.maxConnections) +
           " gap=" + (o.replyGap ? "on" : "off") + " login=" + std::to_string(o.loginIdle.count()) +
           " chat=" + std::to_string(o.chatIdle.count()) +
           (o.weakPasswordHash ? " weak-hash" : "") +
           (o.control.empty() ? "" : " control=" + o.control);
}

TEST(ServerOptions, ParsesEveryOptionAndRefusesWhatItDoesNotKnow) {
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    const Case cases[] = {
        {{}, "127.0.0.1 pochta.db max=10000 gap=on login=60000 chat=30000"},
        {{"--listen", "0.0.0.0", "--db", "/tmp/x.db"},
         "0.0.0.0 /tmp/x.db max=10000 gap=on login=60000 chat=30000"},
        {{"--max-connections", "3", "--no-reply-gap"},
         "127.0.0.1 pochta.db max=3 gap=off login=60000 chat=30000"},
        {{"--login-idle-ms", "200", "--chat-idle-ms", "300", "--weak-password-hash"},
         "127.0.0.1 pochta.db max=10000 gap=on login=200 chat=300 weak-hash"},
        {{"--control", "/run/p/control"},
         "127.0.0.1 pochta.db max=10000 gap=on login=60000 chat=30000 control=/run/p/control"},
        {{"--control"}, "error: --control needs a value"},
        {{"--control", ""}, "error: --control needs a path"},
        {{"--db", "a.db", "--help"}, "help"},
        {{"-h"}, "help"},
        {{"--listen"}, "error: --listen needs a value"},
        {{"--db", ""}, "error: --db needs a file name"},
        {{"--max-connections", "0"},
         "error: --max-connections needs a whole number above 0, not 0"},
        {{"--max-connections", "12x"},
         "error: --max-connections needs a whole number above 0, not 12x"},
        {{"--chat-idle-ms", "-5"}, "error: --chat-idle-ms needs a whole number above 0, not -5"},
        {{"--port", "1"}, "error: unknown argument --port"},
        {{"extra"}, "error: unknown argument extra"},
    };
    for (const Case& c : cases) {
        std::string args;
        for (const std::string& a : c.args)
            args += a + " ";
        EXPECT_EQ(show(parseOptions(c.args)), c.expected) << args;
    }
}

TEST(ServerOptions, TheLimitsOnWritesHaveTheirDefaultsAndTakeWholeNumbers) {
    const Options defaults = std::get<Options>(parseOptions({}));
    EXPECT_EQ(defaults.linesPerSecond, 5u);
    EXPECT_EQ(defaults.linesPerSecondPerAddress, 10u);
    EXPECT_EQ(defaults.profileEditsPerMinute, 10u);
    EXPECT_EQ(defaults.testSyncDelay.count(), 0);
    const Options set = std::get<Options>(
        parseOptions({"--lines-per-second", "2", "--lines-per-second-per-address", "30",
                      "--profile-edits-per-minute", "4", "--test-sync-delay-ms", "2"}));
    EXPECT_EQ(set.linesPerSecond, 2u);
    EXPECT_EQ(set.linesPerSecondPerAddress, 30u);
    EXPECT_EQ(set.profileEditsPerMinute, 4u);
    EXPECT_EQ(set.testSyncDelay.count(), 2);
    for (const char* option : {"--lines-per-second", "--lines-per-second-per-address",
                               "--profile-edits-per-minute", "--test-sync-delay-ms"}) {
        const ParsedOptions parsed = parseOptions({option, "0"});
        const auto* zero = std::get_if<OptionError>(&parsed);
        ASSERT_NE(zero, nullptr) << option;
        EXPECT_EQ(zero->message, std::string(option) + " needs a whole number above 0, not 0");
        EXPECT_TRUE(std::holds_alternative<OptionError>(parseOptions({option})));
        EXPECT_NE(std::string(helpText()).find(option), std::string::npos) << option;
    }
}

}  // namespace
}  // namespace pochta::server
