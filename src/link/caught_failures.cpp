#include "link/caught_failures.h"

namespace pochta {

void CaughtFailures::add(std::string_view handler, std::string_view what) noexcept {
    ++count_;
    try {
        last_.assign(handler).append(": ").append(what);
    } catch (...) {
        // Out of memory: the count still tells.
        last_.clear();
    }
}

}  // namespace pochta
