// The version of Pochta: CMake's project VERSION, the one the Debian packages
// carry, compiled in from version.cpp.in (made at configure time). The client,
// pochta-server and pochtactl print it for --version. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace pochta {

// "0.1.0".
std::string_view version();

// What `program --version` prints: "pochta-server 0.1.0\n".
std::string versionLine(std::string_view program);

}  // namespace pochta
