// The server's command line: defaults, every option, and the errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/version.h"
#include "server/base/options.h"
#include "support/test_addresses.h"

namespace pochta::server {
namespace {

// Every limit as "name=value", in the order of limits.h.
std::string show(const Limits& l) {
    // The two lambdas render counts as bare numbers and durations as milliseconds with an "ms"
    // suffix, so every field reads "name=value" and fields are parted by single blanks; the
    // per-limit test below finds and replaces a field by that blank, so the format must stay this
    // way.
    const auto n = [](std::size_t v) { return std::to_string(v); };
    const auto ms = [](std::chrono::milliseconds v) { return std::to_string(v.count()) + "ms"; };
    return "connections=" + n(l.connections) + " perAddress=" + n(l.connectionsPerAddress) +
           " loginLinks=" + n(l.loginLinks) + " loginIdle=" + ms(l.loginIdle) +
           " chatIdle=" + ms(l.chatIdle) + " sendBuffer=" + n(l.sendBufferBytes) +
           " sendStall=" + ms(l.sendStall) + " hashThreads=" + n(l.hashThreads) +
           " checksPerAddress=" + n(l.checksPerAddress) + " checksQueued=" + n(l.checksQueued) +
           " freeFailures=" + n(l.freeLoginFailures) + " loginDelay=" + ms(l.loginDelay) +
           " loginDelayMax=" + ms(l.loginDelayMax) +
           " refusedChats=" + n(l.refusedChatsPerAddress) +
           " chatSessions=" + n(l.chatSessionsPerAccount) + " pollInterval=" + ms(l.pollInterval) +
           " signUpsPerAddress=" + n(l.signUpsPerAddress) +
           " signUpsPerMinute=" + n(l.signUpsPerMinute) + " signUpBurst=" + n(l.signUpBurst) +
           " linesPerSecond=" + n(l.linesPerSecond) +
           " linesPerAddress=" + n(l.linesPerSecondPerAddress) +
           " profileEdits=" + n(l.profileEditsPerMinute) + " logLines=" + n(l.logLinesPerAddress) +
           " logLinesInAll=" + n(l.logLinesInAll);
}

// The parse result as one line: the options other than limits, "help: " and
// the first line of the text to print, or "error: ...".
std::string show(const ParsedOptions& parsed) {
    // ParsedOptions holds a ShowHelp, an OptionError or Options. Help text is cut at its first
    // newline, so only the usage or version line is compared.
    if (const auto* shown = std::get_if<ShowHelp>(&parsed))
        return "help: " + shown->text.substr(0, shown->text.find('\n'));
    if (const auto* e = std::get_if<OptionError>(&parsed))
        return "error: " + e->message;
    // Both other alternatives have returned by now, so this std::get always finds Options and
    // cannot throw.
    const Options& o = std::get<Options>(parsed);
    // Flags that are off or empty by default add text only when set, so a bare parse prints just
    // the address, the file and "gap=on"; for example, "--proxy-protocol" appends " proxy".
    return o.listen + " " + o.db + " gap=" + (o.replyGap ? "on" : "off") +
           (o.weakPasswordHash ? " weak-hash" : "") +
           (o.testCheckDelay.count() ? " delay=" + std::to_string(o.testCheckDelay.count()) : "") +
           (o.control.empty() ? "" : " control=" + o.control) + (o.proxyProtocol ? " proxy" : "");
}

// Each case parses its argument list and compares the one-line rendering. --help, -h, --help-tests
// and --version win over any other argument, even a later "--listen" that lacks its value. A
// missing or malformed value gives an error text that names the option and the bad text.
TEST(ServerOptions, ParsesEveryOptionAndRefusesWhatItDoesNotKnow) {
    const std::string kDefault = addresses::kDefault;
    const std::string kUsage = "Usage: pochta-server [--listen ADDR] [--db FILE] [options]";
    const std::string kTestUsage = "Usage: pochta-server [options] [test options]";
    // The --version line is "pochta-server " followed by this string.
    const std::string kVersion(version());
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    // The bounds these rows pin: most numbers must be above 0, --poll-interval-ms only needs a
    // whole number, --login-idle-ms stops at 2592000000 and --hash-threads at 64.
    const Case cases[] = {
        {{}, kDefault + " pochta.db gap=on"},
        {{"--listen", "0.0.0.0", "--db", "/tmp/x.db"}, "0.0.0.0 /tmp/x.db gap=on"},
        {{"--no-reply-gap"}, kDefault + " pochta.db gap=off"},
        {{"--proxy-protocol"}, kDefault + " pochta.db gap=on proxy"},
        {{"--weak-password-hash", "--test-check-delay-ms", "250"},
         kDefault + " pochta.db gap=on weak-hash delay=250"},
        {{"--control", "/run/p/control"}, kDefault + " pochta.db gap=on control=/run/p/control"},
        {{"--control"}, "error: --control needs a value"},
        {{"--control", ""}, "error: --control needs a path"},
        {{"--db", "a.db", "--help"}, "help: " + kUsage},
        {{"-h"}, "help: " + kUsage},
        {{"--help-tests", "--listen"}, "help: " + kTestUsage},
        {{"--max-connections", "7", "--version"}, "help: pochta-server " + kVersion},
        {{"--listen"}, "error: --listen needs a value"},
        {{"--login-checks-queued"}, "error: --login-checks-queued needs a value"},
        {{"--db", ""}, "error: --db needs a file name"},
        {{"--max-connections", "0"},
         "error: --max-connections needs a whole number above 0, not 0"},
        {{"--max-connections", "12x"},
         "error: --max-connections needs a whole number above 0, not 12x"},
        {{"--chat-idle-ms", "-5"}, "error: --chat-idle-ms needs a whole number above 0, not -5"},
        {{"--poll-interval-ms", "x"}, "error: --poll-interval-ms needs a whole number, not x"},
        {{"--login-idle-ms", "2592000001"}, "error: --login-idle-ms may be at most 2592000000"},
        {{"--hash-threads", "65"}, "error: --hash-threads may be at most 64"},
        {{"--port", "1"}, "error: unknown argument --port"},
        {{"extra"}, "error: unknown argument extra"},
    };
    // The arguments are joined with blanks only to label a failing case.
    for (const Case& c : cases) {
        std::string args;
        for (const std::string& a : c.args)
            args += a + " ";
        EXPECT_EQ(show(parseOptions(c.args)), c.expected) << args;
    }
}

// The first check pins every default in one line. The loop then sets each limit through its option
// and checks both the parse and the help entry for it.
TEST(ServerOptions, EachLimitHasItsOptionAndItsDefaultInTheHelp) {
    EXPECT_EQ(show(Limits{}),
              "connections=10000 perAddress=64 loginLinks=1000 loginIdle=900000ms "
              "chatIdle=30000ms sendBuffer=65536 sendStall=10000ms hashThreads=1 "
              "checksPerAddress=2 checksQueued=8 freeFailures=3 loginDelay=500ms "
              "loginDelayMax=16000ms refusedChats=10 chatSessions=2 pollInterval=1000ms "
              "signUpsPerAddress=10 signUpsPerMinute=60 signUpBurst=30 linesPerSecond=5 "
              "linesPerAddress=10 profileEdits=10 logLines=60 logLinesInAll=500");
    // option is a name, optionally followed by a blank and a value; field is the "name=value" that
    // show(Limits) should then print; byDefault is the number the help must give.
    struct Case {
        std::string option, field, byDefault;
    };
    const Case cases[] = {
        {"--max-connections", "connections=7", "10000"},
        {"--max-connections-per-address", "perAddress=7", "64"},
        {"--max-login-links", "loginLinks=7", "1000"},
        {"--login-idle-ms", "loginIdle=7ms", "900000"},
        {"--chat-idle-ms", "chatIdle=7ms", "30000"},
        {"--send-buffer-bytes", "sendBuffer=7", "65536"},
        {"--send-stall-ms", "sendStall=7ms", "10000"},
        {"--hash-threads", "hashThreads=7", "1"},
        {"--login-checks-per-address", "checksPerAddress=7", "2"},
        {"--login-checks-queued", "checksQueued=7", "8"},
        {"--login-free-failures", "freeFailures=7", "3"},
        {"--login-delay-ms", "loginDelay=7ms", "500"},
        {"--login-delay-max-ms", "loginDelayMax=7ms", "16000"},
        {"--refused-chats-per-address", "refusedChats=7", "10"},
        {"--chat-sessions-per-account", "chatSessions=7", "2"},
        {"--poll-interval-ms", "pollInterval=7ms", "1000"},
        {"--poll-interval-ms 0", "pollInterval=0ms", "1000"},
        {"--sign-ups-per-address", "signUpsPerAddress=7", "10"},
        {"--sign-ups-per-minute", "signUpsPerMinute=7", "60"},
        {"--sign-up-burst", "signUpBurst=7", "30"},
        {"--lines-per-second", "linesPerSecond=7", "5"},
        {"--lines-per-second-per-address", "linesPerAddress=7", "10"},
        {"--profile-edits-per-minute", "profileEdits=7", "10"},
        {"--log-lines-per-address", "logLines=7", "60"},
        {"--log-lines-in-all", "logLinesInAll=7", "500"},
    };
    const std::string help = helpText();
    const std::string defaults = show(Limits{});
    for (const Case& c : cases) {
        // "--name" sets 7; "--name V" sets V.
        const std::size_t blank = c.option.find(' ');
        const std::string option = c.option.substr(0, blank);
        const ParsedOptions parsed =
            parseOptions({option, blank == std::string::npos ? "7" : c.option.substr(blank + 1)});
        ASSERT_TRUE(std::holds_alternative<Options>(parsed)) << c.option;
        // Exactly the one field changed.
        std::string expected = defaults;
        // The kept '=' together with the leading blank makes the search exact: " loginDelay=" does
        // not match inside " loginDelayMax=", and " perAddress=" does not match inside
        // "checksPerAddress=".
        const std::string name = c.field.substr(0, c.field.find('=') + 1);
        // Prefixing a blank lets the first field, "connections=", match too. The match index in
        // the prefixed text is where the name itself starts in expected.
        const std::size_t at = (" " + expected).find(" " + name);  // where `name` starts
        // The field runs to the next blank. For the last field, find returns npos and replace
        // clamps the length to the end of the string.
        expected.replace(at, expected.find(' ', at) - at, c.field);
        EXPECT_EQ(show(std::get<Options>(parsed).limits), expected) << c.option;
        // The help names it, and its default follows it.
        const std::size_t named = help.find("  " + option + " ");
        ASSERT_NE(named, std::string::npos) << c.option;
        // An entry runs up to the next line that starts with "  --". For the last entry, next is
        // npos and substr takes the rest of the text.
        const std::size_t next = help.find("\n  --", named + 1);
        EXPECT_NE(help.substr(named, next - named).find("(default " + c.byDefault + ")"),
                  std::string::npos)
            << help.substr(named, next - named);
    }
}

// testSyncDelay is 0 when the option is absent, yet an explicit 0 is refused. A bare option with
// no value is an error for both options.
TEST(ServerOptions, TheTestsOwnWaitsAndTheControlSocketTakeTheirValues) {
    const Options defaults = std::get<Options>(parseOptions({}));
    EXPECT_EQ(defaults.testSyncDelay.count(), 0);
    EXPECT_EQ(defaults.control, "");
    const Options set = std::get<Options>(
        parseOptions({"--test-sync-delay-ms", "2", "--control", "/run/pochta-server/control"}));
    EXPECT_EQ(set.testSyncDelay.count(), 2);
    EXPECT_EQ(set.control, "/run/pochta-server/control");
    for (const char* option : {"--test-sync-delay-ms", "--control"})
        EXPECT_TRUE(std::holds_alternative<OptionError>(parseOptions({option}))) << option;
    EXPECT_TRUE(std::holds_alternative<OptionError>(parseOptions({"--test-sync-delay-ms", "0"})));
}

// The operator's --help leaves the options for tests and benchmarks out;
// --help-tests lists them, and they are taken as before.
TEST(ServerOptions, TheOptionsForTestsAreInHelpTestsAlone) {
    const std::string help = helpText();
    const std::string tests = testHelpText();
    const std::vector<std::vector<std::string>> forTests = {
        {"--no-reply-gap"},
        {"--weak-password-hash"},
        {"--test-check-delay-ms", "5"},
        {"--test-sync-delay-ms", "5"},
    };
    for (const std::vector<std::string>& args : forTests) {
        const std::string& option = args.front();
        // The search covers the whole operator help, not just entry starts, so a test option may
        // not appear anywhere in it.
        EXPECT_EQ(help.find(option), std::string::npos) << option;
        EXPECT_NE(tests.find("\n  " + option + " "), std::string::npos) << option;
        EXPECT_TRUE(std::holds_alternative<Options>(parseOptions(args))) << option;
    }
    for (const char* option : {"--listen", "--control", "--help-tests", "--version"})
        EXPECT_NE(help.find(std::string("\n  ") + option + " "), std::string::npos) << option;
    // The test help must not list the operator's options again.
    EXPECT_EQ(tests.find("--listen"), std::string::npos) << "the operator's options once";
}

}  // namespace
}  // namespace pochta::server
