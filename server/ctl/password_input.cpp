#include "server/ctl/password_input.h"

#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <iostream>

#include "server/ctl/admin_store.h"

namespace pochta::server::ctl {
namespace {

constexpr std::size_t kMaxLine = 4096;

// One line from the descriptor, byte by byte so nothing after it is taken;
// false at the end of input before any byte.
bool readLine(int fd, std::string& line) {
    line.clear();
    char c;
    bool any = false;
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw CtlError("cannot read the password");
        if (n == 0)
            return any;
        any = true;
        if (c == '\n')
            break;
        if (line.size() >= kMaxLine)
            throw CtlError("the password is longer than 4096 bytes");
        line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

// Echo off until destroyed, also when an exception passes. SIGINT, SIGTERM
// and SIGHUP, while it lasts, turn echo back on before they end the program
// as usual, so the terminal is never left without echo.
termios savedTerminal;

void restoreAndDie(int signal) {
    tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

class NoEcho {
  public:
    NoEcho() {
        tcgetattr(STDIN_FILENO, &savedTerminal);
        for (int signal : kSignals)
            std::signal(signal, restoreAndDie);
        termios quiet = savedTerminal;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    ~NoEcho() {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
        for (int signal : kSignals)
            std::signal(signal, SIG_DFL);
    }

  private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
};

}  // namespace

std::string readNewPassword() {
    std::string first;
    if (!::isatty(STDIN_FILENO)) {
        if (!readLine(STDIN_FILENO, first))
            throw CtlError("no password on standard input (give it as one line)");
        return first;
    }
    std::string second;
    bool gotFirst, gotSecond;
    {
        NoEcho quiet;
        std::cerr << "New password: " << std::flush;
        gotFirst = readLine(STDIN_FILENO, first);
        std::cerr << "Again: " << std::flush;
        gotSecond = gotFirst && readLine(STDIN_FILENO, second);
    }
    if (!gotFirst || !gotSecond)
        throw CtlError("no password given");
    if (first != second)
        throw CtlError("the two passwords differ; nothing was changed");
    return first;
}

}  // namespace pochta::server::ctl
