// The program's services for window tests: message boxes that record what
// they would show and return at once, a fixed time of day, and an end of
// the program that records how the program ended. TestProgram bundles them
// with a scripted link factory and a program object, and runs each test in
// a fresh temporary working directory (the login window reads Mail.ini from
// the working directory).
// GUI thread only.
#pragma once

#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/qtest_checks.h"
#include "support/scripted_link.h"
#include "ui/program.h"
#include "ui/services.h"

namespace pochta::testing {

struct ShownBox {
    QString text;
    QString title;
    MsgIcon icon = MsgIcon::None;
    friend bool operator==(const ShownBox&, const ShownBox&) = default;
    friend void PrintTo(const ShownBox& box, std::ostream* out) {
        *out << "{\"" << box.text.toStdString() << "\", \"" << box.title.toStdString()
             << "\", icon " << static_cast<int>(box.icon) << "}";
    }
};

class RecordingMessageBoxes : public MessageBoxes {
  public:
    void show(const QString& text, const QString& title, MsgIcon icon) override;

    std::vector<ShownBox> shown;
    // Runs inside show(), while the box would be open.
    std::function<void(const ShownBox&)> onShow;
};

class FixedTimeOfDay : public TimeOfDay {
  public:
    QString now() override { return time; }
    QString time = QStringLiteral("12:34:56");
};

class RecordingProgramEnd : public ProgramEnd {
  public:
    void quit() override { ++quits; }
    void endNow() override { ++endNows; }
    int quits = 0;
    int endNows = 0;
};

// Makes the process's QApplication (offscreen in ctest) once, before the
// first window; it lives until the process ends.
struct EnsureApplication {
    EnsureApplication();
};

// Makes a temporary folder the working directory while it lives.
class ScopedWorkingDirectory {
  public:
    ScopedWorkingDirectory();
    ~ScopedWorkingDirectory();
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

    QString path() const { return dir_.path(); }
    // Writes a file in the folder, bytes as given.
    void write(const QString& name, const std::string& bytes) const;

  private:
    QString previous_;
    QTemporaryDir dir_;
};

// At its end the test fails if a handler let an exception escape (the
// program object counts each one), unless the test provokes that on purpose
// and clears failOnCaught.
struct TestProgram {
    EnsureApplication application;
    ScopedWorkingDirectory workDir;
    RecordingMessageBoxes boxes;
    ScriptedLinkFactory links;
    FixedTimeOfDay time;
    RecordingProgramEnd end;
    Program program{boxes, links, time, end};
    bool failOnCaught = true;

    ~TestProgram();
};

// Fails the running test when a handler let an exception escape (the
// program object counts each one), naming the latest.
void expectNoCaughtFailures(Program& program);

// Deletes the windows whose deletion was deferred by an unload.
void processDeferredDeletes();

}  // namespace pochta::testing

// Readable QStrings in test failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
