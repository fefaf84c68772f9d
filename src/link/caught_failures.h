// The failures that event handlers let escape: an exception caught where an
// event enters from Qt's event loop (Form::handle for the windows' handlers,
// the Qt link for its events), so that none reaches the loop. The place that
// catches also logs it (qWarning, with the handler's name and what()); the
// count and the latest one let a test, or a maintainer in a debugger, see
// that a handler failed instead of "nothing happens".
// Owned by the program object; GUI thread only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pochta {

class CaughtFailures {
  public:
    // Counts one failure; never throws.
    void add(std::string_view handler, std::string_view what) noexcept;

    std::size_t count() const { return count_; }
    // The latest failure as "handler: what"; empty before the first.
    const std::string& last() const { return last_; }

  private:
    std::size_t count_ = 0;
    std::string last_;
};

}  // namespace pochta
