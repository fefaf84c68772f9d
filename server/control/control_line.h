// The line format of the control socket, both of its ends: pochta-server
// reads requests and writes replies with it (control_commands.h), pochtactl
// writes requests and reads replies (server/ctl/control_client.h). A line is
// UTF-8 fields separated by tabs and ended by "\n"; a request starts with
// the version and the database (below); a reply's last line is "ok" with its
// counts, "error" with why, or "other-database" with what the server serves.
// Std only; any thread.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace pochta::server {

inline constexpr char kControlFieldSeparator = '\t';
inline constexpr char kControlLineEnd = '\n';
// The first field of a reply's last line.
inline constexpr std::string_view kControlOk = "ok";
inline constexpr std::string_view kControlError = "error";
// The last line's first field when the request is about another database
// than the server's; the second field says which one the server serves.
inline constexpr std::string_view kControlOtherDatabase = "other-database";

// A request's first two fields, before the request itself: the version of
// this line format, and the key of the database the request is about
// (database_identity.h), or kNoDatabase for one about no stored change.
// pochtactl and pochta-server ship together; each refuses a version not its
// own with a message saying so (a server from before versions were sent
// answers "unknown request pochtactl/2").
inline constexpr std::string_view kControlVersion = "pochtactl/2";
inline constexpr std::string_view kNoDatabase = "-";

// The fields of `line` (without its end); a line without a tab is one field,
// an empty line one empty field.
std::vector<std::string_view> splitControlFields(std::string_view line);

// `fields` joined with tabs, with the line end.
std::string controlLine(std::initializer_list<std::string_view> fields);
std::string controlLine(const std::vector<std::string>& fields);

}  // namespace pochta::server
