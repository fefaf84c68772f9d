// The services of the real program (see app/services.h): QMessageBox, the
// system clock in the system's time format, and the application's event
// loop. main() makes one of each; tests use tests/support instead.
// GUI thread only.
#pragma once

#include "app/services.h"

namespace pochta {

class QtMessageBoxes : public MessageBoxes {
  public:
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
