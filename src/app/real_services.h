// The services of the real program (see app/services.h): QMessageBox, the
// system clock in the system's time format, and the application's event
// loop. main() makes one of each; tests use tests/support instead.
// GUI thread only.
#pragma once

#include "app/services.h"

namespace pochta {

// Shows the text as plain text, never as markup, and at most its first
// kMaxShownText characters, as a message box of the original platform does:
// laying out megabytes that a server sent would freeze the program.
class QtMessageBoxes : public MessageBoxes {
  public:
    static constexpr qsizetype kMaxShownText = 1024;

    void show(const QString& text, const QString& title, MsgIcon icon) override;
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
