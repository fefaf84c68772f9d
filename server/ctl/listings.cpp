/*
 * Prints pochtactl's account, line and session listings and the single-account view in one of
 * three forms. Json builds the whole document with JsonWriter and writes it as one line.
 * LinesWithHeader adds a header line before the tab-separated records, and any other form prints
 * the records alone. In the line forms times are UTC text or "-", and in JSON they are numbers or
 * null.
 */
#include "server/ctl/listings.h"

#include "server/ctl/commands.h"
#include "server/ctl/json_writer.h"

namespace pochta::server::ctl {
namespace {

// An unknown time prints as "-" rather than as a formatted zero.
std::string timeOrDash(const std::optional<std::int64_t>& t) {
    return t ? timeText(*t) : "-";
}

// Colour is a nested object in JSON; the line forms print the same three values as r,g,b in the
// lines listing and as r g b in the single-account view.
void colour(JsonWriter& json, int red, int green, int blue) {
    json.key("colour").beginObject();
    json.key("red").number(red).key("green").number(green).key("blue").number(blue);
    json.endObject();
}

// The members of an account's object, without its braces.
void accountMembers(JsonWriter& json, const AccountRow& a) {
    // printAccounts and printAccount share this, so both JSON forms carry the same members; the
    // caller supplies the braces, and printAccount appends lines_stored.
    json.key("nick").string(a.nick).key("name").string(a.name).key("age").string(a.age);
    json.key("email").string(a.email).key("web_page").string(a.webPage);
    json.key("home_address").string(a.homeAddress);
    colour(json, a.red, a.green, a.blue);
    json.key("created").number(a.created).key("last_login").number(a.lastLogin);
    json.key("banned").boolean(a.banned).key("ban_reason").string(a.banReason);
}

}  // namespace

void printAccounts(std::ostream& out, const std::vector<AccountRow>& accounts, Form form) {
    if (form == Form::Json) {
        JsonWriter json;
        json.beginObject().key("accounts").beginArray();
        for (const AccountRow& a : accounts) {
            json.beginObject();
            accountMembers(json, a);
            json.endObject();
        }
        json.endArray().endObject();
        out << json.text() << '\n';
        return;
    }
    // The header names the five columns the loop below prints, in the same order.
    if (form == Form::LinesWithHeader)
        out << "NICK\tNAME\tCREATED\tLAST LOGIN\tBANNED\n";
    for (const AccountRow& a : accounts) {
        out << a.nick << '\t' << a.name << '\t' << timeOrDash(a.created) << '\t'
            << timeOrDash(a.lastLogin) << '\t' << (a.banned ? "banned" : "-") << '\n';
    }
}

void printAccount(std::ostream& out, const AccountRow& a, std::int64_t linesStored,
                  const std::string& database, Form form) {
    if (form == Form::Json) {
        JsonWriter json;
        json.beginObject();
        accountMembers(json, a);
        json.key("lines_stored").number(linesStored).endObject();
        out << json.text() << '\n';
        return;
    }
    // The heading names the database, so terminal output shows which one was read; in other forms
    // it is left out.
    if (form == Form::LinesWithHeader)
        out << "account " << a.nick << " in " << database << '\n';
    // banned prints "yes (reason)", or just "yes" when the reason is empty, so a ban for spam
    // reads "yes (spam)".
    out << "nick: " << a.nick << "\nname: " << a.name << "\nage: " << a.age
        << "\ne-mail: " << a.email << "\nweb page: " << a.webPage
        << "\nhome address: " << a.homeAddress << "\ncolour: " << a.red << ' ' << a.green << ' '
        << a.blue << "\ncreated: " << timeOrDash(a.created)
        << "\nlast login: " << timeOrDash(a.lastLogin) << "\nbanned: "
        << (a.banned ? "yes" + (a.banReason.empty() ? "" : " (" + a.banReason + ")")
                     : std::string("no"))
        << "\nlines stored: " << linesStored << '\n';
}

void printLines(std::ostream& out, const std::vector<LineRow>& lines, Form form) {
    if (form == Form::Json) {
        JsonWriter json;
        json.beginObject().key("lines").beginArray();
        for (const LineRow& l : lines) {
            json.beginObject().key("id").number(l.id).key("time").number(l.time);
            json.key("nick").string(l.nick);
            colour(json, l.red, l.green, l.blue);
            json.key("text").string(l.text).endObject();
        }
        json.endArray().endObject();
        out << json.text() << '\n';
        return;
    }
    if (form == Form::LinesWithHeader)
        out << "ID\tTIME\tNICK\tCOLOUR\tTEXT\n";
    for (const LineRow& l : lines) {
        // Colour is one tab-separated column with its three values joined by commas, so each
        // record keeps the header's five columns.
        out << l.id << '\t' << timeOrDash(l.time) << '\t' << l.nick << '\t' << l.red << ','
            << l.green << ',' << l.blue << '\t' << l.text << '\n';
    }
}

void printSessions(std::ostream& out, const std::vector<SessionRow>& sessions, Form form) {
    if (form == Form::Json) {
        JsonWriter json;
        json.beginObject().key("sessions").beginArray();
        for (const SessionRow& s : sessions) {
            json.beginObject().key("nick").string(s.nick).key("address").string(s.address);
            json.key("since").number(s.since).endObject();
        }
        json.endArray().endObject();
        out << json.text() << '\n';
        return;
    }
    if (form == Form::LinesWithHeader)
        out << "NICK\tADDRESS\tSINCE\n";
    // since is never empty here, so it goes straight to timeText with no "-" fallback.
    for (const SessionRow& s : sessions)
        out << s.nick << '\t' << s.address << '\t' << timeText(s.since) << '\n';
}

}  // namespace pochta::server::ctl
