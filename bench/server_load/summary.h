// The replies a load run timed, and the figures made of them: the load
// generator (generator.cpp) keeps one Sample per reply inside the window and
// fills a LoadResult's latencies and reply sizes with summarize().
#pragma once

#include <cstdint>
#include <vector>

#include "server_load/generator.h"

namespace pochta::bench {

// What a request asked for: a poll of the lines or of the users, a chat
// line, a live room's numbered line, or the "SCH" that follows a line.
enum class Kind : std::uint8_t { Sch, Aus, Chat, Line, Due };

// One completed reply inside the window.
struct Sample {
    std::uint32_t microseconds;
    std::uint32_t bytes;
    Kind kind;
};

// The requests, their rate over `durationS`, the quantiles of all replies
// and of "SCH" and "AUS" alone, and the reply sizes and bytes a second.
void summarize(const std::vector<Sample>& samples, double durationS, LoadResult& result);

}  // namespace pochta::bench
