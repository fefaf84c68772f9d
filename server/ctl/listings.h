// pochtactl's listings (accounts, show, lines, who) in their two forms. For
// people: one record per line, fields separated by tabs (show: "name: value"
// lines), and on a terminal a first line that names the fields (show: the
// account and its database). For scripts (--json): one JSON document on one
// line (json_writer.h), with these keys, which stay:
//   accounts  {"accounts": [ACCOUNT, ...]}
//   show      ACCOUNT with "lines_stored"
//   lines     {"lines": [{"id", "time", "nick", "colour", "text"}, ...]}
//   who       {"sessions": [{"nick", "address", "since"}, ...]}
// where ACCOUNT is {"nick", "name", "age", "email", "web_page",
// "home_address", "colour", "created", "last_login", "banned", "ban_reason"}
// and a colour {"red", "green", "blue"}. Times are Unix seconds, null when
// unknown; texts are as the people's form shows them.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "server/ctl/admin_store.h"

namespace pochta::server::ctl {

enum class Form { Lines, LinesWithHeader, Json };

// A chat session as the server's who answers it.
struct SessionRow {
    std::string nick, address;
    std::int64_t since = 0;  // Unix seconds
};

void printAccounts(std::ostream& out, const std::vector<AccountRow>& accounts, Form form);
// `database` names where the account is, for the header.
void printAccount(std::ostream& out, const AccountRow& account, std::int64_t linesStored,
                  const std::string& database, Form form);
void printLines(std::ostream& out, const std::vector<LineRow>& lines, Form form);
void printSessions(std::ostream& out, const std::vector<SessionRow>& sessions, Form form);

}  // namespace pochta::server::ctl
