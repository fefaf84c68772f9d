// pochtactl's command line: `pochtactl [--db DB] [--control PATH] COMMAND
// [ARGS]`. parseArguments() is pure so that a table test can check it; main()
// prints the help, the version or the usage error (exit status 2) and runs
// the command.
// The help texts live here too, beside the table of commands they describe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace pochta::server::ctl {

// Where the packaged service keeps its database and its control socket.
inline constexpr const char* kDefaultDb = "/var/lib/pochta-server/pochta.db";
inline constexpr const char* kDefaultControl = "/run/pochta-server/control";

enum class Verb {
    Accounts,
    Show,
    AddUser,
    Passwd,
    Ban,
    Unban,
    DelUser,
    Lines,
    Purge,
    Who,
    Kick,
    Backup,
    Check,
    Stats,
    Migrate
};

struct Command {
    Verb verb = Verb::Accounts;
    std::string nick;                    // show, adduser, passwd, ban, unban, deluser, kick
    std::string reason;                  // ban --reason
    bool bannedOnly = false;             // accounts --banned
    bool json = false;                   // accounts, show, lines, who --json
    bool purgeLines = false;             // deluser --purge-lines
    std::optional<std::int64_t> last;    // lines --last N
    std::optional<std::string> by;       // lines --by, purge --by
    std::vector<std::int64_t> ids;       // purge --id
    std::optional<std::int64_t> before;  // purge --before, in Unix seconds
    std::string file;                    // backup
    std::string from, to;                // migrate --from, --to
    bool force = false;                  // migrate --force
    friend bool operator==(const Command&, const Command&) = default;
};

struct Invocation {
    std::string db = kDefaultDb;
    std::string control = kDefaultControl;
    bool weakPasswordHash = false;  // hidden, for tests: libsodium's minimum cost
    Command command;
    friend bool operator==(const Invocation&, const Invocation&) = default;
};

// The help, a command's help or the version: printed, exit status 0.
struct ShowHelp {
    std::string text;
};
struct UsageError {
    std::string message;
    std::string usage;  // the synopsis of the command, or of pochtactl
};

using ParsedArguments = std::variant<Invocation, ShowHelp, UsageError>;

ParsedArguments parseArguments(const std::vector<std::string>& args);

// "2024-05-01", "2024-05-01T12:30", "2024-05-01 12:30:15", each with an
// optional "Z", all in UTC; or "@SECONDS" (Unix time). nullopt when malformed.
std::optional<std::int64_t> parseTime(const std::string& text);

std::string helpText();

}  // namespace pochta::server::ctl
