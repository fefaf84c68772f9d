// The pochta client: makes the application, the real services and the
// program object, then loads and shows the login window, centred. The
// program ends when no visible window is left (or at once after a chat link
// failure); the program object, not Qt, decides that.
#include <QApplication>

#include "app/real_services.h"
#include "link/qt/qt_link.h"
#include "ui/login/frm_main.h"
#include "ui/program.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pochta"));
    QApplication::setQuitOnLastWindowClosed(false);

    pochta::QtMessageBoxes messageBoxes;
    pochta::QtLinkFactory links;
    pochta::SystemTimeOfDay timeOfDay;
    pochta::QtProgramEnd programEnd;
    pochta::Program program(messageBoxes, links, timeOfDay, programEnd);
    links.countFailuresIn(program.failures());

    program.show<pochta::frm_Main>();
    if (program.ended())
        return 0;
    return QApplication::exec();
}
