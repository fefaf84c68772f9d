#include "server/control/control_commands.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "server/control/control_line.h"
#include "server/control/operator_change.h"
#include "server/wire/nick.h"
#include "server/wire/utf8.h"

namespace pochta::server {
namespace {

std::string error(std::string_view why) {
    return controlLine({kControlError, why});
}

std::string ok() {
    return controlLine({kControlOk});
}

// A field shown in the log: UTF-8 without control characters.
std::optional<std::string> shown(std::string_view field) {
    const auto text = utf16FromUtf8(field);
    if (!text)
        return std::nullopt;
    return logText(*text);
}

}  // namespace

ControlCommands::ControlCommands(RequestHandler& handler, Log& log, const Clock& clock,
                                 std::function<std::int64_t()> unixNow, DatabaseIdentity served)
    : handler_(handler),
      log_(log),
      clock_(clock),
      unixNow_(std::move(unixNow)),
      started_(unixNow_()),
      served_(std::move(served)) {}

std::string ControlCommands::run(std::string_view request, std::string_view who) {
    std::vector<std::string_view> f = splitControlFields(request);
    if (f[0] != kControlVersion) {
        return error(f[0].starts_with("pochtactl/")
                         ? "pochtactl and pochta-server are of different versions (use the "
                           "pochtactl installed with this server)"
                         : "this pochtactl is older than pochta-server: its requests name no "
                           "database (use the pochtactl installed with this server)");
    }
    if (f.size() < 3)
        return error("no request");
    const std::string_view database = f[1];
    f.erase(f.begin(), f.begin() + 2);
    const std::string_view verb = f[0];
    if (database != kNoDatabase && (served_.key.empty() || database != served_.key)) {
        // What the server serves, as one field.
        std::string served = served_.shown();
        for (char& c : served) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                c = '?';
        }
        return controlLine({kControlOtherDatabase, served});
    }
    const bool aboutStored = verb == "ban" || verb == "deluser" || verb == "purge" ||
                             verb == "adduser" || verb == "passwd" || verb == "unban" ||
                             verb == "serves";
    if (database == kNoDatabase && aboutStored)
        return error(std::string(verb) + " needs the database it is about");
    if (verb == "serves" && f.size() == 1)
        return ok();
    if (verb == "who" && f.size() == 1) {
        std::string reply;
        const std::int64_t now = unixNow_();
        for (const ChatSession& s : handler_.chatSessions()) {
            const auto age =
                std::chrono::duration_cast<std::chrono::seconds>(clock_.now() - s.joined);
            reply += controlLine({logText(s.nick), s.address, std::to_string(now - age.count())});
        }
        return reply + ok();
    }
    if (verb == "stats" && f.size() == 1) {
        const Counters& c = handler_.counters();
        const std::vector<ChatSession> sessions = handler_.chatSessions();
        const auto tls = static_cast<std::size_t>(std::count_if(
            sessions.begin(), sessions.end(), [](const ChatSession& s) { return s.tls; }));
        return controlLine({"sessions", std::to_string(sessions.size())}) +
               controlLine({"tls-sessions", std::to_string(tls)}) +
               controlLine({"plain-sessions", std::to_string(sessions.size() - tls)}) +
               controlLine({"requests", std::to_string(c.requests)}) +
               controlLine({"sign-ups", std::to_string(c.signUps)}) +
               controlLine({"refused-logins", std::to_string(c.refusedLogins)}) +
               controlLine({"started", std::to_string(started_)}) + ok();
    }

    const bool ends = verb == "kick" || verb == "ban" || verb == "deluser";
    const bool noted = verb == "adduser" || verb == "passwd" || verb == "unban";
    if (ends || noted) {
        if (f.size() < 2 || f[1].empty())
            return error(std::string(verb) + " needs a nick");
        if (f.size() > 3 || (noted && f.size() > 2))
            return error("too many fields for " + std::string(verb));
        const auto nick = utf16FromUtf8(f[1]);
        const auto extra = shown(f.size() == 3 ? f[2] : std::string_view());
        if (!nick || !extra)
            return error("not UTF-8");
        const std::string name = logText(*nick);
        std::string change;
        if (verb == "kick")
            change = "kicked " + name;
        else if (verb == "ban")
            change = bannedChange(name, *extra);
        else if (verb == "deluser")
            change = deletedChange(name, f.size() == 3);
        else if (verb == "adduser")
            change = "added the account " + name;
        else if (verb == "passwd")
            change = "set a new password for " + name;
        else
            change = "unbanned " + name;
        if (!ends) {
            log_.line("control: " + std::string(who) + ": " + change);
            return ok();
        }
        const std::size_t ended = handler_.endChatSessions(nickKey(*nick), change + " by operator");
        if (announce_)
            announce_(endNotice(f[1], change));
        if (verb == "deluser")
            handler_.dropCachedReplies();
        log_.line("control: " + std::string(who) + ": " + change + " (" + std::to_string(ended) +
                  (ended == 1 ? " chat session" : " chat sessions") + " ended)");
        const std::string count = std::to_string(ended);
        return announce_ ? controlLine({kControlOk, count, "announced"})
                         : controlLine({kControlOk, count});
    }
    if (verb == "purge") {
        if (f.size() != 3)
            return error("purge needs a count and what was purged");
        const auto what = shown(f[2]);
        const auto count = shown(f[1]);
        if (!what || !count)
            return error("not UTF-8");
        handler_.dropCachedReplies();
        if (announce_)
            announce_(kChangedNotice);
        log_.line("control: " + std::string(who) + ": purged " + *count +
                  (*count == "1" ? " line (" : " lines (") + *what + ")");
        return ok();
    }
    return error("unknown request " + shown(verb).value_or("?"));
}

void ControlCommands::announced(std::string_view payload) {
    handler_.dropCachedReplies();
    if (!payload.starts_with(kEndNotice))
        return;
    payload.remove_prefix(kEndNotice.size());
    const std::size_t tab = payload.find('\t');
    const auto nick = utf16FromUtf8(payload.substr(0, tab));
    if (!nick || nick->empty() || tab == std::string_view::npos)
        return;
    const std::string reason(payload.substr(tab + 1));
    const std::size_t ended = handler_.endChatSessions(nickKey(*nick), reason);
    if (ended > 0) {
        log_.line("control (told by the database): " + reason + " (" + std::to_string(ended) +
                  (ended == 1 ? " chat session" : " chat sessions") + " ended)");
    }
}

}  // namespace pochta::server
