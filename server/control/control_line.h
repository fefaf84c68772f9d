// The line format of the control socket, both of its ends: pochta-server
// reads requests and writes replies with it (control_commands.h), pochtactl
// writes requests and reads replies (server/ctl/control_client.h). A line is
// UTF-8 fields separated by tabs and ended by "\n"; a reply's last line is
// "ok" with its counts or "error" with why. Std only; any thread.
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

// The fields of `line` (without its end); a line without a tab is one field,
// an empty line one empty field.
std::vector<std::string_view> splitControlFields(std::string_view line);

// `fields` joined with tabs, with the line end.
std::string controlLine(std::initializer_list<std::string_view> fields);
std::string controlLine(const std::vector<std::string>& fields);

}  // namespace pochta::server
