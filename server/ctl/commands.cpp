#include "server/ctl/commands.h"

#include <algorithm>
#include <ctime>

#include "protocol/cp1251.h"
#include "server/base/log.h"
#include "server/ctl/admin_store.h"
#include "server/ctl/control_client.h"
#include "server/ctl/listings.h"
#include "server/ctl/migrate.h"
#include "server/ctl/sqlite_admin_store.h"
#include "server/room/password_hasher.h"
#include "server/wire/nick.h"
#include "server/wire/utf8.h"

namespace pochta::server::ctl {
namespace {

std::u16string utf16(const std::string& text, const char* what) {
    auto converted = utf16FromUtf8(text);
    if (!converted)
        throw CtlError(std::string(what) + " is not valid UTF-8");
    return *converted;
}

bool isControl(char16_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0);
}

// Text the client can carry: every character has a byte in code page 1251.
bool fitsCp1251(std::u16string_view text) {
    return decodeCp1251(encodeCp1251(text)) == text;
}

// The rule a nick signed up through the client meets (nick.h), so that an
// account made here is one the client could have made.
std::u16string newNick(const std::string& given) {
    const std::u16string nick = utf16(given, "the nick");
    switch (newNickFault(nick)) {
        case NickFault::None:
            return nick;
        case NickFault::TooLong:
            throw CtlError("a nick has at most " + std::to_string(kMaxNickLength) + " characters");
        case NickFault::Empty:
        case NickFault::Characters:
            break;
    }
    throw CtlError("the nick " + given + " is refused. " + std::string(kNickRule));
}

// The password as the client sends it: code page 1251 bytes.
std::string newPasswordBytes(Console& console) {
    const std::u16string password = utf16(console.newPassword(), "the password");
    if (password.empty())
        throw CtlError("the password is empty");
    if (std::any_of(password.begin(), password.end(), isControl) ||
        password.find(u'~') != password.npos) {
        throw CtlError(
            "a password holds no control characters and no ~ (the client cannot send them)");
    }
    if (!fitsCp1251(password))
        throw CtlError("the password holds characters the client cannot send (code page 1251)");
    return encodeCp1251(password);
}

std::string hashOf(const std::string& password, const Invocation& invocation) {
    const PasswordHasher hasher(invocation.weakPasswordHash ? PasswordHasher::Cost::Minimal
                                                            : PasswordHasher::Cost::Interactive);
    std::string hash = hasher.hash(password);
    if (hash.empty())
        throw CtlError("cannot hash the password (out of memory)");
    return hash;
}

// Control characters (a reason's tab or line end) become blanks.
std::string oneLine(std::string text) {
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    }
    return text;
}

// A ban's reason as stored and shown: one line, and short enough for a
// request to the server and a notice to every server.
constexpr std::size_t kMaxReasonLength = 500;

std::string banReason(const std::string& given) {
    std::string reason = oneLine(given);
    if (utf16(reason, "the reason").size() > kMaxReasonLength)
        throw CtlError("a reason has at most " + std::to_string(kMaxReasonLength) + " characters");
    return reason;
}

// The database opened, as the control requests name it. One whose identity
// cannot be read gets an empty key, which no server takes, and `unknown`
// says why: that matters only when a server answers.
struct Named {
    DatabaseIdentity database;
    std::string unknown;
};

Named identityOf(AdminStore& store) {
    try {
        return {store.identity(), ""};
    } catch (const CtlError& e) {
        return {{}, e.what()};
    }
}

// Before a change: when a server answers at the control socket, it must
// serve the database opened here, else the change is not made (OtherDatabase
// says which database it serves). On SQLite a server that answers otherwise
// amiss stops the change too, since it could not be told of it; on
// PostgreSQL the database tells every server all the same.
void checkServed(const Invocation& invocation, AdminStore& store) {
    const auto [database, unknown] = identityOf(store);
    try {
        askServer(invocation.control, &database, {"serves"});
    } catch (const ServerNotRunning&) {
    } catch (const OtherDatabase&) {
        if (!unknown.empty())
            throw CtlError(unknown);
        throw;
    } catch (const CtlError&) {
        if (!store.tellsServers())
            throw;
    }
}

