/*
 * Turns server_load's arguments into LoadOptions, starting from its defaults and applying each
 * argument in order, so a repeated option's last value stands, except --cpu-of, which appends.
 * Bare flags set a field and move on; every other option takes the next argument as its value,
 * checked by readNumber or readCpuOf and by a range test. The first bad, unknown or valueless
 * argument ends parsing with an error text, and --help ends it with neither options nor error,
 * which main takes as a request for the help text.
 */
#include "server_load/options.h"

#include <cctype>
#include <charconv>

namespace pochta::bench {
namespace {

// Accepts only a text that from_chars consumes whole and whose value is not negative: "12" passes,
// while "12x", "" and "-3" fail.
template <typename T>
bool readNumber(const std::string& text, T& out) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end && out >= 0;
}

// NAME:PID[,PID...], the name of letters, digits and "_".
bool readCpuOf(const std::string& text, std::vector<LoadOptions::CpuOf>& out) {
    const auto colon = text.find(':');
    // A name is required: ":123" fails with the colon at position 0, and a text without a colon
    // fails too.
    if (colon == 0 || colon == std::string::npos)
        return false;
    LoadOptions::CpuOf entry{text.substr(0, colon), {}};
    for (const char c : entry.name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            return false;
    }
    std::size_t at = colon + 1;
    for (;;) {
        const auto comma = text.find(',', at);
        pid_t pid = 0;
        // When no comma remains, comma is npos and substr takes the rest of the text; an empty
        // piece, as in "db:1,,2" or "db:", fails readNumber.
        if (!readNumber(text.substr(at, comma - at), pid) || pid <= 0)
            return false;
        entry.roots.push_back(pid);
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    // The entry is appended only once every pid has been read, so a bad value leaves out
    // untouched.
    out.push_back(std::move(entry));
    return true;
}

}  // namespace

const char* loadHelpText() {
    return R"(Usage: server_load [options]

Opens client sessions against a Pochta server on loopback (port 12345), drives
them for a bounded time and prints key=value results.

  --server ADDR        server address, 127.x.x.x only (default 127.0.0.200)
  --writer-server ADDR with --line-ms: the writer's links go to this server
                       (several servers on one database: a line said through
                       one, timed at the other's sessions)
  --sessions N         sessions (default 1000)
  --duration S         measured window in seconds (default 20)
  --warmup S           pause between the last session ready and the window (2)
  --ramp-limit S       fail when the sessions are not all ready by then (60)
  --logins-in-flight C logins at once while sessions start (default 200)
  --sch-ms MS          "SCH" interval of each session (default 5000)
  --aus-ms MS          "AUS" interval of each session (default 7000)
  --chat-ms MS         a chat line ("RCH") this often per session (default: none)
  --line-ms MS         live room: session 0 says a numbered line this often and
                       every other session times its arrival, polled or pushed
                       (line_p50_ms, line_p99_ms; default: none)
  --closed-loop        each session sends its next request as soon as the
                       reply is in ("SCH" and "AUS" 7 to 5, like the poll mix)
  --no-login           sessions poll at once, without "LOG" and "LUS" (floor)
  --no-poll            sessions log in and then send nothing (idle sessions)
  --tls                every link (login and chat) speaks TLS: a full
                       handshake each, then the same requests inside it
  --accounts K         session i logs in as bench<i mod K> (default: as many as
                       sessions, each session a user of its own)
  --sources FIRST:N    source addresses 127.0.0.FIRST .. FIRST+N-1 (210:40)
  --server-pid PID     report this process's CPU and RSS
  --cpu-of NAME:PID[,PID...]
                       report cpu_pct_NAME: the CPU in the window of these
                       processes and every process they started (again for
                       more names)
)";
}

ParsedLoadOptions parseLoadOptions(const std::vector<std::string>& args) {
    LoadOptions o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Returns no options and an empty error, even after other arguments were read.
        if (arg == "--help")
            return {};
        if (arg == "--closed-loop") {
            o.closedLoop = true;
            continue;
        }
        if (arg == "--no-login") {
            o.login = false;
            continue;
        }
        if (arg == "--no-poll") {
            o.poll = false;
            continue;
        }
        if (arg == "--tls") {
            o.tls = true;
            continue;
        }
        // Every argument below takes a value, so one left last with nothing after it is an error.
        if (i + 1 >= args.size())
            return {std::nullopt, arg + " needs a value"};
        const std::string& v = args[++i];
        bool ok = true;
        if (arg == "--server") {
            o.server = v;
            // rfind at position 0 tests only the prefix; the address is stored even when the test
            // fails, since the error return drops o.
            ok = v.rfind("127.", 0) == 0;
        } else if (arg == "--writer-server") {
            o.writerServer = v;
            ok = v.rfind("127.", 0) == 0;
        } else if (arg == "--sessions") {
            ok = readNumber(v, o.sessions) && o.sessions > 0;
        } else if (arg == "--duration") {
            // A zero duration, warmup or ramp limit passes here; only negatives and non-numbers
            // fail.
            ok = readNumber(v, o.durationS);
        } else if (arg == "--warmup") {
            ok = readNumber(v, o.warmupS);
        } else if (arg == "--ramp-limit") {
            ok = readNumber(v, o.rampLimitS);
        } else if (arg == "--logins-in-flight") {
            ok = readNumber(v, o.loginsInFlight) && o.loginsInFlight > 0;
        } else if (arg == "--sch-ms") {
            ok = readNumber(v, o.schMs) && o.schMs > 0;
        } else if (arg == "--aus-ms") {
            ok = readNumber(v, o.ausMs) && o.ausMs > 0;
        } else if (arg == "--chat-ms") {
            // 0 is accepted and means no chat lines, as it means no live room for --line-ms.
            ok = readNumber(v, o.chatMs);
        } else if (arg == "--line-ms") {
            ok = readNumber(v, o.lineMs);
        } else if (arg == "--accounts") {
            ok = readNumber(v, o.accounts) && o.accounts > 0;
        } else if (arg == "--sources") {
            const auto colon = v.find(':');
            // Example: "210:40" gives sources 210 to 249, and 210 + 40 = 250 passes; "230:30" sums
            // to 260 and fails.
            ok = colon != std::string::npos && readNumber(v.substr(0, colon), o.sourceFirst) &&
                 readNumber(v.substr(colon + 1), o.sourceCount) && o.sourceCount > 0 &&
                 o.sourceFirst + o.sourceCount <= 255;
        } else if (arg == "--cpu-of") {
            ok = readCpuOf(v, o.cpuOf);
        } else if (arg == "--server-pid") {
            pid_t pid = 0;
            // readNumber accepts 0 here, and the value is stored before ok is checked.
            ok = readNumber(v, pid);
            o.serverPid = pid;
        } else {
            return {std::nullopt, "unknown argument " + arg};
        }
        if (!ok)
            return {std::nullopt, "bad value for " + arg + ": " + v};
    }
    // Options with an empty error: main tells success from --help by whether options is set.
    return {o, ""};
}

}  // namespace pochta::bench
