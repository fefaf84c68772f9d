// Nicks: the rules the server applies to them.
//
// A new nick (newNickFault) is 1 to kMaxNickLength characters of letters
// (Latin, and the Cyrillic letters code page 1251 carries), digits, "_", "-",
// "." and single blanks between them: no blank at either end, no two blanks
// in a row, nothing invisible or controlling. One rule for every way an
// account is made: a sign-up (login_flow.h) and pochtactl adduser. Accounts
// made before this rule keep the nicks they have.
//
// Two keys, both pure functions of the nick:
// - nickKey folds letter case (Latin and Cyrillic): it is the account's
//   identity, under which it is stored and looked up by every request, so
//   "Anna", "ANNA" and "anna" are one account, and likewise "Ёж" and "ёж".
// - lookAlikeKey folds case and then every Cyrillic letter that looks like a
//   Latin one to that Latin letter ("а" to "a", "Н" to "h", "ё" to "e"). A
//   new nick is refused when an account has its look-alike key, so "аnna"
//   with a Cyrillic "а" cannot sign up beside "anna". It is used only for
//   that check: requests still find accounts by nickKey, so a look-alike typed
//   at login finds no account rather than another one.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pochta::server {

inline constexpr std::size_t kMaxNickLength = 32;

std::u16string nickKey(std::u16string_view nick);
std::u16string lookAlikeKey(std::u16string_view nick);

// What a new nick breaks of the rule above, if anything; each caller
// answers in its own words (the client's messages, pochtactl's).
enum class NickFault { None, Empty, TooLong, Characters };
NickFault newNickFault(std::u16string_view nick);

// The rule as the operator reads it: in pochtactl's refusal, and word for
// word in docs/operating.md and pochtactl(8) (the ctest docs_nick_rule
// compares them).
inline constexpr std::string_view kNickRule =
    "A new nick is 1 to 32 letters (Latin and Cyrillic), digits, \"_\", \"-\", \".\" and "
    "blanks between words (one at a time, none at either end); no control or invisible "
    "character.";

}  // namespace pochta::server
