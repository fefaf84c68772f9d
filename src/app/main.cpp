// The pochta client: answers --help and --version before anything of Qt is
// made (so they need no display), else makes the application (which takes
// Qt's own options, such as -platform), the real services and the program
// object, then loads and shows the login window, centred. The program ends
// when no visible window is left (or at once after a chat link failure); the
// program object, not Qt, decides that.
#include <QApplication>
#include <cstring>
#include <iostream>

#include "app/real_services.h"
#include "link/qt/qt_link.h"
#include "protocol/version.h"
#include "ui/login/frm_main.h"
#include "ui/program.h"

namespace {

constexpr const char* kHelp = R"(Usage: pochta [Qt options]

The Pochta chat client. It reads the server's host from Mail.ini in the
folder it starts in; the port is always 12345 (see pochta(1)).

  --help       this text
  --version    the version

Qt's own options (-platform NAME, -style NAME and the others) are taken too.
)";

}  // namespace

int main(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::cout << kHelp;
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::cout << pochta::versionLine("pochta");
            return 0;
        }
    }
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
