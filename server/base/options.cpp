#include "server/base/options.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "protocol/version.h"

namespace pochta::server {
namespace {

using std::chrono::milliseconds;

// An option that sets one number of Limits: a count or a time in ms.
struct LimitOption {
    std::string_view name;
    std::size_t Limits::*count;
    milliseconds Limits::*ms;
    std::string_view help;
    std::size_t max;
    std::size_t min = 1;
};

// Times stay far from the clock's range (30 days); threads stay few.
constexpr std::size_t kMaxMs = 30ull * 24 * 3600 * 1000;
constexpr std::size_t kMaxHashThreads = 64;

constexpr LimitOption count(std::string_view name, std::size_t Limits::*field,
                            std::string_view help, std::size_t max = SIZE_MAX) {
    return {name, field, nullptr, help, max};
}
constexpr LimitOption ms(std::string_view name, milliseconds Limits::*field,
                         std::string_view help) {
    return {name, nullptr, field, help, kMaxMs};
}

constexpr LimitOption kLimitOptions[] = {
    count("--max-connections", &Limits::connections, "connections open at once"),
    count("--max-connections-per-address", &Limits::connectionsPerAddress,
          "connections open at once from one address"),
    count("--max-login-links", &Limits::loginLinks,
          "connections not yet in the chat; over it a new one closes the oldest past its grace "
          "of the prefix that holds the most, or is refused"),
    ms("--login-link-grace-ms", &Limits::loginLinkGrace,
       "a login link this young is never closed for a newer connection"),
    ms("--login-idle-ms", &Limits::loginIdle, "close a login link without a request this long"),
    ms("--chat-idle-ms", &Limits::chatIdle, "close a chat link without a request this long"),
    count("--send-buffer-bytes", &Limits::sendBufferBytes,
          "kernel send buffer of each socket (grows to hold a longer reply whole)"),
    ms("--send-stall-ms", &Limits::sendStall,
       "close a link whose reply waited this long for the peer to read"),
    count("--push-bytes-per-second", &Limits::pushBytesPerSecond,
          "bytes the pushes of new \"SCH\" and \"AUS\" replies may send in all, on top of the "
          "polls; a push that costs more waits or is left to the polls",
          kMaxPushBytesPerSecond),
    count("--hash-threads", &Limits::hashThreads, "threads that hash passwords", kMaxHashThreads),
    count("--db-threads", &Limits::dbThreads,
          "threads (each with its own database connection) that read a PostgreSQL store",
          kMaxHashThreads),
    count("--login-checks-per-address", &Limits::checksPerAddress,
          "password checks in progress from one address; more are answered \"busy\""),
    count("--login-checks-queued", &Limits::checksQueued,
          "password checks waiting in all; more are answered \"busy\""),
    count("--login-free-failures", &Limits::freeLoginFailures,
          "failed logins of an address or a nick before its checks slow down"),
    ms("--login-delay-ms", &Limits::loginDelay,
       "first slow-down, doubled with every further failure"),
    ms("--login-delay-max-ms", &Limits::loginDelayMax, "longest slow-down"),
    count("--refused-chats-per-address", &Limits::refusedChatsPerAddress,
          "refused \"LUS\" a minute for one nick from one address; over it every \"LUS\" for "
          "that nick from there is refused"),
    count("--chat-sessions-per-account", &Limits::chatSessionsPerAccount,
          "live chat sessions of one account; a new one closes the oldest"),
    {"--poll-interval-ms", nullptr, &Limits::pollInterval,
     "least time between two answered \"SCH\" (and two \"AUS\") on one link; sooner ones are "
     "ignored; 0 answers every one",
     kMaxMs, 0},
    count("--sign-ups-per-address", &Limits::signUpsPerAddress,
          "sign-ups a minute from one address"),
    count("--sign-ups-per-minute", &Limits::signUpsPerMinute, "sign-ups a minute in all"),
    count("--sign-up-burst", &Limits::signUpBurst, "sign-ups in all at once, within that rate"),
    count("--lines-per-second", &Limits::linesPerSecond,
          "chat lines one account may say in any second, over all its sessions; more are dropped"),
    count("--lines-per-second-per-address", &Limits::linesPerSecondPerAddress,
          "chat lines all accounts at one address may say in any second"),
    count("--profile-edits-per-minute", &Limits::profileEditsPerMinute,
          "profile changes (\"EUS\") one account may make in any minute; more are dropped"),
    count("--log-lines-per-address", &Limits::logLinesPerAddress,
          "log lines about one address's network (IPv4 /24, IPv6 /64) in 10 s; the rest become "
          "one summary line"),
    count("--log-lines-in-all", &Limits::logLinesInAll,
          "log lines about peers in all in 10 s; the rest become one summary line"),
};

const LimitOption* findLimit(std::string_view name) {
    for (const LimitOption& o : kLimitOptions) {
        if (o.name == name)
            return &o;
    }
    return nullptr;
}

bool readNumber(const std::string& text, std::size_t& out) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end;
}

// "  --name N" padded to the help column, then the help and its default,
// wrapped at 80 columns with every line after the first indented to the
// column.
std::string helpLine(std::string_view name, std::string_view value, std::string_view help,
                     const std::string& byDefault) {
    constexpr std::size_t kColumn = 36, kWidth = 80;
    std::string text(help);
    if (!byDefault.empty()) {
        std::string kept = byDefault;  // never broken over two lines
        std::replace(kept.begin(), kept.end(), ' ', '\x01');
        text += " (" + kept + ")";
    }
    std::string out = "  " + std::string(name) + (value.empty() ? "" : " ") + std::string(value);
    std::size_t lineStart = 0;
    if (out.size() >= kColumn) {
        out += '\n';
        lineStart = out.size();
    }
    out.append(kColumn - (out.size() - lineStart), ' ');
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view word(text.data() + at, end - at);
        if (out.size() - lineStart > kColumn && out.size() - lineStart + 1 + word.size() > kWidth) {
            out += '\n';
            lineStart = out.size();
            out.append(kColumn, ' ');
        } else if (out.size() - lineStart > kColumn) {
            out += ' ';
        }
        out += word;
        at = end + 1;
    }
    std::replace(out.begin(), out.end(), '\x01', ' ');
    return out + '\n';
}

}  // namespace

