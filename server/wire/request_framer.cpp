#include "server/wire/request_framer.h"

#include <algorithm>
#include <array>
#include <limits>

#include "protocol/facts.h"

namespace pochta::server {
namespace {

constexpr std::size_t kNoEnd = std::string_view::npos;

// True when `prefix` is the start of `code` (codes are ASCII, one byte a letter).
bool isPrefix(std::string_view prefix, std::u16string_view code) {
    return prefix.size() <= code.size() && std::equal(prefix.begin(), prefix.end(), code.begin());
}

// True when `bytes` (at most three) could be the start of a code.
bool startsLikeCode(std::string_view bytes) {
    bytes = bytes.substr(0, 3);
    return std::any_of(kRequests.begin(), kRequests.end(),
                       [&](const RequestShape& c) { return isPrefix(bytes, c.code); });
}

// The request (protocol/facts.h) whose code the waiting bytes begin with.
const RequestShape* findCode(std::string_view waiting) {
    for (const RequestShape& c : kRequests) {
        if (waiting.size() >= c.code.size() && isPrefix(waiting.substr(0, c.code.size()), c.code))
            return &c;
    }
    return nullptr;
}

}  // namespace

RequestFramer::RequestFramer(std::size_t maxRequestBytes)
    : maxRequestBytes_(static_cast<std::uint32_t>(
          std::min<std::size_t>(maxRequestBytes, std::numeric_limits<std::uint32_t>::max()))) {}

void RequestFramer::append(std::string_view bytes) {
    if (failed_ != Status::NeedMore)
        return;
    buffer_.erase(0, start_);  // keeps the buffer at one partial request plus this read
    start_ = 0;
    buffer_.append(bytes);
}

// Position of the `fields`-th "~" after the code, or kNoEnd when more bytes
// are needed. Only positions below the cap are looked at, each once.
std::size_t RequestFramer::endOfFields(std::string_view waiting, std::size_t fields) {
    const std::size_t limit = std::min<std::size_t>(waiting.size(), maxRequestBytes_);
    for (std::size_t p = waiting.find('~', scan_); p < limit; p = waiting.find('~', p + 1)) {
        if (++tildes_ == fields)
            return p;
    }
    scan_ = std::max(scan_, limit);
    return kNoEnd;
}

// Position of the "~" that ends an "RCH" (see the header), or kNoEnd when
// more bytes are needed (lineEnd_ is MayEnd when the bytes stop at a "~"
// that may end the line). Only positions below the cap are looked at. A "~"
// found not to end the line never will, whatever follows, so the next call
// goes on after it; a "~" that waits for the bytes after it is looked at
// again.
std::size_t RequestFramer::endOfRch(std::string_view waiting) {
    const bool waitOver = lineEnd_ == LineEnd::Ends;
    lineEnd_ = LineEnd::Open;
    if (nickEnd_ == kNotFound) {
        nickEnd_ = waiting.find('~', scan_);
        if (nickEnd_ == kNotFound) {
            scan_ = std::max(scan_, waiting.size());
            return kNoEnd;
        }
        scan_ = nickEnd_ + 1;
    }
    std::size_t p = waiting.find('~', scan_);
    for (; p < maxRequestBytes_; p = waiting.find('~', p + 1)) {
        const std::string_view after = waiting.substr(p + 1);
        // The wait was for the first "~" from scan_, which is this one.
        if (waitOver || (after.size() >= 3 && findCode(after) != nullptr))
            return p;
        if (after.empty()) {
            scan_ = p;
            lineEnd_ = LineEnd::MayEnd;
            return kNoEnd;
        }
        if (after.size() < 3 && startsLikeCode(after)) {
            scan_ = p;
            return kNoEnd;
        }
    }
    scan_ = std::min(p, waiting.size());
    return kNoEnd;
}

RequestFramer::Next RequestFramer::next() {
    if (failed_ != Status::NeedMore)
        return {failed_, {}};
    const std::string_view waiting = std::string_view(buffer_).substr(start_);
    if (waiting.empty())
        return {Status::NeedMore, {}};

    std::size_t end = kNoEnd;
    const RequestShape* code = findCode(waiting);
    if (code == nullptr) {
        if (waiting.size() >= 3 || !startsLikeCode(waiting)) {
            failed_ = Status::Invalid;
            return {failed_, {}};
        }
    } else if (code->code == pochta::code::RCH) {
        end = endOfRch(waiting);
    } else {
        end = endOfFields(waiting, code->fields);
    }

    if (end == kNoEnd) {
        // A line up to that "~" fits under the cap, even when it fills it.
        if (lineEnd_ == LineEnd::MayEnd)
            return {Status::LineMayEnd, {}};
        if (waiting.size() >= maxRequestBytes_) {
            failed_ = Status::TooLong;
            return {failed_, {}};
        }
        return {Status::NeedMore, {}};
    }
    Next next{Status::Request, std::string(waiting.substr(0, end + 1))};
    start_ += end + 1;
    scan_ = 3;
    tildes_ = 0;
    nickEnd_ = kNotFound;
    return next;
}

void RequestFramer::endLine() {
    if (lineEnd_ == LineEnd::MayEnd)
        lineEnd_ = LineEnd::Ends;
}

}  // namespace pochta::server