// Tells the server at the control socket of a change the store holds
// already; returns the number of chat sessions that ended.
//
// On SQLite this is how a running server learns of the change, and the
// count is its answer; a server that is not running is only noted. On
// PostgreSQL every server learned of it from the database (the store
// committed a notice with the change) and `byStore` is the count; a server
// at the socket still acts on it before pochtactl returns and logs who made
// it, and none being there is no news. The request names the database, so
// a server that serves another one neither acts on it nor logs it.
std::int64_t tell(const Invocation& invocation, Console& console, AdminStore& store,
                  const std::vector<std::string>& fields, std::int64_t byStore = 0) {
    const auto [database, unknown] = identityOf(store);
    if (store.tellsServers()) {
        try {
            askServer(invocation.control, &database, fields);
        } catch (const ServerNotRunning&) {
        } catch (const CtlError& e) {
            console.err << "pochtactl: note: every server was told through the database, but "
                        << e.what() << '\n';
        }
        return byStore;
    }
    try {
        const ControlReply reply = askServer(invocation.control, &database, fields);
        return reply.status.size() > 1 ? std::stoll(reply.status[1]) : 0;
    } catch (const ServerNotRunning& e) {
        console.err << "pochtactl: note: the database is changed, but " << e.what() << '\n';
        return 0;
    } catch (const OtherDatabase& e) {
        // A server that began to serve another database since checkServed().
        throw CtlError("the change is stored, but " + (unknown.empty() ? e.what() : unknown));
    } catch (const std::logic_error&) {
        throw CtlError("pochta-server's answer was not understood");
    }
}

std::string sessions(std::int64_t n) {
    return std::to_string(n) + (n == 1 ? " chat session" : " chat sessions") + " ended";
}

std::u16string keyOf(const std::string& nick) {
    return nickKey(utf16(nick, "the nick"));
}

AccountRow existing(AdminStore& store, const std::string& nick) {
    auto row = store.account(keyOf(nick));
    if (!row)
        throw CtlError("no account " + nick);
    return *row;
}

// The key of a nick that lines are asked by: one with an account, or one
// whose account is gone but whose lines are still stored. Any other is a
// mistake, refused as show refuses it.
std::u16string knownKey(AdminStore& store, const std::string& nick) {
    std::u16string key = keyOf(nick);
    if (!store.account(key) && store.linesBy(key) == 0)
        throw CtlError("no account " + nick);
    return key;
}

Form formOf(const Invocation& invocation, const Console& console) {
    if (invocation.command.json)
        return Form::Json;
    return console.terminal ? Form::LinesWithHeader : Form::Lines;
}

