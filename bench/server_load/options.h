// The command line of server_load (see helpText() for every option).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace pochta::bench {

struct LoadOptions {
    std::string server = "127.0.0.200";
    // Live room: the writer (session 0) speaks through this server, every
    // other session through `server` (a line crossing servers); empty: `server`.
    std::string writerServer;
    int sessions = 1000;
    double durationS = 20;   // the measured window
    double warmupS = 2;      // after the last session is ready
    double rampLimitS = 60;  // all sessions ready by then, or the run fails
    int loginsInFlight = 200;
    int schMs = 5000;
    int ausMs = 7000;
    int chatMs = 0;  // 0: no chat lines
    int lineMs = 0;  // 0: no live room; else session 0 says a timed line this often
    bool closedLoop = false;
    bool login = true;      // false: poll at once (floor_server has no login)
    bool poll = true;       // false: sessions log in and then stay idle
    bool tls = false;       // every link speaks TLS (tls_link.h)
    int accounts = 0;       // session i logs in as bench<i % accounts>; 0: one each
    int sourceFirst = 210;  // source addresses 127.0.0.<first> ...
    int sourceCount = 40;
    std::optional<pid_t> serverPid;  // for the server's CPU and RSS
    // Processes whose CPU in the window is reported under a name: each root
    // with every process it started (a database server's backends).
    struct CpuOf {
        std::string name;
        std::vector<pid_t> roots;
    };
    std::vector<CpuOf> cpuOf;
};

// Parsed options, or an error text (empty for --help).
struct ParsedLoadOptions {
    std::optional<LoadOptions> options;
    std::string error;
};

ParsedLoadOptions parseLoadOptions(const std::vector<std::string>& args);
const char* loadHelpText();

}  // namespace pochta::bench
