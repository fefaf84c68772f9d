// How often a piece of text stands in a longer one: the tests count replies
// in what a link received, and lines in a log or a process's output, with
// it. Std only; any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace pochta::server::testing {

// The number of non-overlapping occurrences of `part` in `text`; 0 for an
// empty `part`.
inline std::size_t occurrences(std::string_view text, std::string_view part) {
    if (part.empty())
        return 0;
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos;
         at = text.find(part, at + part.size())) {
        ++n;
    }
    return n;
}

}  // namespace pochta::server::testing