int run(const Invocation& invocation, Console& console) {
    const Command& c = invocation.command;
    std::ostream& out = console.out;
    switch (c.verb) {
        case Verb::Who: {
            std::vector<SessionRow> sessions;
            for (const auto& row : askServer(invocation.control, nullptr, {"who"}).rows) {
                if (row.size() == 3)
                    sessions.push_back({row[0], row[1], std::stoll(row[2])});
            }
            printSessions(out, sessions, formOf(invocation, console));
            return 0;
        }
        case Verb::Kick: {
            utf16(c.nick, "the nick");
            const ControlReply reply = askServer(invocation.control, nullptr, {"kick", c.nick});
            const std::int64_t ended = reply.status.size() > 1 ? std::stoll(reply.status[1]) : 0;
            // Among several servers the others end theirs, unseen from here.
            const bool announced = reply.status.size() > 2 && reply.status[2] == "announced";
            if (ended == 0 && !announced)
                throw CtlError(c.nick + " has no chat session");
            out << "kicked " << c.nick << " (" << sessions(ended)
                << (announced ? " on this server; the other servers were told" : "") << ")\n";
            return 0;
        }
        case Verb::Migrate:
            out << migrate(c.from, c.to, c.force, invocation.control) << '\n';
            return 0;
        case Verb::Stats: {
            const ControlReply reply = askServer(invocation.control, nullptr, {"stats"});
            const Totals totals = openAdminStore(invocation.db)->totals();
            out << "accounts: " << totals.accounts << "\nbanned: " << totals.banned
                << "\nlines: " << totals.lines << '\n';
            const std::pair<const char*, const char*> names[] = {
                {"sessions", "sessions now"},
                {"tls-sessions", "  over TLS"},
                {"plain-sessions", "  over plain links"},
                {"requests", "requests served"},
                {"sign-ups", "sign-ups"},
                {"refused-logins", "refused logins"},
                {"started", "server started"}};
            for (const auto& row : reply.rows) {
                for (const auto& [key, name] : names) {
                    if (row.size() == 2 && row[0] == key) {
                        out << name << ": "
                            << (row[0] == "started" ? timeText(std::stoll(row[1])) : row[1])
                            << '\n';
                    }
                }
            }
            return 0;
        }
        default:
            break;
    }

    if (c.verb == Verb::Backup) {
        openAdminFile(invocation.db,
                      "backup works on SQLite files only; back up a PostgreSQL database with "
                      "pg_dump")
            ->backup(c.file);
        out << "backup written to " << c.file << " (integrity check: ok)\n";
        return 0;
    }
    if (c.verb == Verb::Check) {
        const std::vector<std::string> found =
            openAdminFile(invocation.db,
                          "check works on SQLite files only; check a PostgreSQL database with "
                          "pg_amcheck")
                ->check();
        for (const std::string& line : found)
            out << line << '\n';
        if (found == std::vector<std::string>{"ok"})
            return 0;
        throw CtlError("the database failed its integrity check");
    }

    if (c.verb == Verb::AddUser)
        newNick(c.nick);  // a nick the rule refuses, before any database is opened
    const std::unique_ptr<AdminStore> opened = openAdminStore(invocation.db);
    AdminStore& store = *opened;
    switch (c.verb) {
        case Verb::Accounts:
            printAccounts(out, store.accounts(c.bannedOnly), formOf(invocation, console));
            return 0;
        case Verb::Show: {
            const AccountRow a = existing(store, c.nick);
            printAccount(out, a, store.linesBy(keyOf(c.nick)), shownDatabase(invocation.db),
                         formOf(invocation, console));
            return 0;
        }
        case Verb::AddUser: {
            const std::u16string nick = newNick(c.nick);
            if (store.account(nickKey(nick)))
                throw CtlError("the nick " + c.nick + " is taken");
            checkServed(invocation, store);
            const std::string hash = hashOf(newPasswordBytes(console), invocation);
            switch (store.addAccount(nick, hash)) {
                case Store::AddResult::Added:
                    break;
                case Store::AddResult::LooksTaken:
                    throw CtlError("the nick " + c.nick +
                                   " looks like a nick that is taken (letters that look alike)");
                default:
                    throw CtlError("the nick " + c.nick + " is taken");
            }
            tell(invocation, console, store, {"adduser", c.nick});
            out << "added " << c.nick << '\n';
            return 0;
        }
        case Verb::Passwd: {
            const AccountRow a = existing(store, c.nick);
            checkServed(invocation, store);
            const std::string hash = hashOf(newPasswordBytes(console), invocation);
            if (!store.setPassword(keyOf(c.nick), hash))
                throw CtlError("no account " + c.nick);
            tell(invocation, console, store, {"passwd", a.nick});
            out << "new password set for " << a.nick << '\n';
            return 0;
        }
        case Verb::Ban: {
            const std::string reason = banReason(c.reason);
            existing(store, c.nick);
            checkServed(invocation, store);
            const auto told = store.ban(keyOf(c.nick), reason);
            if (!told)
                throw CtlError("no account " + c.nick);
            const AccountRow a = existing(store, c.nick);
            const std::int64_t ended =
                tell(invocation, console, store, {"ban", a.nick, reason}, *told);
            out << "banned " << a.nick << " (" << sessions(ended) << ")\n";
            return 0;
        }
        case Verb::Unban: {
            const AccountRow before = existing(store, c.nick);
            if (!before.banned) {
                out << before.nick << " was not banned\n";
                return 0;
            }
            checkServed(invocation, store);
            if (!store.unban(keyOf(c.nick)))
                throw CtlError("no account " + c.nick);
            tell(invocation, console, store, {"unban", before.nick});
            out << "unbanned " << before.nick << '\n';
            return 0;
        }
        case Verb::DelUser: {
            const AccountRow a = existing(store, c.nick);
            checkServed(invocation, store);
            const auto deleted = store.deleteAccount(keyOf(c.nick), c.purgeLines);
            if (!deleted)
                throw CtlError("no account " + c.nick);
            std::vector<std::string> fields = {"deluser", a.nick};
            if (c.purgeLines)
                fields.push_back("lines");
            const std::int64_t ended = tell(invocation, console, store, fields, deleted->sessions);
            out << "deleted " << a.nick;
            if (c.purgeLines)
                out << " and its " << deleted->lines << (deleted->lines == 1 ? " line" : " lines");
            out << " (" << sessions(ended) << ")\n";
            return 0;
        }
        case Verb::Lines: {
            std::optional<std::u16string> by;
            if (c.by)
                by = knownKey(store, *c.by);
            printLines(out, store.lines(c.last, by), formOf(invocation, console));
            return 0;
        }
        case Verb::Purge: {
            std::int64_t purged = 0;
            std::string what;
            const std::optional<std::u16string> by =
                c.by ? std::optional(knownKey(store, *c.by)) : std::nullopt;
            checkServed(invocation, store);
            if (!c.ids.empty()) {
                purged = store.purgeIds(c.ids);
                what = "by id";
            } else if (c.by) {
                purged = store.purgeBy(*by);
                what = "by " + *c.by;
            } else {
                purged = store.purgeBefore(*c.before);
                what = "before " + timeText(*c.before);
            }
            tell(invocation, console, store, {"purge", std::to_string(purged), oneLine(what)});
            out << "purged " << purged << (purged == 1 ? " line" : " lines") << '\n';
            return 0;
        }
        default:
            return 1;
    }
}

}  // namespace

std::string timeText(std::int64_t unixSeconds) {
    const time_t t = static_cast<time_t>(unixSeconds);
    tm parts{};
    char text[32];
    if (gmtime_r(&t, &parts) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0)
        return "@" + std::to_string(unixSeconds);
    return text;
}

int runCommand(const Invocation& invocation, Console& console) {
    try {
        return run(invocation, console);
    } catch (const std::exception& e) {
        console.err << "pochtactl: " << e.what() << '\n';
        return 1;
    }
}

}  // namespace pochta::server::ctl
