// How the server groups peer addresses for its limits. A user rarely owns
// more than one IPv4 address, while one IPv6 site gets a whole /64 and an
// attacker can cheaply hold many IPv4 addresses of one /24. So:
// - addressKey(): what a per-address limit counts by. IPv4 as is (people
//   behind one NAT address share it, and their neighbours in the /24 are
//   other people); IPv6 by its /64.
// - prefixKey(): what fairness counts by (the password-check queue, which
//   login link is closed first, the log's summaries): IPv4 by its /24, IPv6
//   by its /64.
// An IPv4 address written as IPv6 (::ffff:a.b.c.d) counts as IPv4. Text that
// is no address (a test's own name) is its own key. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace pochta::server {

std::string addressKey(std::string_view address);
std::string prefixKey(std::string_view address);

}  // namespace pochta::server
