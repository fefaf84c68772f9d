// Figures since the start, for pochtactl stats: kept by the request handler
// and its login flow, read by the control commands. Loop thread only.
#pragma once

#include <cstdint>

namespace pochta::server {

struct Counters {
    std::uint64_t requests = 0;       // requests handled
    std::uint64_t signUps = 0;        // accounts made by "REG"
    std::uint64_t refusedLogins = 0;  // "LOG" refused: unknown nick, wrong password, banned
};

}  // namespace pochta::server
