// The live room's line latency: one writer says numbered lines, every other
// session looks for them in whatever it reads (a polled or a pushed "SCH"
// reply alike). The generator (generator.cpp) calls sent() when a line's
// "RCH" leaves the writer and seen() with every read of a polling session;
// a line counts at a session the first time a read holds it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server_load/latencies.h"

namespace pochta::bench {

class LineWatch {
  public:
    using Ns = std::int64_t;

    explicit LineWatch(int sessions)
        : tails_(std::size_t(sessions)), seen_(std::size_t(sessions), 0) {}

    // The text of line `number` (1, 2, ...): a mark the seeded lines never hold.
    static std::string text(std::uint32_t number);
    // Line `number` left the writer at `at`; it is timed when `counts`.
    void sent(std::uint32_t number, Ns at, bool counts);
    // Session `i` read these bytes at `now`.
    void seen(int i, const char* bytes, std::size_t n, Ns now);

    Latencies& latencies() { return latencies_; }
    std::uint64_t timedLines() const { return timedLines_; }

  private:
    void scan(int i, const char* bytes, std::size_t n, Ns now);

    struct Line {
        Ns at = 0;
        bool counts = false;
    };
    std::vector<Line> lines_;          // by number - 1
    std::vector<std::string> tails_;   // each session's last bytes: a mark may span two reads
    std::vector<std::uint32_t> seen_;  // each session's newest line seen
    Latencies latencies_;
    std::uint64_t timedLines_ = 0;
};

}  // namespace pochta::bench
