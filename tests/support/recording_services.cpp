#include "support/recording_services.h"

#include <QApplication>
#include <QEvent>
#include <QFile>

namespace pochta::testing {

EnsureApplication::EnsureApplication() {
    if (QCoreApplication::instance() != nullptr)
        return;
    static int argc = 1;
    static char name[] = "pochta-test";
    static char* argv[] = {name, nullptr};
    static QApplication* application = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    (void)application;
}

void RecordingMessageBoxes::show(const QString& text, const QString& title, MsgIcon icon) {
    shown.push_back(ShownBox{text, title, icon});
    if (onShow)
        onShow(shown.back());
}

ScopedWorkingDirectory::ScopedWorkingDirectory() : previous_(QDir::currentPath()) {
    QDir::setCurrent(dir_.path());
}

ScopedWorkingDirectory::~ScopedWorkingDirectory() {
    QDir::setCurrent(previous_);
}

void ScopedWorkingDirectory::write(const QString& name, const std::string& bytes) const {
    QFile file(QDir(dir_.path()).filePath(name));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }
}

void processDeferredDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace pochta::testing
