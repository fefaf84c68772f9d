// Reading the server host from "Mail.ini": its first item by the list-input
// rules. Leading blanks are skipped; an item that begins with a double quote
// is the text up to the next double quote (commas and blanks included,
// quotes dropped); otherwise it is the text up to the first comma or the end
// of the line or file. The file is code page 1251 text.
//
// Finer rules, fixed here: blanks are spaces and tabs; blank lines before the
// item are skipped; blanks after an unquoted item are dropped; CR LF, LF and
// CR all end a line; a double quote that is never closed on its line takes
// the rest of that line (trailing blanks dropped); whatever follows the item
// is never looked at. An empty item ("", or a line that starts with a comma)
// is no item. A UTF-8 byte order mark is not recognised: the bytes are taken
// as code page 1251 like the rest.
// Used by the login window's load. Pure functions apart from the file read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pochta {

// The first item of a file's content, or nothing when there is no item.
std::optional<std::u16string> firstListItem(std::u16string_view content);

struct MailIniResult {
    bool ok = false;
    std::u16string host;  // when ok
    std::string reason;   // when not ok: why, for logs and tests
};

// Reads the first item of the file. A missing, unreadable or empty file is
// not ok.
MailIniResult readMailIni(const std::filesystem::path& file);

}  // namespace pochta
