// The services of the real program (see ui/services.h): QMessageBox, the
// system clock in the system's time format, and the application's event
// loop. main() makes one of each; tests use tests/support instead.
// GUI thread only.
#pragma once

#include "ui/services.h"

namespace pochta {

// Shows the text as plain text, never as markup, and at most its first
// kMaxShownText characters: a message box is for a few lines, and laying out
// megabytes that a server sent would freeze the program.
// Each box runs a nested event loop, so a reply that arrives while a box is
// open opens its box inside it; at most kMaxOpenBoxes stand open at once and
// any further one is dropped, so a server sending replies that each open a
// box cannot nest event loops until the stack runs out.
class QtMessageBoxes : public MessageBoxes {
  public:
    static constexpr qsizetype kMaxShownText = 1024;
    static constexpr int kMaxOpenBoxes = 16;

    void show(const QString& text, const QString& title, MsgIcon icon) override;

  private:
    int open_ = 0;
};

class SystemTimeOfDay : public TimeOfDay {
  public:
    // The system locale's long time format without its time zone part,
    // so "14:05:09" and not "14:05:09 CET".
    QString now() override;
};

class QtProgramEnd : public ProgramEnd {
  public:
    void quit() override;
    void endNow() override;
};

}  // namespace pochta
