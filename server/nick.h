// Nicks: the rules the server applies to them. A nick is 1 to 32 characters
// and unique regardless of letter case; nickKey is the form under which it is
// stored, looked up and compared (Latin and code page 1251 Cyrillic letters
// in lower case, everything else unchanged), so "Anna", "ANNA" and "anna" are
// one account, and likewise "Ёж" and "ёж".
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pochta::server {

inline constexpr std::size_t kMaxNickLength = 32;

std::u16string nickKey(std::u16string_view nick);

}  // namespace pochta::server
