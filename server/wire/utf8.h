// UTF-8 to UTF-16, strictly: what pochtactl reads from its command line and
// the control socket carries is UTF-8, the server's own text is UTF-16 (the
// way back is logText() in log.h, or SQLite). Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pochta::server {

// nullopt when `text` is not well-formed UTF-8 (overlong forms, surrogates
// and values past U+10FFFF included).
std::optional<std::u16string> utf16FromUtf8(std::string_view text);

}  // namespace pochta::server
