// The services that differ between the real program and a test: modal
// message boxes, the time of day as text, and ending the program. The link
// factory (link/link.h) is the fourth. The program object holds one of each
// by reference and hands them to the windows; the real ones live in
// app/real_services.h, the recording ones for tests in tests/support.
// GUI thread only.
#pragma once

#include <QString>

namespace pochta {

enum class MsgIcon { None, Critical, Information };

// A modal message box with one OK button whose answer is never used.
// An empty title means the program's default title (kDefaultTitle).
class MessageBoxes {
  public:
    static constexpr const char* kDefaultTitle = "pochta";

    virtual ~MessageBoxes() = default;
    // Returns when the user has closed the box. Never throws.
    virtual void show(const QString& text, const QString& title, MsgIcon icon) = 0;
};

// The current time of day as text, in the system's time format.
class TimeOfDay {
  public:
    virtual ~TimeOfDay() = default;
    virtual QString now() = 0;
};

// Leaving the program. Both calls return; the event loop ends afterwards.
class ProgramEnd {
  public:
    virtual ~ProgramEnd() = default;
    // The last visible window is gone: leave the event loop the normal way.
    virtual void quit() = 0;
    // End at once after a fatal link failure. The program object has already
    // stopped every window (links closed, timers stopped, windows hidden)
    // without running any window's closing step.
    virtual void endNow() = 0;
};

}  // namespace pochta
