// The replies that every chat session receives unchanged until the room
// changes: "SCH" (the latest lines) and "AUS" (who is in the chat). Each is
// made and encoded once, on the first poll after a change, and every session
// sends that one Reply; none copies or encodes it again.
//
// The request handler drops "SCH" when a line has been committed and "AUS"
// when a chat session joins or leaves. invalidate() drops both: for anyone
// who learns that the store changed behind the handler's back (the
// operator's tool through the control socket, another server sharing the
// store). The next poll then reads the store anew. Sessions that still hold
// the dropped Reply finish sending it; its bytes go when the last one is done.
// Loop thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "server/wire/reply.h"

namespace pochta::server {

class ReplyCache {
  public:
    enum class Slot : std::size_t { ChatLines, ActiveUsers };

    // What a maker returns: the reply, and whether it may be kept (a reply
    // made while the store failed is sent once, not kept).
    struct Made {
        Reply reply;
        bool keep = true;
    };

    // The kept reply of `slot`, or the one `make()` returns (kept when it
    // says so).
    template <typename Make>
    Reply get(Slot slot, Make&& make) {
        std::optional<Reply>& kept = kept_[static_cast<std::size_t>(slot)];
        if (kept)
            return *kept;
        Made made = make();
        if (made.keep)
            kept = made.reply;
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
    void keep(Slot slot, Reply reply, std::uint64_t generation) {
        if (generation == this->generation(slot))
            kept_[static_cast<std::size_t>(slot)] = std::move(reply);
    }

    void drop(Slot slot) {
        kept_[static_cast<std::size_t>(slot)].reset();
        ++generations_[static_cast<std::size_t>(slot)];
    }
    void invalidate() {
        drop(Slot::ChatLines);
        drop(Slot::ActiveUsers);
    }

  private:
    std::array<std::optional<Reply>, 2> kept_;
    std::array<std::uint64_t, 2> generations_{};
};

}  // namespace pochta::server
