#include "link/mail_ini.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "protocol/cp1251.h"

namespace pochta {
namespace {

bool isBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}
bool isLineEnd(char16_t c) {
    return c == u'\n' || c == u'\r';
}

std::u16string_view trimBlanks(std::u16string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::u16string_view trimTrailingBlanks(std::u16string_view text) {
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The first item and where the items after it begin.
struct FirstItem {
    std::u16string_view item;  // empty: no item
    std::size_t restAt = 0;    // where the items after it begin, in the content
};

FirstItem splitFirstItem(std::u16string_view content) {
    // Skip blanks and whole blank lines: the item is the first thing written.
    std::size_t i = 0;
    while (i < content.size() && (isBlank(content[i]) || isLineEnd(content[i])))
        ++i;
    if (i == content.size())
        return {{}, content.size()};

    const std::u16string_view line = content.substr(i, content.find_first_of(u"\r\n", i) - i);
    const std::size_t lineEnd = i + line.size();  // at the line end, or the content's end
    if (line.front() == u'"') {
        const std::u16string_view quoted = line.substr(1);
        const std::size_t close = quoted.find(u'"');
        // A quote that is never closed on its line takes the rest of the line.
        if (close == std::u16string_view::npos)
            return {trimTrailingBlanks(quoted), lineEnd};
        return {quoted.substr(0, close), i + close + 2};
    }
    const std::size_t comma = line.find(u',');
    if (comma == std::u16string_view::npos)
        return {trimTrailingBlanks(line), lineEnd};
    return {trimTrailingBlanks(line.substr(0, comma)), i + comma + 1};
}

// The items after the first: split at commas and line ends, blanks around
// each dropped, comment lines left out. `rest` starts on the host's line
// (after its closing quote or comma) or at a line end, so its first line is
// never a comment.
std::vector<std::u16string_view> laterItems(std::u16string_view rest) {
    std::vector<std::u16string_view> items;
    for (bool hostLine = true; !rest.empty(); hostLine = false) {
        const std::size_t lineEnd = std::min(rest.find_first_of(u"\r\n"), rest.size());
        std::u16string_view line = rest.substr(0, lineEnd);
        rest.remove_prefix(std::min(lineEnd + 1, rest.size()));
        if (!hostLine && trimBlanks(line).starts_with(u';'))
            continue;
        for (;;) {
            const std::size_t comma = line.find(u',');
            const std::u16string_view item = trimBlanks(line.substr(0, comma));
            if (!item.empty())
                items.push_back(item);
            if (comma == std::u16string_view::npos)
                break;
            line.remove_prefix(comma + 1);
        }
    }
    return items;
}

char16_t lower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// ASCII letters compared without regard to case.
bool equalsIgnoringCase(std::u16string_view text, std::u16string_view lowerCase) {
    if (text.size() != lowerCase.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (lower(text[i]) != lowerCase[i])
            return false;
    }
    return true;
}

int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (lower(c) >= u'a' && lower(c) <= u'f')
        return lower(c) - u'a' + 10;
    return -1;
}

// "sha256:HEX" with 64 hex digits and colons among them.
std::optional<Transport::Fingerprint> readFingerprint(std::u16string_view value) {
    constexpr std::u16string_view kDigest = u"sha256:";
    if (value.size() < kDigest.size() ||
        !equalsIgnoringCase(value.substr(0, kDigest.size()), kDigest))
        return std::nullopt;
    Transport::Fingerprint fingerprint{};
    std::size_t digits = 0;
    for (char16_t c : value.substr(kDigest.size())) {
        if (c == u':')
            continue;
        const int v = hexValue(c);
        if (v < 0 || digits == 2 * fingerprint.size())
            return std::nullopt;
        fingerprint[digits / 2] = static_cast<std::uint8_t>(fingerprint[digits / 2] * 16 + v);
        ++digits;
    }
    if (digits != 2 * fingerprint.size())
        return std::nullopt;
    return fingerprint;
}

MailIniResult notOk(std::string reason) {
    MailIniResult result;
    result.reason = std::move(reason);
    return result;
}

}  // namespace

std::optional<std::u16string> firstListItem(std::u16string_view content) {
    const FirstItem first = splitFirstItem(content);
    if (first.item.empty())
        return std::nullopt;
    return std::u16string(first.item);
}

MailIniResult parseMailIni(std::u16string_view content) {
    const FirstItem first = splitFirstItem(content);
    if (first.item.empty())
        return notOk("no host");

    std::optional<Transport> transport;
    for (std::u16string_view item : laterItems(content.substr(first.restAt))) {
        constexpr std::u16string_view kTls = u"tls";
        if (!equalsIgnoringCase(item.substr(0, kTls.size()), kTls))
            continue;  // not ours: ignored, as every later item used to be
        const std::u16string_view setting = trimBlanks(item.substr(kTls.size()));
        std::optional<Transport> meant;
        if (setting.empty()) {
            meant = Transport::tls();
        } else if (setting.front() == u'=') {
            if (const auto pin = readFingerprint(trimBlanks(setting.substr(1))))
                meant = Transport::pinned(*pin);
        }
        const char* fault = !meant      ? "a tls item that is neither tls nor tls=sha256:HEX"
                            : transport ? "more than one tls item"
                                        : nullptr;
        if (fault != nullptr) {
            MailIniResult bad = notOk(fault);
            bad.badTls = std::u16string(item);
            return bad;
        }
        transport = meant;
    }

    MailIniResult result;
    result.ok = true;
    result.host = std::u16string(first.item);
    result.transport = transport.value_or(Transport::plain());
    return result;
}

MailIniResult readMailIni(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error))
        return notOk("no such file: " + file.string());
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return notOk("cannot open: " + file.string());
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad())
        return notOk("cannot read: " + file.string());
    if (bytes.empty())
        return notOk("empty file: " + file.string());
    MailIniResult result = parseMailIni(decodeCp1251(bytes));
    if (!result.ok)
        result.reason += " in " + file.string();
    return result;
}

}  // namespace pochta
