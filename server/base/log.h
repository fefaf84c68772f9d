// The server's log: one line per event (a connection opened or closed, an
// account event) to a stream, standard error in the program. Nothing logged
// ever holds a password. logText() turns a user's text (a nick) into UTF-8
// with control characters shown as "?", so a nick cannot forge log lines.
//
// Lines about a peer go through peer(), under two budgets, so that neither
// one network repeating refusals nor many networks doing it at once can
// flood the log:
// - per prefix (prefixKey(): an IPv4 /24, an IPv6 /64): at most that many
//   lines in each kLogInterval; the rest are counted and written as one
//   summary line naming the prefix when the interval is over (at the
//   prefix's next line or at flush(), which the program calls every
//   interval);
// - in all: at most that many peer lines (summaries of prefixes included)
//   in each interval; the rest are counted and written as one summary line
//   when the interval is over, with how many prefixes they were about and
//   the one with the most.
// line() (start-up, the operator's events, the summaries in all) is never
// left out. Memory: one entry per prefix logged within about two intervals,
// at most kMaxLogPrefixes; a line about a further prefix is left out and
// counted in the summary in all.
// Loop thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>

#include "server/base/clock.h"

namespace pochta::server {

// Prefixes the log follows at once: far more than ever log a line within
// an interval in normal use, and about 0.5 MiB at most.
inline constexpr std::size_t kMaxLogPrefixes = 4096;

class Log {
  public:
    // Every line is written.
    explicit Log(std::ostream& out) : out_(out) {}
    // At most `linesPerPrefix` lines about one prefix and `linesInAll` peer
    // lines in all in each interval.
    Log(std::ostream& out, const Clock& clock, std::size_t linesPerPrefix, std::size_t linesInAll);

    void line(std::string_view text);
    void peer(const std::string& address, std::string_view text);
    // Writes the summaries of the intervals that are over.
    void flush();

  private:
    // One prefix's interval, and what the budget in all left out of its
    // lines in the interval in all numbered `cutIn`.
    struct Budget {
        TimePoint start{};
        std::size_t lines = 0;
        std::size_t leftOut = 0;
        std::size_t cut = 0;
        std::uint64_t cutIn = 0;
    };
    // The interval in all.
    struct InAll {
        TimePoint start{};
        std::uint64_t number = 1;
        std::size_t lines = 0;       // peer lines written
        std::size_t cut = 0;         // peer lines left out
        std::size_t prefixes = 0;    // the prefixes they were about, of those followed
        std::size_t unfollowed = 0;  // of `cut`, lines about prefixes not followed
        std::string top;             // the prefix with the most left out
        std::size_t topCut = 0;
    };

    void write(const std::string& prefix, Budget& budget, std::string_view text, std::size_t lines);
    void summarise(const std::string& prefix, Budget& budget);
    void endInAll(TimePoint now);

    std::ostream& out_;
    const Clock* clock_ = nullptr;
    std::size_t linesPerPrefix_ = 0;
    std::size_t linesInAll_ = 0;
    std::unordered_map<std::string, Budget> budgets_;
    InAll inAll_;
};

std::string logText(std::u16string_view text);

}  // namespace pochta::server
