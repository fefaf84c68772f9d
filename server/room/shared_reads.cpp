/*
 * Lets every "SCH" or "AUS" poll that finds no kept reply share one store read per slot. An Under
 * record holds the cache generation, the waiting resumes, a started flag and the reply; polls made
 * under the same generation join it. The first storeRead step to run starts the reader, and later
 * ones only queue. The read runs on the reader's thread and returns a function that builds the
 * reply back on the loop. That reply may be kept, and then each waiter resumes and answers with
 * it, or with nothing when none was made.
 */
#include "server/room/shared_reads.h"

#include <string>
#include <utility>

#include "protocol/facts.h"
#include "protocol/message.h"
#include "server/room/shown_lines.h"
#include "server/wire/reply_text.h"

namespace pochta::server {

Outcome SharedReads::reply(ReplyCache::Slot slot, SlotRead read) {
    // A kept reply answers at once, with no read.
    if (const std::optional<Reply>& kept = replies_.kept(slot))
        return Outcome::answer(*kept);
    std::shared_ptr<Under>& current = under_[static_cast<std::size_t>(slot)];
    const std::uint64_t generation = replies_.generation(slot);
    // After the cache was dropped, the generation differs, so new polls start a fresh read instead
    // of joining one begun before the change.
    if (!current || current->generation != generation) {
        current = std::make_shared<Under>();
        current->generation = generation;
    }
    return Outcome::storeRead(
        [this, slot, shared = current, read = std::move(read)](Outcome::Resume resume) mutable {
            shared->waiting.push_back(std::move(resume));
            if (shared->started)
                return;
            shared->started = true;
            // This is filled on the reader's thread and called later on the loop.
            auto make = std::make_shared<SlotMake>();
            reader_.read([make, read = std::move(read)](Store& store) { *make = read(store); },
                         [this, slot, shared, make] {
                             std::shared_ptr<Under>& now = under_[static_cast<std::size_t>(slot)];
                             // The slot's record is cleared only if it is still this one; a newer
                             // generation's record stays.
                             if (now == shared)
                                 now.reset();
                             // None made: the read threw on its thread.
                             std::optional<ReplyCache::Made> made;
                             if (*make)
                                 made = (*make)();
                             if (made) {
                                 shared->reply = made->reply;
                                 if (made->keep) {
                                     // The reply is kept under the generation this read began
                                     // with, not the current one.
                                     replies_.keep(slot, made->reply, shared->generation,
                                                   made->staleAt);
                                 }
                             }
                             // The list is emptied by the exchange before any waiter runs.
                             for (Outcome::Resume& waiter : std::exchange(shared->waiting, {}))
                                 waiter();
                         });
        },
        [shared = current](Client&) {
            // When no reply was made, the poll gets an empty answer.
            return shared->reply ? Outcome::answer(*shared->reply) : Outcome::answer();
        });
}

// The read takes the latest lines only (its thread touches nothing else);
// the choice is made back on the loop, with the line times as they are then.
Outcome SharedReads::chatLines() {
    const TimePoint now = clock_.now();
    replies_.dropStale(ReplyCache::Slot::ChatLines, now);
    // How many lines to read is fixed now, from the line times; which of them are shown is fixed
    // later.
    const int count = linesToRead(times_, now);
    return reply(ReplyCache::Slot::ChatLines, [this, count](Store& store) -> SlotMake {
        auto lines = std::make_shared<LinesRead>(store.latestLines(count));
        return [this, lines]() -> std::optional<ReplyCache::Made> {
            if (lines->failed)
                return std::nullopt;
            const ShownLines chosen = chooseShownLines(*lines, times_, clock_.now());
            std::vector<std::u16string> shown;
            for (std::size_t i : chosen.shown) {
                const ChatLine& line = (*lines)[i];
                shown.push_back(shownLine(line.nick, line.text,
                                          {line.colour.red, line.colour.green, line.colour.blue}));
            }
            // The reply is kept until chosen.staleAt, after which dropStale() at the next poll
            // drops it.
            return ReplyCache::Made{composeMessage(code::SCH, std::vector<std::u16string_view>(
                                                                  shown.begin(), shown.end())),
                                    true, chosen.staleAt};
        };
    });
}

Outcome SharedReads::activeUsers(SharedRoom& room) {
    return reply(ReplyCache::Slot::ActiveUsers, [&room](Store&) -> SlotMake {
        // The shared room is read on the reader's thread. An empty optional means the read failed,
        // and then no reply is made.
        auto nicks =
            std::make_shared<std::optional<std::vector<std::u16string>>>(room.activeNicks());
        return [nicks]() -> std::optional<ReplyCache::Made> {
            if (!*nicks)
                return std::nullopt;
            return ReplyCache::Made{composeMessage(
                code::AUS, std::vector<std::u16string_view>((*nicks)->begin(), (*nicks)->end()))};
        };
    });
}

}  // namespace pochta::server
