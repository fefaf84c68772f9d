// pochtactl: the operator's tool of pochta-server (accounts, passwords, bans,
// chat lines, backups, sessions). Parses the command line, prints the help
// or the usage error (exit status 2), or runs the command (0 done, 1 failed).
#include <unistd.h>

#include <iostream>

#include "server/ctl/arguments.h"
#include "server/ctl/commands.h"
#include "server/ctl/password_input.h"

using namespace pochta::server::ctl;

int main(int argc, char** argv) {
    const ParsedArguments parsed = parseArguments({argv + 1, argv + argc});
    if (const auto* help = std::get_if<ShowHelp>(&parsed)) {
        std::cout << help->text;
        return 0;
    }
    if (const auto* error = std::get_if<UsageError>(&parsed)) {
        std::cerr << "pochtactl: " << error->message << '\n'
                  << error->usage << "\n(pochtactl --help lists every command)\n";
        return 2;
    }
    Console console{std::cout, std::cerr, readNewPassword, ::isatty(STDOUT_FILENO) == 1};
    return runCommand(std::get<Invocation>(parsed), console);
}
