// The reply assembler: joins the pieces in which TCP may deliver one reply.
// A link has no end mark, so each arrival (what one read returned) used to
// count as one reply; on a real network a reply longer than one segment
// comes in several arrivals and its later pieces were lost. The chat window
// feeds every arrival here with the time it came and handles what it is
// given back.
//
// The rule:
// - An arrival that begins with one of the reply codes (exactly, letter case
//   included) starts a new reply. Two arrivals that each begin with a code
//   are never joined.
// - An arrival that begins with no code continues the reply before it when
//   it comes at most kJoinWithin after the arrival before it: the joined
//   text is handed out again, so the caller handles the reply once more and
//   ends as if it had come whole (a refill).
// - Any other arrival is ignored: no reply started yet, too late, or the
//   arrival before it was ignored too (a reply with a gap is never joined
//   across the gap). An empty arrival changes nothing.
// - A joined reply stops growing at kMaxJoined characters; further pieces
//   are ignored. A first arrival longer than that is kept whole.
// - Two replies in one arrival stay one reply: the first code decides.
//
// The caller may hold a reply for a short quiet time before handling it, so
// that a reply in several quick pieces is handled once. A reply still held
// when a new one begins is handed back by feed(), to be handled first.
// Std only; one instance per link, on the thread that reads it.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pochta {

class ReplyAssembler {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kJoinWithin = std::chrono::seconds(2);
    static constexpr std::size_t kMaxJoined = std::size_t{4} * 1024 * 1024;

    // `codes`: the reply codes that start a reply, three characters each.
    explicit ReplyAssembler(std::vector<std::u16string_view> codes);

    // What one arrival did.
    struct Fed {
        // The reply held since it last changed, when this arrival began a new
        // one: handle it now, before the new one.
        std::optional<std::u16string> ended;
        // The arrival started a reply or grew the one being joined: the
        // reply is to be handled (take()), at once or after a quiet time.
        bool changed = false;
    };
    Fed feed(std::u16string_view arrival, Clock::time_point at);

    // The reply as joined so far, when it changed since it was last taken;
    // nothing otherwise. Joining goes on after a take.
    std::optional<std::u16string> take();

    // True when the text begins with one of the codes.
    bool beginsReply(std::u16string_view text) const;

  private:
    std::vector<std::u16string_view> codes_;
    std::u16string reply_;
    bool joining_ = false;  // later pieces may continue reply_
    bool held_ = false;     // reply_ changed since it was last taken
    Clock::time_point last_{};
};

}  // namespace pochta
