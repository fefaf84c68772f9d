/*
 * Joins text arrivals into replies: an arrival that carries one of the wanted codes starts a new
 * reply, and arrivals that follow within kJoinWithin of the previous one are appended to it, up to
 * kMaxJoined characters. A reply ending in kFieldSeparator goes out at once in Fed::now; any other
 * is held until take() or the next code-bearing arrival releases it. Arrivals carrying other known
 * codes are recognised so that they break the chain instead of being joined.
 */
#include "link/reply_assembler.h"

#include <algorithm>
#include <utility>

#include "protocol/message.h"

namespace pochta {

namespace {

std::u16string lowerCase(std::u16string_view text) {
    std::u16string lower(text);
    for (char16_t& c : lower) {
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return lower;
}

}  // namespace

// dropped_ gets every code of code::kAll not wanted, plus a lower-case copy of each wanted one;
// startOf checks codes_ first, so a wanted code always wins.
ReplyAssembler::ReplyAssembler(std::vector<std::u16string_view> codes) : codes_(std::move(codes)) {
    for (std::u16string_view other : code::kAll) {
        if (std::find(codes_.begin(), codes_.end(), other) == codes_.end())
            dropped_.emplace_back(other);
    }
    for (std::u16string_view reply : codes_)
        dropped_.push_back(lowerCase(reply));
}

ReplyAssembler::Start ReplyAssembler::startOf(std::u16string_view text) const {
    const auto is = [&](std::u16string_view code) { return hasCode(text, code); };
    if (std::any_of(codes_.begin(), codes_.end(), is))
        return Start::Reply;
    if (std::any_of(dropped_.begin(), dropped_.end(), is))
        return Start::Dropped;
    // Only one or two characters can be a cut-short code; three or more that match nothing cannot
    // become one.
    if (text.empty() || text.size() >= 3)
        return Start::None;
    const auto begins = [text](std::u16string_view code) { return code.starts_with(text); };
    if (std::any_of(codes_.begin(), codes_.end(), begins) ||
        std::any_of(dropped_.begin(), dropped_.end(), begins))
        return Start::Cut;
    return Start::None;
}

void ReplyAssembler::settle(Fed& fed) {
    switch (startOf(reply_)) {
        case Start::Reply:
            joining_ = true;
            if (reply_.back() == kFieldSeparator) {
                fed.now.push_back(reply_);
                held_ = false;
            } else {
                held_ = true;
                fed.hold = true;
            }
            return;
        case Start::Cut:
            // Not a reply yet: nothing to hand out until its code is complete.
            joining_ = true;
            held_ = false;
            return;
        case Start::Dropped:
        case Start::None:
            joining_ = false;
            held_ = false;
            reply_.clear();
            return;
    }
}

ReplyAssembler::Fed ReplyAssembler::feed(std::u16string_view arrival, Clock::time_point at) {
    Fed fed;
    if (arrival.empty())
        return fed;
    // Measured before last_ moves, so the gap is from the previous arrival, whatever it was.
    const bool inTime = joining_ && at - last_ <= kJoinWithin;
    last_ = at;
    if (startOf(arrival) != Start::None) {
        // A held reply is handed out before the new one replaces it.
        if (held_)
            fed.now.push_back(std::move(reply_));
        held_ = false;
        reply_.assign(arrival);
        settle(fed);
        return fed;
    }
    if (!inTime) {
        // Nothing to continue: a gap breaks the chain until the next code.
        joining_ = false;
        return fed;
    }
    // At the cap, further text is discarded but the chain stays open.
    if (reply_.size() >= kMaxJoined)
        return fed;
    // While joining, reply_ is a reply or a code cut short (under three
    // characters); the latter is judged again once it has grown.
    const bool codeWasCut = reply_.size() < 3;
    reply_.append(arrival.substr(0, kMaxJoined - reply_.size()));
    if (codeWasCut) {
        settle(fed);
    } else {
        held_ = true;
        fed.hold = true;
    }
    return fed;
}

// reply_ is kept, so later joined text makes the next take() return the whole reply again.
std::optional<std::u16string> ReplyAssembler::take() {
    if (!held_)
        return std::nullopt;
    held_ = false;
    return reply_;
}

}  // namespace pochta
