// line_probe: two real clients on one X display, one saying lines, the other
// timed until each line is drawn in its transcript.
//
//   line_probe [options] -- PROGRAM [ARGS...]
//     --dir-writer DIR, --dir-reader DIR
//                       working directories of the two clients (Mail.ini)
//     --login-writer CMD, --login-reader CMD
//                       /bin/sh commands that log a client in through its
//                       login window (it has the input focus); the chat
//                       window's map ends each login
//     --region X,Y,W,H  the part of the reader's chat window to watch (the
//                       transcript, in window pixels)
//     --lines K         lines said, one every --interval-ms (default 20)
//     --interval-ms MS  (default 1000)
//     --jitter-ms MS    a random wait of 0 to MS before each line (default 0):
//                       against a server without pushes, the lines fall at
//                       every phase of the reader's 5-s poll, not just after it
//     --settle-ms MS    pause after both logins (default 2000)
//     --timeout-ms MS   a line not drawn by then counts as lost (10000)
//
// The reader logs in first, then the writer; the two chat windows are put
// side by side, and the writer's gets the input focus (its caret starts in the line being typed). Each line: the
// probe types "line K" (XTest), takes the watched region of the reader's
// window, presses Return and reads the region every 2 ms until its pixels
// differ: that is the line's time from Return to drawn. The clients' CPU is
// the on-CPU time of their threads over a quiet window of the same length
// before the lines (the polls alone) and over the lines. Prints key=value
// lines, then ends both programs.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "proc_stats.h"
#include "x_windows.h"

namespace {

using namespace pochta::bench;

struct Options {
    std::string dirWriter = ".", dirReader = ".";
    std::string loginWriter, loginReader;
    int x = 0, y = 0, w = 0, h = 0;
    int lines = 20;
    int intervalMs = 1000;
    int jitterMs = 0;
    int settleMs = 2000;
    int timeoutMs = 10000;
    std::vector<char*> program;
};

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr, "line_probe: %s\nusage: line_probe [options] -- PROGRAM [ARGS...]\n",
                 why);
    std::exit(2);
}

int number(const char* text) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 0 || v > 1'000'000)
        usage((std::string("bad number ") + text).c_str());
    return static_cast<int>(v);
}

Options parse(int argc, char** argv) {
    Options o;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            usage((arg + " needs a value").c_str());
        const char* v = argv[++i];
        if (arg == "--dir-writer")
            o.dirWriter = v;
        else if (arg == "--dir-reader")
            o.dirReader = v;
        else if (arg == "--login-writer")
            o.loginWriter = v;
        else if (arg == "--login-reader")
            o.loginReader = v;
        else if (arg == "--region") {
            if (std::sscanf(v, "%d,%d,%d,%d", &o.x, &o.y, &o.w, &o.h) != 4 || o.w <= 0 ||
                o.h <= 0)
                usage("--region needs X,Y,W,H");
        } else if (arg == "--lines")
            o.lines = number(v);
        else if (arg == "--interval-ms")
            o.intervalMs = number(v);
        else if (arg == "--jitter-ms")
            o.jitterMs = number(v);
        else if (arg == "--settle-ms")
            o.settleMs = number(v);
        else if (arg == "--timeout-ms")
            o.timeoutMs = number(v);
        else
            usage(("unknown option " + arg).c_str());
    }
    if (o.loginWriter.empty() || o.loginReader.empty() || o.w == 0)
        usage("--login-writer, --login-reader and --region are needed");
    for (++i; i < argc; ++i)
        o.program.push_back(argv[i]);
    if (o.program.empty())
        usage("no program");
    // The clients start in their own folders: a program named by a relative
    // path is found from here.
    if (std::strchr(o.program[0], '/')) {
        char* path = realpath(o.program[0], nullptr);
        if (!path)
            usage("no such program");
        o.program[0] = path;
    }
    o.program.push_back(nullptr);
    return o;
}

// The region's pixels, as the X server has them now.
std::vector<unsigned long> pixels(Display* display, Window window, const Options& o) {
    std::vector<unsigned long> out;
    XImage* image = XGetImage(display, window, o.x, o.y, unsigned(o.w), unsigned(o.h), AllPlanes,
                              ZPixmap);
    if (!image)
        return out;
    out.reserve(std::size_t(o.w) * std::size_t(o.h));
    for (int row = 0; row < o.h; ++row) {
        for (int col = 0; col < o.w; ++col)
            out.push_back(XGetPixel(image, col, row));
    }
    XDestroyImage(image);
    return out;
}

