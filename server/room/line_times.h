// When this server learned of each recent chat line, by the line's id. The
// store keeps no time that a server could compare with its own clock, so the
// request handler notes the moment a line is committed through it, or (among
// several servers) another server's notice of a line arrives; the choice of
// the lines an "SCH" reply shows (shown_lines.h) asks here. Only the lines
// learned within the last `window` are kept, and at most `bound` of them (the
// newest): a line not found here counts as old. Loop thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <utility>

#include "server/base/clock.h"

namespace pochta::server {

class LineTimes {
  public:
    LineTimes(std::chrono::steady_clock::duration window, std::size_t bound)
        : window_(window), bound_(bound) {}

    // Line `id` is known from `at` on (never earlier than the last time
    // given). The first time counts: a server on PostgreSQL is also told of
    // the lines committed through it.
    void learned(std::int64_t id, TimePoint at);
    // When line `id` was learned; none when it is not kept.
    std::optional<TimePoint> learnedAt(std::int64_t id) const;
    // How many of the lines kept were learned after `since`.
    std::size_t learnedAfter(TimePoint since) const;

  private:
    std::chrono::steady_clock::duration window_;
    std::size_t bound_;
    std::deque<std::pair<TimePoint, std::int64_t>> order_;  // as learned, oldest first
    std::unordered_map<std::int64_t, TimePoint> at_;
};

}  // namespace pochta::server
