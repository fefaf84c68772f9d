// The reply assembler: joins the pieces in which TCP may deliver one reply.
// A link has no end mark, so each arrival (what one read returned) used to
// count as one reply; on a real network a reply longer than one segment
// comes in several arrivals and its later pieces were lost. The chat window
// feeds every arrival here with the time it came and handles what it is
// given back, at once or after a short quiet time, as feed() decides.
//
// The rule:
// - An arrival that begins with one of the reply codes (exactly, letter case
//   included) starts a new reply. When it also ends with "~" it looks whole
//   and is handed out at once; otherwise it ends inside a field and is held
//   for the caller's quiet time. A server that pushes replies unasked gets
//   each one drawn as it comes.
// - An arrival that begins with another code of the protocol ("MSG",
//   "LOG", ...) or with a reply code in lower case is dropped. It is never
//   joined to the reply before it, and neither is anything after it: the
//   pieces of a dropped reply must not land in a handled one.
// - An arrival shorter than a code that could be the start of one ("SC",
//   "M", "au") starts afresh as well, since the code may have been cut:
//   what follows joins it, and the joined text is judged by the rules above
//   once its first three characters are there ("SC" then "Hanna~" is one
//   reply "SCHanna~", handled at once; "MS" then "Ghi~" is dropped).
// - Any other arrival continues the reply before it when it comes at most
//   kJoinWithin after the arrival before it. The joined reply is held and
//   handed out again after the quiet time, so the caller handles it once
//   more and ends as if it had come whole (a refill). Later pieces are
//   always held, even when they end with "~": many quick pieces then cost
//   one refill, not one each.
// - Any other arrival is ignored: no reply started yet, too late, or the
//   arrival before it was ignored too (a reply with a gap is never joined
//   across the gap). An empty arrival changes nothing.
// - Whatever starts afresh ends the reply before it: a reply still held is
//   handed out first, never lost.
// - A joined reply stops growing at kMaxJoined characters; further pieces
//   are ignored. A first arrival longer than that is kept whole.
// - Two replies in one arrival stay one reply: the first code decides.
//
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
    // Every other code of the protocol, and these in lower case, start
    // something that is dropped.
    explicit ReplyAssembler(std::vector<std::u16string_view> codes);

    // What one arrival did.
    struct Fed {
        // Replies to handle now, in this order: the reply held before, when
        // this arrival ended it; then this arrival's reply, when it looks
        // whole.
        std::vector<std::u16string> now;
        // A reply is held (it ends inside a field, or a piece grew it):
        // (re)start the quiet time and take() it when that has passed.
        bool hold = false;
    };
    Fed feed(std::u16string_view arrival, Clock::time_point at);

    // The held reply as joined so far; nothing when none is held (it was
    // handed out, by feed() or an earlier take). Joining goes on after a
    // take.
    std::optional<std::u16string> take();

  private:
    enum class Start { Reply, Dropped, Cut, None };
    // How a text begins: with a reply code, with a code that is dropped,
    // with fewer characters than a code that may be the start of one, or
    // with none of these.
    Start startOf(std::u16string_view text) const;
    // Judges reply_ after it was started or grew out of a cut code.
    void settle(Fed& fed);

    std::vector<std::u16string_view> codes_;
    std::vector<std::u16string> dropped_;  // codes that start a dropped arrival
    std::u16string reply_;
    bool joining_ = false;  // later pieces may continue reply_
    bool held_ = false;     // reply_ changed since it was last handed out
    Clock::time_point last_{};
};

}  // namespace pochta
