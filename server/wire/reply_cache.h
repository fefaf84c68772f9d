// The replies that every chat session receives unchanged until the room
// changes: "SCH" (the room's lines) and "AUS" (who is in the chat). Each is
// made and encoded once, on the first poll after a change, and every session
// sends that one Reply; none copies or encodes it again.
//
// The request handler drops "SCH" when a line has been committed and "AUS"
// when a chat session joins or leaves; a reply made with a time when it goes
// stale (an "SCH" that shows a choice of the last seconds' lines) is dropped
// by dropStale() from then on. invalidate() drops both: for anyone
// who learns that the store changed behind the handler's back (the
// operator's tool through the control socket, another server sharing the
// store). The next poll then reads the store anew. Sessions that still hold
// the dropped Reply finish sending it; its bytes go when the last one is done.
// Loop thread only.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "server/wire/reply.h"

namespace pochta::server {

class ReplyCache {
  public:
    enum class Slot : std::size_t { ChatLines, ActiveUsers };

    using TimePoint = std::chrono::steady_clock::time_point;

    // What a maker returns: the reply, whether it may be kept (a reply made
    // while the store failed is sent once, not kept), and when it goes
    // stale with no change (none: never).
    struct Made {
        Reply reply;
        bool keep = true;
        std::optional<TimePoint> staleAt = std::nullopt;
    };

    // The kept reply of `slot`, or the one `make()` returns (kept when it
    // says so).
    template <typename Make>
    Reply get(Slot slot, Make&& make) {
        std::optional<Reply>& kept = kept_[static_cast<std::size_t>(slot)];
        if (kept)
            return *kept;
        Made made = make();
        if (made.keep) {
            kept = made.reply;
            staleAt_[static_cast<std::size_t>(slot)] = made.staleAt;
        }
        return std::move(made.reply);
    }

    // For a reply made from a read that ends later (a database off the
    // loop): the kept one, if any; else note generation() before the read
    // and keep() the reply made from it afterwards. keep() keeps it only
    // when nothing was dropped meanwhile, as the read may predate the change.
    const std::optional<Reply>& kept(Slot slot) const {
        return kept_[static_cast<std::size_t>(slot)];
    }
    std::uint64_t generation(Slot slot) const {
        return generations_[static_cast<std::size_t>(slot)];
    }
    void keep(Slot slot, Reply reply, std::uint64_t generation,
              std::optional<TimePoint> staleAt = std::nullopt) {
        if (generation != this->generation(slot))
            return;
        kept_[static_cast<std::size_t>(slot)] = std::move(reply);
        staleAt_[static_cast<std::size_t>(slot)] = staleAt;
    }

    void drop(Slot slot) {
        kept_[static_cast<std::size_t>(slot)].reset();
        staleAt_[static_cast<std::size_t>(slot)].reset();
        ++generations_[static_cast<std::size_t>(slot)];
    }
    // Drops the kept reply of `slot` if it is stale at `now`.
    void dropStale(Slot slot, TimePoint now) {
        const std::optional<TimePoint>& staleAt = staleAt_[static_cast<std::size_t>(slot)];
        if (staleAt && *staleAt <= now)
            drop(slot);
    }
    void invalidate() {
        drop(Slot::ChatLines);
        drop(Slot::ActiveUsers);
    }

  private:
    std::array<std::optional<Reply>, 2> kept_;
    std::array<std::optional<TimePoint>, 2> staleAt_;
    std::array<std::uint64_t, 2> generations_{};
};

}  // namespace pochta::server
