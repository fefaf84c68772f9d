#include "server/store/store.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "protocol/number_reading.h"

namespace pochta::server {
namespace {

constexpr std::string_view kPasswordParameter = "password=";

// The parts of a URI that may hold a password, as libpq reads them: the user
// part runs to the first "@" before any "/", its password after its first
// ":"; the parameters follow the first "?" after it.
struct UriParts {
    std::size_t passwordStart = 0, passwordEnd = 0;  // empty when none
    std::size_t query = std::string_view::npos;      // the "?"
};

UriParts partsOf(std::string_view uri) {
    UriParts parts;
    std::size_t host = uri.find("://") + 3;
    const std::size_t at = uri.find_first_of("@/", host);
    if (at != std::string_view::npos && uri[at] == '@') {
        const std::size_t colon = uri.find(':', host);
        if (colon < at) {
            parts.passwordStart = colon + 1;
            parts.passwordEnd = at;
        }
        host = at + 1;
    }
    parts.query = uri.find('?', host);
    return parts;
}

std::vector<std::string_view> parameters(std::string_view query) {
    std::vector<std::string_view> found;
    for (;;) {
        const std::size_t amp = query.find('&');
        found.push_back(query.substr(0, amp));
        if (amp == std::string_view::npos)
            return found;
        query.remove_prefix(amp + 1);
    }
}

std::string percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexDigitValue(text[i + 1]) >= 0 &&
            hexDigitValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
    if (what.empty())
        return;
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
}

// The keywords of a "key=value ..." connection string as libpq reads it:
// a value is a word or '...' quoted, "\\" escaping the next character in
// either; none when the string is not of that form.
std::optional<std::vector<std::string>> conninfoKeywords(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::vector<std::string> keywords;
    std::size_t i = 0;
    const auto skipBlanks = [&] {
        while (i < text.size() && blank(text[i]))
            ++i;
    };
    for (;;) {
        skipBlanks();
        if (i == text.size())
            return keywords;
        const std::size_t start = i;
        while (i < text.size() && text[i] != '=' && !blank(text[i]))
            ++i;
        keywords.emplace_back(text.substr(start, i - start));
        skipBlanks();
        if (i == text.size() || text[i] != '=' || keywords.back().empty())
            return std::nullopt;
        ++i;
        skipBlanks();
        const bool quoted = i < text.size() && text[i] == '\'';
        if (quoted)
            ++i;
        for (; i < text.size(); ++i) {
            if (text[i] == '\\' && i + 1 < text.size()) {
                ++i;
            } else if (quoted ? text[i] == '\'' : blank(text[i])) {
                break;
            }
        }
        if (quoted) {
            if (i >= text.size())
                return std::nullopt;  // no closing quote
            ++i;
        }
    }
}

// Settings that decide connect_timeout when present: the timeout itself,
// or a service whose file may set it.
bool decidesTimeout(std::string_view keyword) {
    return keyword == "connect_timeout" || keyword == "service";
}

}  // namespace

bool isPostgresUri(std::string_view db) {
    return db.starts_with("postgresql://") || db.starts_with("postgres://");
}

std::string shownDatabase(std::string_view db) {
    if (!isPostgresUri(db))
        return std::string(db);
    const UriParts parts = partsOf(db);
    std::string out(db.substr(0, std::min(parts.query, db.size())));
    if (parts.passwordEnd > 0)
        out.erase(parts.passwordStart - 1, parts.passwordEnd - parts.passwordStart + 1);
    if (parts.query == std::string_view::npos)
        return out;
    std::string kept;
    for (std::string_view p : parameters(db.substr(parts.query + 1))) {
        if (p.starts_with(kPasswordParameter))
            continue;
        kept += kept.empty() ? '?' : '&';
        kept += p;
    }
    return out + kept;
}

std::string withoutPassword(std::string text, std::string_view db) {
    if (!isPostgresUri(db))
        return text;
    replaceAll(text, db, shownDatabase(db));
    const UriParts parts = partsOf(db);
    std::vector<std::string_view> passwords;
    if (parts.passwordEnd > 0)
        passwords.push_back(
            db.substr(parts.passwordStart, parts.passwordEnd - parts.passwordStart));
    if (parts.query != std::string_view::npos) {
        for (std::string_view p : parameters(db.substr(parts.query + 1))) {
            if (p.starts_with(kPasswordParameter))
                passwords.push_back(p.substr(kPasswordParameter.size()));
        }
    }
    for (std::string_view password : passwords) {
        replaceAll(text, password, "***");
        replaceAll(text, percentDecoded(password), "***");
    }
    return text;
}

std::string withConnectTimeout(std::string_view conninfo) {
    for (const char* variable : {"PGCONNECT_TIMEOUT", "PGSERVICE"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0')
            return std::string(conninfo);
    }
    const std::string setting = "connect_timeout=" + std::to_string(kConnectTimeout.count());
    std::string out(conninfo);
    if (isPostgresUri(conninfo)) {
        const UriParts parts = partsOf(conninfo);
        if (parts.query == std::string_view::npos)
            return out + "?" + setting;
        for (std::string_view p : parameters(conninfo.substr(parts.query + 1))) {
            if (decidesTimeout(percentDecoded(p.substr(0, p.find('=')))))
                return out;
        }
        if (!out.ends_with('?') && !out.ends_with('&'))
            out += '&';
        return out + setting;
    }
    const std::optional<std::vector<std::string>> keywords = conninfoKeywords(conninfo);
    if (!keywords || std::any_of(keywords->begin(), keywords->end(), decidesTimeout))
        return out;
    if (!out.empty())
        out += ' ';
    return out + setting;
}

}  // namespace pochta::server
