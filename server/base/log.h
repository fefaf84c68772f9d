// The server's log: one line per event (a connection opened or closed, an
// account event) to a stream, standard error in the program. Nothing logged
// ever holds a password. logText() turns a user's text (a nick) into UTF-8
// with control characters shown as "?", so a nick cannot forge log lines.
//
// Lines about a peer go through peer(): with a budget, at most that many
// lines about one address are written in each kLogInterval; the rest are
// counted and written as one summary line when the interval is over (at the
// address's next line or at flush(), which the program calls every
// interval). So one address repeating refusals or reconnecting cannot flood
// the log. Memory: one entry per address logged within the interval.
// Loop thread only.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>

#include "server/base/clock.h"

namespace pochta::server {

class Log {
  public:
    // Every line is written.
    explicit Log(std::ostream& out) : out_(out) {}
    // At most `linesPerAddress` lines about one address in each interval.
    Log(std::ostream& out, const Clock& clock, std::size_t linesPerAddress)
        : out_(out), clock_(&clock), linesPerAddress_(linesPerAddress) {}

    void line(std::string_view text);
    void peer(const std::string& address, std::string_view text);
    // Writes the summaries of the intervals that are over.
    void flush();

  private:
    struct Budget {
        TimePoint start{};
        std::size_t lines = 0;
        std::size_t leftOut = 0;
    };
    void summarise(const std::string& address, const Budget& budget);

    std::ostream& out_;
    const Clock* clock_ = nullptr;
    std::size_t linesPerAddress_ = 0;
    std::unordered_map<std::string, Budget> budgets_;
};

std::string logText(std::u16string_view text);

}  // namespace pochta::server
