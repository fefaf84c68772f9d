#include "link/mail_ini.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "protocol/cp1251.h"

namespace pochta {
namespace {

bool isBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}
bool isLineEnd(char16_t c) {
    return c == u'\n' || c == u'\r';
}

std::u16string_view trimTrailingBlanks(std::u16string_view text) {
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<std::u16string> firstListItem(std::u16string_view content) {
    // Skip blanks and whole blank lines: the item is the first thing written.
    std::size_t i = 0;
    while (i < content.size() && (isBlank(content[i]) || isLineEnd(content[i])))
        ++i;
    if (i == content.size())
        return std::nullopt;

    std::u16string_view rest = content.substr(i);
    const std::size_t lineEnd = rest.find_first_of(u"\r\n");
    const std::u16string_view line = rest.substr(0, lineEnd);

    std::u16string_view item;
    if (line.front() == u'"') {
        const std::u16string_view quoted = line.substr(1);
        const std::size_t close = quoted.find(u'"');
        // A quote that is never closed on its line takes the rest of the line.
        item = close == std::u16string_view::npos ? trimTrailingBlanks(quoted)
                                                  : quoted.substr(0, close);
    } else {
        item = trimTrailingBlanks(line.substr(0, line.find(u',')));
    }
    if (item.empty())
        return std::nullopt;
    return std::u16string(item);
}

MailIniResult readMailIni(const std::filesystem::path& file) {
    MailIniResult result;
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) {
        result.reason = "no such file: " + file.string();
        return result;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        result.reason = "cannot open: " + file.string();
        return result;
    }
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        result.reason = "cannot read: " + file.string();
        return result;
    }
    if (bytes.empty()) {
        result.reason = "empty file: " + file.string();
        return result;
    }
    std::optional<std::u16string> item = firstListItem(decodeCp1251(bytes));
    if (!item) {
        result.reason = "no host in: " + file.string();
        return result;
    }
    result.ok = true;
    result.host = std::move(*item);
    return result;
}

}  // namespace pochta