std::string helpText() {
    const Limits defaults;
    std::string text = R"(Usage: pochta-server [--listen ADDR] [--db FILE] [options]

The companion server of the Pochta chat client. Listens on TCP port 12345.

)";
    text += helpLine("--listen", "ADDR", "IP address to listen on", "default 127.0.0.1");
    text += helpLine("--db", "FILE|URI",
                     "SQLite database file, created when missing (default pochta.db in the "
                     "working directory), or a PostgreSQL database that several servers share "
                     "(postgresql://USER:PASSWORD@HOST/DATABASE; the tables are made when "
                     "missing)",
                     "");
    text += helpLine("--control", "PATH",
                     "make the control socket for pochtactl at PATH (a Unix socket, mode 0660)",
                     "default none");
    text += helpLine("--proxy-protocol", "",
                     "every connection starts with a PROXY protocol header (v1 or v2, as "
                     "haproxy's send-proxy and send-proxy-v2 send) whose client address is the "
                     "peer's; only behind a balancer, with the port reachable from it alone",
                     "");
    text += helpLine("--tls-cert", "FILE",
                     "serve TLS beside plain on the same port with this certificate (PEM, the "
                     "chain after it allowed); SIGHUP reads it and the key again",
                     "default none");
    text += helpLine("--tls-key", "FILE", "the certificate's private key (PEM, unencrypted)",
                     "with --tls-cert");
    text += helpLine("--require-tls", "",
                     "refuse logins, sign-ups and chat links over plain connections, telling "
                     "the user how to switch TLS on (needs --tls-cert, or --proxy-protocol "
                     "behind a balancer that ends TLS and says so with send-proxy-v2-ssl)",
                     "");
    text += helpLine("--no-push", "",
                     "send no reply unasked: the clients' polls alone show new lines and users "
                     "(by default a line is pushed to every chat session as it is committed)",
                     "");
    text += helpLine("--help", "", "this text", "");
    text += helpLine("--help-tests", "", "the options for tests and benchmarks", "");
    text += helpLine("--version", "", "the version", "");
    text += "\nLimits (docs/operating.md says why each default is what it is):\n";
    for (const LimitOption& o : kLimitOptions) {
        const std::string value =
            o.count ? std::to_string(defaults.*o.count) : std::to_string((defaults.*o.ms).count());
        text += helpLine(o.name, o.count ? "N" : "MS", o.help, "default " + value);
    }
    text += R"(
