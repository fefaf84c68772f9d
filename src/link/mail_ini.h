// Reading "Mail.ini": the server host, its first item by the list-input
// rules, and how to reach it, from the items after the host.
// Used by the login window's load. Pure functions apart from the file read.
//
// The host. Leading blanks are skipped; an item that begins with a double
// quote is the text up to the next double quote (commas and blanks included,
// quotes dropped); otherwise it is the text up to the first comma or the end
// of the line or file. The file is code page 1251 text.
// Finer rules, fixed here: blanks are spaces and tabs; blank lines before the
// item are skipped; blanks after an unquoted item are dropped; CR LF, LF and
// CR all end a line; a double quote that is never closed on its line takes
// the rest of that line (trailing blanks dropped). An empty item ("", or a
// line that starts with a comma) is no item. A UTF-8 byte order mark is not
// recognised: the bytes are taken as code page 1251 like the rest.
//
// The items after the host. They begin right after it (after the comma that
// ends an unquoted host, after the closing quote of a quoted one, or on the
// next line) and run to the end of the file: separated by commas and line
// ends, blanks around each dropped, quotes not special. A line whose first
// non-blank character is ";" is a comment and holds no items. Two items mean
// something, with "tls" in any letter case:
//   tls                 TLS, the certificate checked against the system's
//                       trusted authorities and the host name;
//   tls=sha256:HEX      TLS, accepting exactly the certificate whose DER
//                       encoding has this SHA-256 fingerprint: 64 hexadecimal
//                       digits in either case, colons allowed among them (as
//                       `openssl x509 -fingerprint -sha256` prints it), blanks
//                       allowed around "=". The way to use a self-signed one.
// Every other item is ignored, as every item after the host always was, so a
// Mail.ini written for plain TCP reads the same. An item that starts with
// "tls" but is neither form ("tls:...", "tls=sha1:...", a fingerprint of the
// wrong length or with a character that is no hex digit), or a second tls
// item, makes the file not ok: the user is told, and the client never falls
// back to plain TCP for a file that asked for TLS.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "link/transport.h"

namespace pochta {

// The first item of a file's content, or nothing when there is no item.
std::optional<std::u16string> firstListItem(std::u16string_view content);

struct MailIniResult {
    bool ok = false;
    std::u16string host;    // when ok
    Transport transport;    // when ok: plain unless a tls item says otherwise
    std::u16string badTls;  // when not ok because of a tls item: that item, as written
    std::string reason;     // when not ok: why, for logs and tests
};

// Reads the host and the transport from a file's decoded content.
MailIniResult parseMailIni(std::u16string_view content);

// Reads the file. A missing, unreadable or empty file is not ok.
MailIniResult readMailIni(const std::filesystem::path& file);

}  // namespace pochta
