/*
 * Parses pochtactl's command line against one table of commands. Each row gives a verb, the name
 * of its one positional argument, the options it accepts and its help. parseArguments walks the
 * arguments once: the first non-option picks a row, and later non-options become operands. Global
 * options set fields anywhere; any other option must be listed in the chosen row. After the walk
 * it checks the operand count and the rules of migrate and purge. The help texts and parseTime for
 * --before are built here too.
 */
#include "server/ctl/arguments.h"

#include <algorithm>
#include <charconv>
#include <chrono>

#include "protocol/version.h"

namespace pochta::server::ctl {
namespace {

// One row per command: its name, what its one positional argument is called
// (empty: none), its options, and its help.
struct CommandRow {
    const char* name;
    Verb verb;
    const char* operand;
    // Only command-specific options; --db, --control, --help, --version and --weak-password-hash
    // are matched before this list is consulted, so no row lists them.
    std::vector<const char*> options;
    // Used both in the help's command listing and in the usage line of a UsageError.
    const char* synopsis;
    const char* about;
};

const std::vector<CommandRow>& commandTable() {
    // A function-local static, built once on first use; parseArguments keeps a pointer into it,
    // which stays valid for the rest of the program.
    static const std::vector<CommandRow> table = {
        {"accounts",
         Verb::Accounts,
         "",
         {"--banned", "--json"},
         "accounts [--banned] [--json]",
         "One line per account (only the banned ones with --banned), fields separated\n"
         "by tabs: nick, name, created, last login, \"banned\" or \"-\". --json: one JSON\n"
         "document for scripts."},
        {"show",
         Verb::Show,
         "NICK",
         {"--json"},
         "show NICK [--json]",
         "The account's profile, colour, creation, last login, ban and its reason, and\n"
         "the number of its lines stored. --json: one JSON document for scripts."},
        {"adduser",
         Verb::AddUser,
         "NICK",
         {},
         "adduser NICK",
         "Makes an account with an empty profile. The password is read from standard\n"
         "input (one line) or, on a terminal, asked twice without echo."},
        {"passwd",
         Verb::Passwd,
         "NICK",
         {},
         "passwd NICK",
         "Sets a new password, read like adduser's. The old one stops working at once."},
        {"ban",
         Verb::Ban,
         "NICK",
         {"--reason"},
         "ban NICK [--reason TEXT]",
         "Bans the account: a login with the right password is answered that the nick\n"
         "is blocked (a wrong one gets the usual refusal), and its chat sessions end.\n"
         "The reason is for the operators; show prints it."},
        {"unban", Verb::Unban, "NICK", {}, "unban NICK", "Lifts the ban."},
        {"deluser",
         Verb::DelUser,
         "NICK",
         {"--purge-lines"},
         "deluser NICK [--purge-lines]",
         "Deletes the account (with --purge-lines its chat lines too); its chat\n"
         "sessions end and the nick is free again."},
        {"lines",
         Verb::Lines,
         "",
         {"--last", "--by", "--json"},
         "lines [--last N] [--by NICK] [--json]",
         "Stored chat lines, oldest first, fields separated by tabs: id, time, nick,\n"
         "colour, text. --last N: only the newest N; --by NICK: only the nick's.\n"
         "--json: one JSON document for scripts."},
        {"purge",
         Verb::Purge,
         "",
         {"--id", "--by", "--before"},
         "purge --id ID... | --by NICK | --before TIME",
         "Deletes chat lines: by id (as lines shows them), all of a nick's, or all\n"
         "written before TIME (2024-05-01, 2024-05-01T12:30[:15], UTC; or @SECONDS).\n"
         "They are gone from the room at once."},
        {"who",
         Verb::Who,
         "",
         {"--json"},
         "who [--json]",
         "The chat sessions now, one line each: nick, address, since (tabs between).\n"
         "--json: one JSON document for scripts. Needs the running server."},
        {"kick",
         Verb::Kick,
         "NICK",
         {},
         "kick NICK",
         "Ends the nick's chat sessions (its client reports the lost connection); fails\n"
         "when it has none. Needs the running server."},
        {"backup",
         Verb::Backup,
         "FILE",
         {},
         "backup FILE",
         "Writes a consistent copy of the database to FILE (mode 0600), also while the\n"
         "server runs, as one self-contained SQLite file, and checks the copy's\n"
         "integrity before reporting success. An existing FILE is replaced only then.\n"
         "SQLite only: back up a PostgreSQL database with pg_dump."},
        {"check",
         Verb::Check,
         "",
         {},
         "check",
         "Checks the database's integrity. SQLite only: check a PostgreSQL database\n"
         "with pg_amcheck."},
        {"stats",
         Verb::Stats,
         "",
         {},
         "stats",
         "Accounts, lines, sessions now, and the requests served, sign-ups and refused\n"
         "logins since the server started. Needs the running server."},
        {"migrate",
         Verb::Migrate,
         "",
         {"--from", "--to", "--force"},
         "migrate --from DB --to DB [--force]",
         "Copies the accounts (password hashes, profiles, bans as they are) and the chat\n"
         "lines from one database to another: a SQLite file or a PostgreSQL URI\n"
         "(postgresql://USER@HOST/DATABASE) each way. Makes the tables in an empty\n"
         "target; refuses a target that holds accounts or lines unless --force, which\n"
         "replaces them. One transaction: the copy is whole or not made. Refuses a\n"
         "target that a server serves: a PostgreSQL database where one holds a live\n"
         "lease, a file that the server at --control serves. --db is not used."},
    };
    return table;
}

const char* kGlobalUsage = "Usage: pochtactl [--db DB] [--control PATH] COMMAND [ARGS]";

std::string commandHelp(const CommandRow& row) {
    // One command's help: the global usage prefix with the row's synopsis, a blank line, then its
    // description.
    return "Usage: pochtactl [--db DB] [--control PATH] " + std::string(row.synopsis) + "\n\n" +
           row.about + "\n";
}

bool readPositive(const std::string& text, std::int64_t& out) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    // ptr == end refuses trailing text such as "5x", and out > 0 refuses 0 and negatives. An
    // overflowing number gives a non-zero ec, and an empty text gives false.
    return !text.empty() && ec == std::errc() && ptr == end && out > 0;
}

bool isOption(const std::string& arg) {
    // A lone "-" is not an option, so it is taken as a command word or operand; "-h" and "--" are
    // options.
    return arg.size() > 1 && arg[0] == '-';
}

// Digits of a fixed width at `at`; false when there are not that many.
bool digits(const std::string& text, std::size_t at, std::size_t width, int& out) {
    if (at + width > text.size())
        return false;
    out = 0;
    for (std::size_t i = at; i < at + width; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        // Accumulates left to right: "2024" gives 2, 20, 202, 2024.
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

std::string helpText() {
    std::string text =
        std::string(kGlobalUsage) +
        "\n\n"
        "The operator's tool of pochta-server: accounts, passwords, bans, chat lines,\n"
        "backups and sessions. Account and line commands work on the database, a\n"
        "SQLite file or a PostgreSQL database, whether or not the server runs. A\n"
        "running server is told at once, so bans, deletions and kicks end the\n"
        "sessions concerned and purged lines leave the room: through its control\n"
        "socket, and on PostgreSQL every server through the database. A change is\n"
        "made only when the server at the control socket, if one answers, serves the\n"
        "database given with --db. On a terminal the listings begin with a header;\n"
        "with --json they print one JSON document for scripts.\n\n"
        "Commands:\n";
    // The listing comes from the same table parseArguments matches against.
    for (const CommandRow& row : commandTable())
        text += "  " + std::string(row.synopsis) + "\n";
    text +=
        "\nOptions:\n"
        "  --db DB           the server's database: a SQLite file (default " +
        std::string(kDefaultDb) +
        ")\n"
        "                    or a PostgreSQL URI, postgresql://USER@HOST/DATABASE\n"
        "                    (backup and check: SQLite files only)\n"
        "  --control PATH    the server's control socket, as given to pochta-server\n"
        "                    --control (default " +
        std::string(kDefaultControl) +
        ")\n"
        "  --help            this text; COMMAND --help: the command's\n"
        "  --version         the version\n\n"
        "Exit status: 0 done, 1 failed (the reason on standard error), 2 usage error.\n";
    return text;
}

// Accepts two forms, each checked character by character: "@" with an integer of seconds, or a
// calendar date with an optional time, read as UTC.
std::optional<std::int64_t> parseTime(const std::string& text) {
    std::int64_t seconds = 0;
    if (text.starts_with("@")) {
        const char* end = text.data() + text.size();
        auto [ptr, ec] = std::from_chars(text.data() + 1, end, seconds);
        // "@" alone, "@12x" or an out-of-range number give nullopt; a sign is read, so "@-60" is
        // one minute before the epoch.
        if (text.size() == 1 || ec != std::errc() || ptr != end)
            return std::nullopt;
        return seconds;
    }
    std::string t = text;
    // Only one trailing Z is dropped, so "2024-05-01Z" equals "2024-05-01", and "ZZ" still fails
    // the layout.
    if (t.ends_with("Z"))
        t.pop_back();
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Date layout: digits at 0-3, '-' at 4, digits at 5-6, '-' at 7, digits at 8-9. Each index is
    // read only after a length test or a digits call has shown it exists.
    if (!digits(t, 0, 4, year) || t.size() < 10 || t[4] != '-' || !digits(t, 5, 2, month) ||
        t[7] != '-' || !digits(t, 8, 2, day)) {
        return std::nullopt;
    }
    if (t.size() > 10) {
        // The time needs 'T' or a blank after the date, hour and minute digits around ':', and at
        // least 16 characters; "2024-05-01T" fails on the hour.
        if ((t[10] != 'T' && t[10] != ' ') || !digits(t, 11, 2, hour) || t.size() < 16 ||
            t[13] != ':' || !digits(t, 14, 2, minute)) {
            return std::nullopt;
        }
        // Seconds are optional, but any text past the minutes must be exactly ":SS", so "12:30x"
        // or "12:30:15x" is refused.
        if (t.size() > 16 && (t.size() != 19 || t[16] != ':' || !digits(t, 17, 2, second)))
            return std::nullopt;
    }
    using namespace std::chrono;
    const year_month_day date{std::chrono::year(year), std::chrono::month(month),
                              std::chrono::day(day)};
    // ok() rejects dates such as 2023-02-29 or month 13. Hour, minute and second get checked by
    // hand, since digits bounds only their width.
    if (!date.ok() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    // sys_days counts whole days since 1970-01-01, so 2024-05-01T12:30 gives 1714521600 + 45000 =
    // 1714566600.
    return duration_cast<std::chrono::seconds>(sys_days(date).time_since_epoch()).count() +
           hour * 3600 + minute * 60 + second;
}

ParsedArguments parseArguments(const std::vector<std::string>& args) {
    Invocation invocation;
    const CommandRow* row = nullptr;
    std::vector<std::string> operands;
    bool optionsEnded = false;
    bool idsGiven = false;
    // A usage error shows the chosen command's synopsis once a command has been seen, else the
    // global usage line.
    const auto usage = [&](std::string message) {
        return UsageError{std::move(message),
                          row ? "Usage: pochtactl " + std::string(row->synopsis) : kGlobalUsage};
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        // After "--" every argument is positional, so a nick starting with '-' can be given as "--
        // -x".
        if (optionsEnded || !isOption(arg)) {
            if (row) {
                operands.push_back(arg);
                continue;
            }
            // "help" is a command word only before any command: "help ban" prints ban's help,
            // while "ban help" makes help the nick.
            if (arg == "help") {
                if (!hasValue)
                    return ShowHelp{helpText()};
                for (const CommandRow& s : commandTable()) {
                    if (args[i + 1] == s.name)
                        return ShowHelp{commandHelp(s)};
                }
                return usage("no command " + args[i + 1]);
            }
            // The table's names are distinct, so at most one row matches.
            for (const CommandRow& s : commandTable()) {
                if (arg == s.name)
                    row = &s;
            }
            if (!row)
                return usage("unknown command " + arg);
            invocation.command.verb = row->verb;
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            // Returns at once, so arguments after --help or --version are not checked at all.
            return ShowHelp{row ? commandHelp(*row) : helpText()};
        } else if (arg == "--version") {
            return ShowHelp{versionLine("pochtactl")};
        } else if (arg == "--weak-password-hash") {
            invocation.weakPasswordHash = true;
        } else if (arg == "--db" || arg == "--control") {
            // An empty value is refused; the value is consumed by ++i so it is never read as a
            // command or operand.
            if (!hasValue || args[i + 1].empty())
                return usage(arg + " needs a value");
            (arg == "--db" ? invocation.db : invocation.control) = args[++i];
        } else if (!row ||
                   std::find_if(row->options.begin(), row->options.end(),
                                [&](const char* o) { return arg == o; }) == row->options.end()) {
            return usage(row ? "unknown option " + arg + " for " + row->name
                             : "unknown option " + arg);
        } else if (arg == "--banned") {
            invocation.command.bannedOnly = true;
        } else if (arg == "--json") {
            invocation.command.json = true;
        } else if (arg == "--force") {
            invocation.command.force = true;
        } else if (arg == "--purge-lines") {
            invocation.command.purgeLines = true;
        } else if (arg == "--id") {
            // One or more ids follow: "--id 4 7 9" or "--id 4 --id 7".
            const std::size_t first = i + 1;
            // Takes ids until an argument that looks like an option. Repeated --id appends, and
            // duplicates are kept as given; a lone "-" is read, and refused, as an id.
            while (i + 1 < args.size() && !isOption(args[i + 1])) {
                std::int64_t id = 0;
                if (!readPositive(args[i + 1], id))
                    return usage("--id needs line ids (whole numbers above 0), not " + args[i + 1]);
                invocation.command.ids.push_back(id);
                ++i;
            }
            // i never moved, so no id followed.
            if (i + 1 == first)
                return usage("--id needs at least one line id");
            idsGiven = true;
        } else if (!hasValue) {
            // Every option left takes a value, so a missing one is caught here for all of them.
            // The value may itself look like an option: "--reason --json" makes "--json" the
            // reason.
            return usage(arg + " needs a value");
        } else if (arg == "--from" || arg == "--to") {
            // Presence of both --from and --to is checked after the loop; here only an empty value
            // is refused.
            if (args[i + 1].empty())
                return usage(arg + " needs a database");
            (arg == "--from" ? invocation.command.from : invocation.command.to) = args[++i];
        } else if (arg == "--reason") {
            invocation.command.reason = args[++i];
        } else if (arg == "--by") {
            if (args[i + 1].empty())
                return usage("--by needs a nick");
            invocation.command.by = args[++i];
        } else if (arg == "--last") {
            std::int64_t last = 0;
            // The value is consumed before it is checked, so the message quotes args[i].
            if (!readPositive(args[++i], last))
                return usage("--last needs a whole number above 0, not " + args[i]);
            invocation.command.last = last;
        } else if (arg == "--before") {
            invocation.command.before = parseTime(args[++i]);
            if (!invocation.command.before)
                return usage("--before needs a time such as 2024-05-01 or 2024-05-01T12:30, not " +
                             args[i]);
        }
    }

    // Global options alone, such as "pochtactl --db x", end here.
    if (!row)
        return usage("no command given");
    const std::string operand = row->operand;
    // Checks run in a fixed order: operand not wanted, missing, more than one, empty. So "show a
    // b" is reported by its second operand.
    if (operand.empty() && !operands.empty())
        return usage(std::string(row->name) + " takes no argument " + operands[0]);
    if (!operand.empty() && operands.empty())
        return usage(std::string(row->name) + " needs " + operand);
    if (operands.size() > 1)
        return usage(std::string(row->name) + " takes one " + operand + ", not also " +
                     operands[1]);
    // An explicit empty argument, as in show "", is refused rather than looked up.
    if (!operand.empty() && operands[0].empty())
        return usage(std::string(row->name) + " needs a non-empty " + operand);
    // The operand's name picks the field; the table uses only NICK, FILE and none.
    if (operand == "NICK")
        invocation.command.nick = operands[0];
    if (operand == "FILE")
        invocation.command.file = operands[0];
    if (row->verb == Verb::Migrate &&
        (invocation.command.from.empty() || invocation.command.to.empty()))
        return usage("migrate needs --from and --to");
    if (row->verb == Verb::Purge) {
        // purge takes exactly one selector: "--id 3 --by x" is refused, as is purge with none; ids
        // count through idsGiven, since a failed --id returned earlier.
        const int selectors = (idsGiven ? 1 : 0) + (invocation.command.by ? 1 : 0) +
                              (invocation.command.before ? 1 : 0);
        if (selectors == 0)
            return usage("purge needs --id, --by or --before");
        if (selectors > 1)
            return usage("purge takes one of --id, --by and --before");
    }
    return invocation;
}

}  // namespace pochta::server::ctl
