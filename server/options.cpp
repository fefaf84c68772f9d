/*
 * Turns the server's argument list into an Options value, a request for the help text, or an error
 * message, without printing or exiting. Arguments are read left to right; a flag that takes a
 * value consumes the next argument, and when a flag is given twice the later value wins. The first
 * error or "--help" ends the scan, so "--bogus --help" yields the unknown-argument error rather
 * than the help. helpText() is the fixed usage text printed for ShowHelp.
 */
#include "server/options.h"

#include <charconv>

namespace pochta::server {
namespace {

// Accepts only a whole decimal number that fills the whole string and is above 0. For example "5"
// gives 5, while "0", "5x", " 5", "-3" and a value too large for size_t all fail. On failure `out`
// must not be used.
bool readCount(const std::string& text, std::size_t& out) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end && out > 0;
}

}  // namespace

const char* helpText() {
    return R"(Usage: pochta-server [--listen ADDR] [--db FILE] [options]

The companion server of the Pochta chat client. Listens on TCP port 12345.

  --listen ADDR           IP address to listen on (default 127.0.0.1)
  --db FILE               SQLite database file, created when missing
                          (default pochta.db in the working directory)
  --control PATH          make the control socket for pochtactl at PATH (a Unix
                          socket, mode 0660; none by default)
  --max-connections N     connections open at once; more are closed at once
                          (default 10000)
  --no-reply-gap          send replies back to back instead of at least 30 ms
                          apart (for benchmarks; the client needs the gap)
  --lines-per-second N    chat lines one account may say in any second, over
                          all its sessions; more are dropped (default 5)
  --lines-per-second-per-address N
                          chat lines all accounts at one address may say in
                          any second (default 10)
  --profile-edits-per-minute N
                          profile changes ("EUS") one account may make in any
                          minute; more are dropped (default 10)
  --help                  this text

For tests only:
  --login-idle-ms MS      close login links idle this long (default 60000)
  --chat-idle-ms MS       close chat sessions silent this long (default 30000)
  --weak-password-hash    hash new passwords at libsodium's minimum cost;
                          never use it for real accounts
  --test-sync-delay-ms MS wait this long before every commit that writes, as
                          a slow disk's sync would (default 0)

The protocol sends passwords in the clear: run the server on a trusted network.
SIGINT and SIGTERM stop it.
)";
}

// Each branch either sets one field of `options` or returns at once, so no partly read value leaks
// into the result.
ParsedOptions parseOptions(const std::vector<std::string>& args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Lets a value-taking flag at the end of the list be refused before args[++i] reads past
        // it.
        const bool hasValue = i + 1 < args.size();
        std::size_t count = 0;
        // Checked before any other flag, so help wins over everything after it but not over an
        // error met earlier.
        if (arg == "--help" || arg == "-h")
            return ShowHelp{};
        if (arg == "--no-reply-gap") {
            options.replyGap = false;
        } else if (arg == "--weak-password-hash") {
            options.weakPasswordHash = true;
        } else if (!hasValue &&
                   (arg == "--listen" || arg == "--db" || arg == "--control" ||
                    arg == "--max-connections" || arg == "--login-idle-ms" ||
                    arg == "--chat-idle-ms" || arg == "--lines-per-second" ||
                    arg == "--lines-per-second-per-address" ||
                    arg == "--profile-edits-per-minute" || arg == "--test-sync-delay-ms")) {
            // For example "--db" as the last argument gives "--db needs a value".
            return OptionError{arg + " needs a value"};
        } else if (arg == "--listen") {
            // ++i consumes the value here, so the loop's own ++i moves on to the next flag.
            options.listen = args[++i];
        } else if (arg == "--db") {
            options.db = args[++i];
        } else if (arg == "--control") {
            options.control = args[++i];
            // An explicit empty path is refused, because an empty `control` means no control
            // socket.
            if (options.control.empty())
                return OptionError{"--control needs a path"};
        } else if (arg == "--max-connections" || arg == "--login-idle-ms" ||
                   arg == "--chat-idle-ms" || arg == "--lines-per-second" ||
                   arg == "--lines-per-second-per-address" || arg == "--profile-edits-per-minute" ||
                   arg == "--test-sync-delay-ms") {
            // After ++i, args[i] is the rejected text quoted in the message. For example
            // "--max-connections 0" gives "--max-connections needs a whole number above 0, not 0".
            if (!readCount(args[++i], count)) {
                return OptionError{arg + " needs a whole number above 0, not " + args[i]};
            }
            // Only one of these tests matches `arg`; the parsed count is stored as a plain number
            // or as milliseconds, depending on the field.
            if (arg == "--max-connections")
                options.maxConnections = count;
            if (arg == "--login-idle-ms")
                options.loginIdle = std::chrono::milliseconds(count);
            if (arg == "--chat-idle-ms")
                options.chatIdle = std::chrono::milliseconds(count);
            if (arg == "--lines-per-second")
                options.linesPerSecond = count;
            if (arg == "--lines-per-second-per-address")
                options.linesPerSecondPerAddress = count;
            if (arg == "--profile-edits-per-minute")
                options.profileEditsPerMinute = count;
            if (arg == "--test-sync-delay-ms")
                options.testSyncDelay = std::chrono::milliseconds(count);
        } else {
            // Anything else is refused, including a stray value with no flag in front of it.
            return OptionError{"unknown argument " + arg};
        }
    }
    // These two checks run after the loop and catch an explicitly empty value such as "--listen
    // ''". The defaults are never empty.
    if (options.listen.empty())
        return OptionError{"--listen needs an address"};
    if (options.db.empty())
        return OptionError{"--db needs a file name"};
    return options;
}

}  // namespace pochta::server
