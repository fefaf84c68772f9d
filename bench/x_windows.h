// What the client probes (client_probe, line_probe) do with the X server and
// the programs they start: wait for a top-level window to be mapped, press a
// key or type a line through XTest, and end a program. Linux and X11 only.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <string_view>

namespace pochta::bench {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0);

// Opens the display and watches the root window for maps; nullptr when there
// is no display. X errors (a window gone meanwhile) are ignored.
Display* openWatchedDisplay();

// Starts PROGRAM (argv, nullptr-terminated) in the working directory `dir`
// (nullptr: this one); its pid.
pid_t startProgram(char* const* argv, const char* dir = nullptr);

// Waits for the next MapNotify of a top-level window; 0 on timeout.
Window waitForMap(Display* display, Clock::time_point deadline);

// The keycode of KEYSYM ("Return", "a", "space"), 0 when the display has none.
KeyCode keyCode(Display* display, const char* keysym);

// Presses and releases the key (XTest) and flushes.
void pressKey(Display* display, KeyCode code);

// Types TEXT (lower-case letters, digits and spaces) into the focused window
// and flushes; false when a character has no key.
bool typeText(Display* display, std::string_view text);

// SIGTERM, then SIGKILL after 2 s; reaps the program.
void stopProgram(pid_t pid);

}  // namespace pochta::bench
