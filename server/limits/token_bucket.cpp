#include "server/limits/token_bucket.h"

#include <algorithm>

namespace pochta::server {

TokenBucket::TokenBucket(std::size_t perMinute, std::size_t burst)
    : perToken_(std::chrono::steady_clock::duration(std::chrono::minutes(1)) /
                static_cast<long>(std::max<std::size_t>(perMinute, 1))),
      full_(perToken_ * static_cast<long>(std::max<std::size_t>(burst, 1))) {}

bool TokenBucket::tryTake(TimePoint now) {
    // Taking a token moves the moment the bucket is full again one token
    // later; a bucket that would be full sooner than `now` is full now.
    const TimePoint next = std::max(fullAt_, now) + perToken_;
    if (next - now > full_)
        return false;
    fullAt_ = next;
    return true;
}

}  // namespace pochta::server
