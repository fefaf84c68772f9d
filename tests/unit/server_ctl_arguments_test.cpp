// pochtactl's command line as a table: each row a command line and what it
// parses to (rendered as one short string), or its usage error, or help.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/version.h"
#include "server/ctl/arguments.h"

namespace pochta::server::ctl {
namespace {

// Gives each Verb the word typed on the command line, so that render's output starts with the
// command as a user would write it.
const char* verbName(Verb v) {
    switch (v) {
        case Verb::Accounts:
            return "accounts";
        case Verb::Show:
            return "show";
        case Verb::AddUser:
            return "adduser";
        case Verb::Passwd:
            return "passwd";
        case Verb::Ban:
            return "ban";
        case Verb::Unban:
            return "unban";
        case Verb::DelUser:
            return "deluser";
        case Verb::Lines:
            return "lines";
        case Verb::Purge:
            return "purge";
        case Verb::Who:
            return "who";
        case Verb::Kick:
            return "kick";
        case Verb::Backup:
            return "backup";
        case Verb::Check:
            return "check";
        case Verb::Stats:
            return "stats";
        case Verb::Migrate:
            return "migrate";
    }
    // Reached only for a Verb value the switch does not name; the "?" then shows up in the failing
    // row's rendered string.
    return "?";
}

// "verb nick=.. reason=.. banned json purge-lines last=.. by=.. ids=1,2 before=.. file=..
// [db=..] [control=..] [weak]", defaults left out; "usage: MESSAGE"; "help: FIRST LINE".
std::string render(const ParsedArguments& parsed) {
    // Only the text up to the first newline is kept. find gives npos when there is none, and
    // substr(0, npos) takes the whole text, so a one-line help such as the version string is kept
    // entire.
    if (const auto* help = std::get_if<ShowHelp>(&parsed))
        return "help: " + help->text.substr(0, help->text.find('\n'));
    if (const auto* error = std::get_if<UsageError>(&parsed))
        return "usage: " + error->message;
    // Both alternatives above have returned, so parsed is expected to hold an Invocation here;
    // std::get throws std::bad_variant_access otherwise, and gtest reports that as a failure of
    // the test.
    const Invocation& i = std::get<Invocation>(parsed);
    const Command& c = i.command;
    // Fields are appended in one fixed order, whatever order the options were typed in. So
    // {"accounts", "--json", "--banned"} renders as "accounts banned json", and a row's expected
    // string does not depend on where its options were placed.
    std::string out = verbName(c.verb);
    // An empty nick or reason is left out just as an unset one is, so render cannot tell the two
    // apart; the parser's own usage errors cover empty values.
    if (!c.nick.empty())
        out += " nick=" + c.nick;
    if (!c.reason.empty())
        out += " reason=" + c.reason;
    if (c.bannedOnly)
        out += " banned";
    if (c.json)
        out += " json";
    if (c.purgeLines)
        out += " purge-lines";
    if (c.last)
        out += " last=" + std::to_string(*c.last);
    if (c.by)
        out += " by=" + *c.by;
    // The first id brings " ids=" and each later one a comma. Ids {4, 7, 9} give " ids=4,7,9",
    // whether they came from one --id or from several.
    for (std::size_t k = 0; k < c.ids.size(); ++k)
        out += (k ? "," : " ids=") + std::to_string(c.ids[k]);
    if (c.before)
        out += " before=" + std::to_string(*c.before);
    if (!c.file.empty())
        out += " file=" + c.file;
    if (!c.from.empty())
        out += " from=" + c.from;
    if (!c.to.empty())
        out += " to=" + c.to;
    if (c.force)
        out += " force";
    // Compared with kDefaultDb and kDefaultControl, the same constants the help test looks for, so
    // a row shows db= or control= only when it named something else.
    if (i.db != kDefaultDb)
        out += " db=" + i.db;
    if (i.control != kDefaultControl)
        out += " control=" + i.control;
    // Set only by --weak-password-hash, which the help text must not mention.
    if (i.weakPasswordHash)
        out += " weak";
    return out;
}

// Every row runs through parseArguments and render and is compared as one string, so success,
// usage errors and help are all checked by the same loop.
TEST(CtlArguments, EveryCommandAndItsMistakes) {
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    // Worked times: "2024-05-01" is midnight UTC, 1714521600. "T12:30:15Z" adds 12×3600 + 30×60 +
    // 15 = 45015, giving 1714566615. "@1000" is taken as seconds as written. A date that does not
    // exist, such as 2024-02-30, is a usage error like any other unreadable time.
    const Case cases[] = {
        // Every command with its arguments and options.
        {{"accounts"}, "accounts"},
        {{"accounts", "--banned"}, "accounts banned"},
        {{"accounts", "--json", "--banned"}, "accounts banned json"},
        {{"show", "anna", "--json"}, "show nick=anna json"},
        {{"lines", "--json", "--by", "anna"}, "lines json by=anna"},
        {{"who", "--json"}, "who json"},
        {{"show", "Анна"}, "show nick=Анна"},
        {{"adduser", "anna"}, "adduser nick=anna"},
        {{"passwd", "anna"}, "passwd nick=anna"},
        {{"ban", "anna"}, "ban nick=anna"},
        {{"ban", "anna", "--reason", "spam, twice"}, "ban nick=anna reason=spam, twice"},
        {{"ban", "--reason", "spam", "anna"}, "ban nick=anna reason=spam"},
        {{"unban", "anna"}, "unban nick=anna"},
        {{"deluser", "anna"}, "deluser nick=anna"},
        {{"deluser", "anna", "--purge-lines"}, "deluser nick=anna purge-lines"},
        {{"lines"}, "lines"},
        {{"lines", "--last", "5", "--by", "anna"}, "lines last=5 by=anna"},
        {{"purge", "--id", "4", "7", "9"}, "purge ids=4,7,9"},
        {{"purge", "--id", "4", "--id", "7"}, "purge ids=4,7"},
        {{"purge", "--by", "anna"}, "purge by=anna"},
        {{"purge", "--before", "2024-05-01"}, "purge before=1714521600"},
        {{"purge", "--before", "2024-05-01T12:30:15Z"}, "purge before=1714566615"},
        {{"purge", "--before", "@1000"}, "purge before=1000"},
        {{"who"}, "who"},
        {{"kick", "anna"}, "kick nick=anna"},
        {{"backup", "/var/backups/p.db"}, "backup file=/var/backups/p.db"},
        {{"check"}, "check"},
        {{"stats"}, "stats"},
        {{"migrate", "--from", "p.db", "--to", "postgresql://h/p"},
         "migrate from=p.db to=postgresql://h/p"},
        {{"migrate", "--to", "b.db", "--from", "postgres://h/p", "--force"},
         "migrate from=postgres://h/p to=b.db force"},
        // Global options before or after the command; "--" ends options.
        {{"--db", "x.db", "--control", "/run/c", "accounts"}, "accounts db=x.db control=/run/c"},
        {{"show", "anna", "--db", "x.db"}, "show nick=anna db=x.db"},
        {{"--weak-password-hash", "adduser", "a"}, "adduser nick=a weak"},
        {{"show", "--", "-dash-"}, "show nick=-dash-"},
        // Help, on the whole and per command.
        {{"--help"}, "help: Usage: pochtactl [--db DB] [--control PATH] COMMAND [ARGS]"},
        {{"help"}, "help: Usage: pochtactl [--db DB] [--control PATH] COMMAND [ARGS]"},
        {{"ban", "--help"},
         "help: Usage: pochtactl [--db DB] [--control PATH] ban NICK "
         "[--reason TEXT]"},
        {{"who", "--version"}, "help: pochtactl " + std::string(pochta::version())},
        {{"help", "purge"},
         "help: Usage: pochtactl [--db DB] [--control PATH] purge --id "
         "ID... | --by NICK | --before TIME"},
        // Usage errors.
        {{}, "usage: no command given"},
        {{"migrate", "--from", "p.db"}, "usage: migrate needs --from and --to"},
        {{"migrate", "--from", "", "--to", "x"}, "usage: --from needs a database"},
        {{"show", "anna", "--force"}, "usage: unknown option --force for show"},
        {{"frobnicate"}, "usage: unknown command frobnicate"},
        {{"help", "frobnicate"}, "usage: no command frobnicate"},
        {{"--verbose", "who"}, "usage: unknown option --verbose"},
        {{"who", "--banned"}, "usage: unknown option --banned for who"},
        {{"kick", "anna", "--json"}, "usage: unknown option --json for kick"},
        {{"purge", "--by", "anna", "--json"}, "usage: unknown option --json for purge"},
        {{"show"}, "usage: show needs NICK"},
        {{"show", ""}, "usage: show needs a non-empty NICK"},
        {{"show", "a", "b"}, "usage: show takes one NICK, not also b"},
        {{"backup"}, "usage: backup needs FILE"},
        {{"who", "anna"}, "usage: who takes no argument anna"},
        {{"--db"}, "usage: --db needs a value"},
        {{"--db", "", "who"}, "usage: --db needs a value"},
        {{"ban", "anna", "--reason"}, "usage: --reason needs a value"},
        {{"lines", "--last"}, "usage: --last needs a value"},
        {{"lines", "--last", "0"}, "usage: --last needs a whole number above 0, not 0"},
        {{"lines", "--last", "5x"}, "usage: --last needs a whole number above 0, not 5x"},
        {{"lines", "--by", ""}, "usage: --by needs a nick"},
        {{"purge"}, "usage: purge needs --id, --by or --before"},
        {{"purge", "--id"}, "usage: --id needs at least one line id"},
        {{"purge", "--id", "3", "x"}, "usage: --id needs line ids (whole numbers above 0), not x"},
        {{"purge", "--id", "-3"}, "usage: --id needs at least one line id"},
        {{"purge", "--by", "anna", "--before", "@5"},
         "usage: purge takes one of --id, --by and --before"},
        {{"purge", "--before", "yesterday"},
         "usage: --before needs a time such as 2024-05-01 or 2024-05-01T12:30, not yesterday"},
        {{"purge", "--before", "2024-02-30"},
         "usage: --before needs a time such as 2024-05-01 or 2024-05-01T12:30, not 2024-02-30"},
    };
    for (const Case& c : cases) {
        std::string line;
        // Each argument is bracketed in the failure message, so spaces inside one argument, as in
        // "spam, twice", stay visible.
        for (const std::string& a : c.args)
            line += "[" + a + "] ";
        // EXPECT_EQ rather than ASSERT lets every failing row be reported in one run.
        EXPECT_EQ(render(parseArguments(c.args)), c.expected) << line;
    }
}

// parseTime gives seconds since 1970-01-01 UTC, or nullopt for text it does not take.
TEST(CtlArguments, TimesAreReadInUtc) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> expected;
    };
    // "2024-05-01T12:30" without seconds counts them as zero: 1714521600 + 45000 = 1714566600.
    // "2000-02-29 23:59:59Z" is one second before 2000-03-01, which is 11017 days × 86400 =
    // 951868800; so a space in place of T and a trailing Z are taken, and 2000 counts as a leap
    // year. Rejected are 2023-02-29, hour 24, a missing minute, a one-digit second, month or day,
    // and "@" with no digits or with letters after them; "@-5" shows a negative count is taken.
    const Case cases[] = {
        {"1970-01-01", 0},
        {"1970-01-01T00:00:01", 1},
        {"2000-02-29 23:59:59Z", 951868799},
        {"2024-05-01T12:30", 1714566600},
        {"@-5", -5},
        {"2023-02-29", std::nullopt},
        {"2024-05-01T24:00", std::nullopt},
        {"2024-05-01T12", std::nullopt},
        {"2024-05-01T12:30:1", std::nullopt},
        {"2024-5-1", std::nullopt},
        {"@", std::nullopt},
        {"@12a", std::nullopt},
        {"", std::nullopt},
    };
    // EXPECT_EQ on two optionals checks both whether each holds a value and the value itself.
    for (const Case& c : cases)
        EXPECT_EQ(parseTime(c.text), c.expected) << c.text;
}

TEST(CtlArguments, HelpNamesEveryCommandAndTheDefaults) {
    // This is the same text whose first line the ShowHelp rows above check.
    const std::string help = helpText();
    for (const char* name : {"accounts", "show", "adduser", "passwd", "ban", "unban", "deluser",
                             "lines", "purge", "who", "kick", "backup", "check", "stats"}) {
        // Requiring two spaces before the name matches the command's indented entry in the list,
        // not the same letters elsewhere in the text.
        EXPECT_NE(help.find(std::string("  ") + name), std::string::npos) << name;
    }
    EXPECT_NE(help.find(kDefaultDb), std::string::npos);
    EXPECT_NE(help.find(kDefaultControl), std::string::npos);
    // The --weak-password-hash row above shows the option is parsed; here it must leave no trace
    // in the help, not even the word.
    EXPECT_EQ(help.find("weak"), std::string::npos) << "the test option stays hidden";
}

}  // namespace
}  // namespace pochta::server::ctl
