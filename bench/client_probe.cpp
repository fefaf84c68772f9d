// client_probe: starts a program under X and measures it from outside.
//
//   client_probe [options] -- PROGRAM [ARGS...]
//     --maps K          wait for K top-level windows to be mapped (default 1)
//     --then CMD        after the first map, run CMD with /bin/sh; it sees
//                       PROBE_WINDOW (the window's id) and PROBE_PID
//     --key KEYSYM      after CMD, press and release KEYSYM ("Return") in
//                       the focused window (XTest); each later map is also
//                       timed from that press (mapK_after_key_ms)
//     --settle-ms MS    pause after the last awaited map (default 1000)
//     --windows N       CPU and RSS windows after the pause (default 1)
//     --window-ms MS    length of each window (default 20000)
//     --timeout-ms MS   give up waiting for a map after this long (10000)
//     --focus 0|1       give the first window the input focus (default 1)
//
// Start-up is the time from just before fork() until the X server reports
// the first MapNotify of a top-level window of the display (the probe
// watches the root window for SubstructureNotify; without a window manager
// every top-level is the root's child). The probe then gives that window the
// input focus, as a window manager would (unless --focus 0). RSS is VmRSS from /proc after the
// pause; CPU is the on-CPU time of all the program's threads (schedstat, in
// nanoseconds) over each window. Prints key=value lines, then ends the
// program with SIGTERM (SIGKILL after 2 s).
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "proc_stats.h"
#include "x_windows.h"

namespace {

using namespace pochta::bench;

struct Options {
    int maps = 1;
    std::string then;
    std::string key;
    int settleMs = 1000;
    int windows = 1;
    int windowMs = 20000;
    int timeoutMs = 10000;
    bool focus = true;
    std::vector<char*> program;
};

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr, "client_probe: %s\nusage: client_probe [options] -- PROGRAM [ARGS...]\n",
                 why);
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            usage(("missing value for " + arg).c_str());
        const char* value = argv[++i];
        if (arg == "--maps")
            o.maps = std::atoi(value);
        else if (arg == "--then")
            o.then = value;
        else if (arg == "--key")
            o.key = value;
        else if (arg == "--settle-ms")
            o.settleMs = std::atoi(value);
        else if (arg == "--windows")
            o.windows = std::atoi(value);
        else if (arg == "--window-ms")
            o.windowMs = std::atoi(value);
        else if (arg == "--timeout-ms")
            o.timeoutMs = std::atoi(value);
        else if (arg == "--focus")
            o.focus = std::atoi(value) != 0;
        else
            usage(("unknown option " + arg).c_str());
    }
    for (++i; i < argc; ++i)
        o.program.push_back(argv[i]);
    if (o.program.empty())
        usage("no program");
    o.program.push_back(nullptr);
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    Display* display = openWatchedDisplay();
    if (!display)
        usage("cannot open the X display (is DISPLAY set?)");

    const Clock::time_point t0 = Clock::now();
    const pid_t pid = startProgram(o.program.data());

    const Window first = waitForMap(display, t0 + std::chrono::milliseconds(o.timeoutMs));
    if (!first) {
        std::fprintf(stderr, "client_probe: no window mapped\n");
        stopProgram(pid);
        return 1;
    }
    std::printf("startup_ms=%.2f\n", msSince(t0));
    if (o.focus) {
        XSetInputFocus(display, first, RevertToParent, CurrentTime);
        XSync(display, False);
    }

    const Clock::time_point thenStart = Clock::now();
    if (!o.then.empty()) {
        setenv("PROBE_WINDOW", std::to_string(first).c_str(), 1);
        setenv("PROBE_PID", std::to_string(pid).c_str(), 1);
        if (std::system(o.then.c_str()) != 0)
            std::fprintf(stderr, "client_probe: --then command failed\n");
    }
    // The key goes to the X server at once; the maps it leads to are read
    // from the display's queue as they come, so their times are the maps'.
    Clock::time_point keyAt{};
    if (!o.key.empty()) {
        const KeyCode code = keyCode(display, o.key.c_str());
        if (code == 0)
            usage(("no key " + o.key).c_str());
        XSync(display, False);
        keyAt = Clock::now();
        pressKey(display, code);
    }
    for (int m = 1; m < o.maps; ++m) {
        const Window next =
            waitForMap(display, Clock::now() + std::chrono::milliseconds(o.timeoutMs));
        if (!next) {
            std::fprintf(stderr, "client_probe: window %d never mapped\n", m + 1);
            stopProgram(pid);
            return 1;
        }
        std::printf("map%d_ms=%.2f\n", m + 1, msSince(thenStart));
        if (!o.key.empty())
            std::printf("map%d_after_key_ms=%.2f\n", m + 1, msSince(keyAt));
    }

    std::this_thread::sleep_for(std::chrono::milliseconds(o.settleMs));
    std::printf("rss_kib=%ld\n", rssKib(pid));
    for (int w = 1; w <= o.windows; ++w) {
        const long long before = cpuNs(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(o.windowMs));
        std::printf("cpu_ms_%d=%.3f\nrss_kib_%d=%ld\n", w, (cpuNs(pid) - before) / 1e6, w,
                    rssKib(pid));
        std::fflush(stdout);
    }
    stopProgram(pid);
    XCloseDisplay(display);
    return 0;
}
