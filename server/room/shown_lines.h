// Which of the room's latest lines an "SCH" reply shows. The client shows
// the kShownLines (20) lines of each reply and asks every 5 s, so a room that
// says more than 4 lines a second pushes lines out before some users see
// them: a few accounts at their line limit would hide everyone else.
//
// The window is the lines learned within the last kLineWindow (10 s, two
// polls: every line stays in it for at least one poll of every user). When
// fewer than kShownLines lines are in the window (a quiet room), the reply
// is the newest kShownLines, as it always was. Otherwise it shows
// kShownLines of the window's lines, those of the authors (accounts) who
// said fewest in the window first, and of equally many the newest first, so
// a user talking at a human pace has all their recent lines shown and the
// fastest talkers share what is left; when everyone said equally many, that
// is the newest kShownLines. The lines are shown oldest first. Nothing is
// taken out of the store: a heavy talker's older lines are only left out of
// a busy room's view.
//
// When lines were learned is LineTimes' (line_times.h); a line it does not
// know counts as old. Used by the shared "SCH" read (shared_reads.h); pure
// functions of what they are given.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "server/base/clock.h"
#include "server/room/line_times.h"
#include "server/store/store.h"

namespace pochta::server {

inline constexpr std::chrono::seconds kLineWindow{10};
// The most lines a read takes for the window, and the most LineTimes keeps:
// 10 accounts at 5 lines a second for 10 s, and a margin. A faster room has
// its older window lines counted as old (left out).
inline constexpr std::size_t kMaxWindowLines = 600;

// How many of the latest lines the read for the next reply takes:
// kShownLines while fewer are in the window, else the window's lines and
// kShownLines more (lines committed while the read waits for its thread),
// at most kMaxWindowLines.
int linesToRead(const LineTimes& times, TimePoint now);

struct ShownLines {
    // Places in the lines given, ascending (oldest first).
    std::vector<std::size_t> shown;
    // When the choice may change with no new line (the first window line
    // leaves the window); none when it cannot (a quiet room).
    std::optional<TimePoint> staleAt;
};

// The lines shown of `latest` (the latest lines, oldest first) at `now`.
ShownLines chooseShownLines(const std::vector<ChatLine>& latest, const LineTimes& times,
                            TimePoint now);

}  // namespace pochta::server
