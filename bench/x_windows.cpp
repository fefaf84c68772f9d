/*
 * Helpers that let a probe drive a program through one X connection: the program is forked and
 * exec'd, its first top-level window is detected from MapNotify events on the root window, and
 * keys are faked with XTest. Maps are reported only after openWatchedDisplay has selected root
 * substructure events, so the display should be opened before starting a program whose window is
 * awaited.
 */
#include "x_windows.h"

#include <X11/extensions/XTest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

namespace pochta::bench {
namespace {

// Returning 0 replaces Xlib's default handler, which would end the process on an error.
int ignoreXError(Display*, XErrorEvent*) {
    return 0;
}

}  // namespace

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

Display* openWatchedDisplay() {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    XSetErrorHandler(ignoreXError);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    // The sync makes the event selection reach the server before returning, so no later map is
    // missed.
    XSync(display, False);
    return display;
}

pid_t startProgram(char* const* argv, const char* dir) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (dir && chdir(dir) != 0) {
            std::perror("probe: chdir");
            // _exit skips the parent's atexit handlers and stdio buffers inherited by the child.
            _exit(127);
        }
        execvp(argv[0], argv);
        std::perror("probe: exec");
        _exit(127);
    }
    // In the parent this is -1 when fork fails.
    return pid;
}

Window waitForMap(Display* display, Clock::time_point deadline) {
    const int fd = ConnectionNumber(display);
    for (;;) {
        // Events already read into Xlib's queue would not wake poll, so they are drained first.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && !event.xmap.override_redirect &&
                event.xmap.event == DefaultRootWindow(display)) {
                return event.xmap.window;
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return 0;
        pollfd p{fd, POLLIN, 0};
        // The poll result is not checked; the loop re-reads the queue and the deadline either way.
        poll(&p, 1, static_cast<int>(left.count()));
    }
}

KeyCode keyCode(Display* display, const char* keysym) {
    const KeySym sym = XStringToKeysym(keysym);
    return sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
}

void pressKey(Display* display, KeyCode code) {
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XFlush(display);
}

bool typeText(Display* display, std::string_view text) {
    for (const char c : text) {
        // Letters and digits are their own keysym names; only the space needs its name.
        const std::string name = c == ' ' ? std::string("space") : std::string(1, c);
        const KeyCode code = keyCode(display, name.c_str());
        if (code == 0)
            return false;
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
    }
    XFlush(display);
    return true;
}

void stopProgram(pid_t pid) {
    kill(pid, SIGTERM);
    // 200 checks 10 ms apart give the program about 2 s to exit.
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace pochta::bench
