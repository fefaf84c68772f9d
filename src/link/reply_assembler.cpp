#include "link/reply_assembler.h"

#include <algorithm>
#include <utility>

#include "protocol/message.h"

namespace pochta {

ReplyAssembler::ReplyAssembler(std::vector<std::u16string_view> codes) : codes_(std::move(codes)) {}

bool ReplyAssembler::beginsReply(std::u16string_view text) const {
    return std::any_of(codes_.begin(), codes_.end(),
                       [text](std::u16string_view code) { return hasCode(text, code); });
}

ReplyAssembler::Fed ReplyAssembler::feed(std::u16string_view arrival, Clock::time_point at) {
    Fed fed;
    if (arrival.empty())
        return fed;
    const bool inTime = joining_ && at - last_ <= kJoinWithin;
    last_ = at;
    if (beginsReply(arrival)) {
        if (held_)
            fed.ended = std::move(reply_);
        reply_.assign(arrival);
        joining_ = true;
        held_ = true;
        fed.changed = true;
        return fed;
    }
    if (!inTime) {
        // Nothing to continue: a gap breaks the chain until the next code.
        joining_ = false;
        return fed;
    }
    if (reply_.size() >= kMaxJoined)
        return fed;
    const std::size_t room = kMaxJoined - reply_.size();
    reply_.append(arrival.substr(0, room));
    held_ = true;
    fed.changed = true;
    return fed;
}

std::optional<std::u16string> ReplyAssembler::take() {
    if (!held_)
        return std::nullopt;
    held_ = false;
    return reply_;
}

}  // namespace pochta
