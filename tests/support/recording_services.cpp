/*
 * Implements the recording services for window tests: the process's one QApplication, made on
 * first need and never deleted; message boxes that append each box to a list and call an optional
 * hook; a working directory switched to a temporary folder and restored; and the end-of-test check
 * on the program's failure count. A message handler installed with the application drops the
 * offscreen platform's raise() warnings and passes every other message on.
 */
#include "support/recording_services.h"

#include <QApplication>
#include <QEvent>
#include <QFile>

// LeakSanitizer's hook for default suppressions: fontconfig keeps a cache
// it never frees, which is not ours to fix. Unused without the sanitizer.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace pochta::testing {

namespace {

// The handler Qt had before quietHandler was installed, so messages that are not dropped still
// reach Qt's usual output.
QtMessageHandler previousHandler = nullptr;

// The offscreen platform cannot raise windows and says so at every show.
void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QLatin1String("does not support raise()")))
        return;
    if (previousHandler != nullptr)
        previousHandler(type, context, message);
}

}  // namespace

EnsureApplication::EnsureApplication() {
    // A process holds one application, so later fixtures reuse it and the handler is installed
    // only once.
    if (QCoreApplication::instance() != nullptr)
        return;
    // QApplication keeps references to argc and argv for its whole life, so they are static, like
    // the application itself.
    static int argc = 1;
    static char name[] = "pochta-test";
    static char* argv[] = {name, nullptr};
    static QApplication* application = new QApplication(argc, argv);
    // Without this, closing a test's last window would end the event loop for the tests after it.
    QApplication::setQuitOnLastWindowClosed(false);
    previousHandler = qInstallMessageHandler(quietHandler);
    (void)application;
}

void RecordingMessageBoxes::show(const QString& text, const QString& title, MsgIcon icon) {
    // Appended before onShow runs, so the hook finds the box both as its argument and as
    // shown.back().
    shown.push_back(ShownBox{text, title, icon});
    if (onShow)
        onShow(shown.back());
}

// The old path is taken in the initialiser before the body switches folders; the destructor
// switches back before dir_ removes the folder, since members are destroyed after the body.
ScopedWorkingDirectory::ScopedWorkingDirectory() : previous_(QDir::currentPath()) {
    QDir::setCurrent(dir_.path());
}

ScopedWorkingDirectory::~ScopedWorkingDirectory() {
    QDir::setCurrent(previous_);
}

void ScopedWorkingDirectory::write(const QString& name, const std::string& bytes) const {
    QFile file(QDir(dir_.path()).filePath(name));
    // A file that cannot be opened is left unwritten, with no report.
    if (file.open(QIODevice::WriteOnly)) {
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }
}

TestProgram::~TestProgram() {
    if (failOnCaught)
        expectNoCaughtFailures(program);
}

void expectNoCaughtFailures(Program& program) {
    EXPECT_EQ(program.failures().count(), 0u)
        << "a handler let an exception escape; the latest: " << program.failures().last();
}

void processDeferredDeletes() {
    // Only DeferredDelete events are delivered; other posted events stay queued.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace pochta::testing
