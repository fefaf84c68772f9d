// The replies to "SCH" and "AUS" that come from a read of the store (the
// chat lines; the room of every server on a shared database): the same for
// every session until a change, so each is kept once made (ReplyCache) and
// polls that come while a read for the same state of the room is under way
// wait for that read rather than start their own. A change costs one read
// however many sessions poll after it; a read that began before a drop is
// not kept. A failed read answers nothing, rather than an empty room: the
// client keeps what it shows and asks again. The chat lines shown are a
// choice of the latest (shown_lines.h) made when the read is back, by when
// this server learned of each line (`times`); a reply that shows a busy
// room's choice goes stale as its lines leave the window, and the next poll
// reads anew.
//
// The request handler owns one and answers its polls through it; loop
// thread only. Must outlive the reads it starts.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "server/base/clock.h"
#include "server/room/line_times.h"
#include "server/room/outcome.h"
#include "server/store/shared_room.h"
#include "server/store/store.h"
#include "server/store/store_reader.h"
#include "server/wire/reply_cache.h"

namespace pochta::server {

class SharedReads {
  public:
    SharedReads(StoreReader& reader, ReplyCache& replies, const Clock& clock,
                const LineTimes& times)
        : reader_(reader), replies_(replies), clock_(clock), times_(times) {}

    // The "SCH" reply: the lines shown of the latest.
    Outcome chatLines();
    // The "AUS" reply of every server's sessions, read from `room`.
    Outcome activeUsers(SharedRoom& room);

  private:
    // A read of the store returns what makes the reply on the loop thread:
    // none when the read failed.
    using SlotMake = std::function<std::optional<ReplyCache::Made>()>;
    using SlotRead = std::function<SlotMake(Store&)>;
    Outcome reply(ReplyCache::Slot slot, SlotRead read);

    // The read under way for a slot's reply, which later polls join.
    struct Under {
        std::uint64_t generation = 0;
        bool started = false;
        std::vector<std::function<void()>> waiting;
        std::optional<Reply> reply;  // none: the read failed
    };

    StoreReader& reader_;
    ReplyCache& replies_;
    const Clock& clock_;
    const LineTimes& times_;
    std::array<std::shared_ptr<Under>, 2> under_;
};

}  // namespace pochta::server
