// The operator's changes as the servers name them: in their log lines and in
// the notices that tell every server on one PostgreSQL database
// (kChangeChannel) to act on them. Both who make such a change build its
// texts here, so they read alike wherever they come from: a server told
// through its control socket (control_commands.h), which announces them to
// the others, and pochtactl on PostgreSQL, which commits the notice with the
// change itself. The nick and reason given are UTF-8 as shown (logText).
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace pochta::server {

// The notice that only drops every server's kept replies ("SCH", "AUS"):
// lines were purged.
inline constexpr char kChangedNotice[] = "changed";
// The start of a notice that ends a nick's chat sessions on every server
// (and drops the kept replies): "end<TAB>NICK<TAB>WHY".
inline constexpr std::string_view kEndNotice = "end\t";

// "banned NICK" and " (REASON)" when there is one.
std::string bannedChange(std::string_view nick, std::string_view reason);
// "deleted the account NICK" and " and its lines" with them.
std::string deletedChange(std::string_view nick, bool withLines);
// The notice that ends `nick`'s sessions for `change`, made by an operator.
std::string endNotice(std::string_view nick, std::string_view change);

}  // namespace pochta::server