// Starts a client, logs it in with CMD and returns its chat window (0 when
// a window never came).
Window loggedIn(Display* display, pid_t& pid, const Options& o, const std::string& dir,
                const std::string& login) {
    pid = startProgram(o.program.data(), dir.c_str());
    const auto limit = [&] { return Clock::now() + std::chrono::milliseconds(o.timeoutMs); };
    const Window loginWindow = waitForMap(display, limit());
    if (!loginWindow)
        return 0;
    XSetInputFocus(display, loginWindow, RevertToParent, CurrentTime);
    XSync(display, False);
    if (std::system(login.c_str()) != 0)
        std::fprintf(stderr, "line_probe: the login command failed\n");
    return waitForMap(display, limit());
}

double quantile(std::vector<double> v, double q) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(q * double(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    Display* display = openWatchedDisplay();
    if (!display)
        usage("cannot open the X display (is DISPLAY set?)");
    const KeyCode enter = keyCode(display, "Return");
    if (enter == 0)
        usage("the display has no Return key");

    pid_t reader = 0, writer = 0;
    const Window readerWindow = loggedIn(display, reader, o, o.dirReader, o.loginReader);
    const Window writerWindow =
        readerWindow ? loggedIn(display, writer, o, o.dirWriter, o.loginWriter) : 0;
    const auto stopBoth = [&] {
        if (writer)
            stopProgram(writer);
        if (reader)
            stopProgram(reader);
    };
    if (!writerWindow) {
        std::fprintf(stderr, "line_probe: a client's chat window never mapped\n");
        stopBoth();
        return 1;
    }
    // Both windows open centred, one over the other, and the pixels of a
    // covered window are not kept: side by side, each is all on the screen.
    XMoveWindow(display, readerWindow, 0, 0);
    XMoveWindow(display, writerWindow, DisplayWidth(display, DefaultScreen(display)) / 2, 0);
    XSetInputFocus(display, writerWindow, RevertToParent, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(o.settleMs));

    const auto window = std::chrono::milliseconds(std::int64_t(o.lines) * o.intervalMs);
    long long readerCpu = cpuNs(reader), writerCpu = cpuNs(writer);
    std::this_thread::sleep_for(window);
    std::printf("quiet_cpu_pct_reader=%.2f\nquiet_cpu_pct_writer=%.2f\n",
                double(cpuNs(reader) - readerCpu) / 1e4 / double(window.count()),
                double(cpuNs(writer) - writerCpu) / 1e4 / double(window.count()));

    std::vector<double> drawn;
    int lost = 0;
    readerCpu = cpuNs(reader);
    writerCpu = cpuNs(writer);
    const Clock::time_point linesStart = Clock::now();
    std::mt19937 random(12345);  // the same waits every run
    Clock::time_point due = linesStart;
    for (int k = 1; k <= o.lines; ++k) {
        if (o.jitterMs > 0)
            due = std::max(due, Clock::now()) +
                  std::chrono::milliseconds(std::uniform_int_distribution<int>(0, o.jitterMs)(random));
        std::this_thread::sleep_until(due);
        due += std::chrono::milliseconds(o.intervalMs);
        if (!typeText(display, "line " + std::to_string(k)))
            usage("the display has no keys for the line's text");
        XSync(display, False);
        // Typing echoes in the writer's window only; the reader's region is
        // taken once the keys are in, just before Return.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::vector<unsigned long> before = pixels(display, readerWindow, o);
        const Clock::time_point at = Clock::now();
        pressKey(display, enter);
        bool seen = false;
        while (msSince(at) < o.timeoutMs) {
            if (pixels(display, readerWindow, o) != before) {
                drawn.push_back(msSince(at));
                seen = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        lost += seen ? 0 : 1;
    }
    const double linesMs = msSince(linesStart);
    std::printf("lines=%d\nlines_lost=%d\n", o.lines, lost);
    std::printf("drawn_p50_ms=%.1f\ndrawn_p90_ms=%.1f\ndrawn_max_ms=%.1f\n", quantile(drawn, 0.5),
                quantile(drawn, 0.9), drawn.empty() ? 0.0 : *std::max_element(drawn.begin(), drawn.end()));
    std::printf("lines_cpu_pct_reader=%.2f\nlines_cpu_pct_writer=%.2f\n",
                double(cpuNs(reader) - readerCpu) / 1e4 / linesMs,
                double(cpuNs(writer) - writerCpu) / 1e4 / linesMs);
    std::fflush(stdout);
    stopBoth();
    XCloseDisplay(display);
    return lost == 0 ? 0 : 1;
}