Without TLS the protocol sends passwords in the clear: on any network but a
trusted one, serve TLS (--tls-cert, --tls-key) and ask users to switch it on.
SIGINT and SIGTERM stop the server; SIGHUP reloads the TLS certificate.
)";
    return text;
}

std::string testHelpText() {
    std::string text = R"(Usage: pochta-server [options] [test options]

The options for tests and benchmarks, beside those of --help; not for a
server that users rely on.

)";
    text += helpLine("--no-reply-gap", "",
                     "send replies back to back instead of at least 30 ms apart (for "
                     "benchmarks; the client needs the gap)",
                     "");
    text += helpLine("--weak-password-hash", "",
                     "hash new passwords at libsodium's minimum cost; never use it for real "
                     "accounts",
                     "");
    text +=
        helpLine("--test-check-delay-ms", "MS",
                 "every password check first waits this long on its hashing thread", "default 0");
    text += helpLine("--test-sync-delay-ms", "MS",
                     "wait this long before every commit that writes, as a slow disk's sync would",
                     "default 0");
    return text;
}

ParsedOptions parseOptions(const std::vector<std::string>& args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        const LimitOption* limit = findLimit(arg);
        const bool takesValue = limit != nullptr || arg == "--listen" || arg == "--db" ||
                                arg == "--control" || arg == "--tls-cert" || arg == "--tls-key" ||
                                arg == "--test-check-delay-ms" || arg == "--test-sync-delay-ms";
        std::size_t number = 0;
        if (arg == "--help" || arg == "-h")
            return ShowHelp{helpText()};
        if (arg == "--help-tests")
            return ShowHelp{testHelpText()};
        if (arg == "--version")
            return ShowHelp{versionLine("pochta-server")};
        if (arg == "--no-reply-gap") {
            options.replyGap = false;
        } else if (arg == "--proxy-protocol") {
            options.proxyProtocol = true;
        } else if (arg == "--no-push") {
            options.push = false;
        } else if (arg == "--require-tls") {
            options.requireTls = true;
        } else if (arg == "--weak-password-hash") {
            options.weakPasswordHash = true;
        } else if (takesValue && !hasValue) {
            return OptionError{arg + " needs a value"};
        } else if (arg == "--listen") {
            options.listen = args[++i];
        } else if (arg == "--db") {
            options.db = args[++i];
        } else if (arg == "--control") {
            options.control = args[++i];
            if (options.control.empty())
                return OptionError{"--control needs a path"};
        } else if (arg == "--tls-cert" || arg == "--tls-key") {
            (arg == "--tls-cert" ? options.tlsCertificate : options.tlsKey) = args[++i];
            if (args[i].empty())
                return OptionError{arg + " needs a file"};
        } else if (takesValue) {
            const std::size_t min = limit != nullptr ? limit->min : 1;
            if (!readNumber(args[++i], number) || number < min) {
                return OptionError{arg + " needs a whole number" + (min == 0 ? "" : " above 0") +
                                   ", not " + args[i]};
            }
            const std::size_t max = limit != nullptr ? limit->max : kMaxMs;
            if (number > max)
                return OptionError{arg + " may be at most " + std::to_string(max)};
            if (arg == "--test-sync-delay-ms") {
                options.testSyncDelay = milliseconds(number);
            } else if (limit == nullptr) {
                options.testCheckDelay = milliseconds(number);
            } else if (limit->count) {
                options.limits.*limit->count = number;
            } else {
                options.limits.*limit->ms = milliseconds(number);
            }
        } else {
            return OptionError{"unknown argument " + arg};
        }
    }
    if (options.listen.empty())
        return OptionError{"--listen needs an address"};
    if (options.db.empty())
        return OptionError{"--db needs a file name"};
    if (options.tlsCertificate.empty() != options.tlsKey.empty())
        return OptionError{"--tls-cert and --tls-key go together"};
    if (options.requireTls && options.tlsCertificate.empty() && !options.proxyProtocol)
        return OptionError{
            "--require-tls needs --tls-cert and --tls-key (or --proxy-protocol "
            "behind a balancer that ends TLS)"};
    return options;
}

}  // namespace pochta::server
