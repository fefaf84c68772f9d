/*
 * Chooses the chat lines an "SCH" reply shows, and sizes the store read that feeds that choice,
 * both from when LineTimes says each line was learned. linesToRead runs before the read;
 * chooseShownLines runs on its result and returns the chosen places and when the choice goes
 * stale.
 */
#include "server/room/shown_lines.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "protocol/facts.h"
#include "server/wire/nick.h"

namespace pochta::server {

int linesToRead(const LineTimes& times, TimePoint now) {
    // Example with kShownLines at 20: 5 lines in the window read 20, 100 read 120, and 590 read
    // 600, the kMaxWindowLines cap.
    const std::size_t inWindow = times.learnedAfter(now - kLineWindow);
    if (inWindow < kShownLines)
        return static_cast<int>(kShownLines);
    return static_cast<int>(std::min(inWindow + kShownLines, kMaxWindowLines));
}

ShownLines chooseShownLines(const std::vector<ChatLine>& latest, const LineTimes& times,
                            TimePoint now) {
    ShownLines result;
    std::vector<std::size_t> window;  // places in `latest`
    TimePoint firstLearned = now;
    for (std::size_t i = 0; i < latest.size(); ++i) {
        const std::optional<TimePoint> at = times.learnedAt(latest[i].id);
        // A line learned exactly kLineWindow ago, or one LineTimes does not know, is left out of
        // the window.
        if (at && *at > now - kLineWindow) {
            window.push_back(i);
            firstLearned = std::min(firstLearned, *at);
        }
    }
    if (window.size() < kShownLines) {
        // Starts at the newest kShownLines: 30 lines give places 10 to 29, and 8 lines give all of
        // them.
        for (std::size_t i = latest.size() - std::min(latest.size(), kShownLines);
             i < latest.size(); ++i) {
            result.shown.push_back(i);
        }
        return result;
    }
    // Lines by account: the nick a line carries is its account's as signed up.
    std::vector<std::u16string> author(window.size());
    std::unordered_map<std::u16string, std::size_t> byAuthor;
    for (std::size_t k = 0; k < window.size(); ++k) {
        // Authors are counted by the nickKey of each line's nick, not by its spelling.
        author[k] = nickKey(latest[window[k]].nick);
        ++byAuthor[author[k]];
    }
    std::vector<std::size_t> said(window.size());  // by the author of each window line
    std::vector<std::size_t> rank(window.size());
    for (std::size_t k = 0; k < window.size(); ++k) {
        said[k] = byAuthor[author[k]];
        rank[k] = k;
    }
    // Example: A said 15 window lines and B said 3, so B's 3 come first, then A's newest 17 by the
    // tie rule.
    std::partial_sort(rank.begin(), rank.begin() + kShownLines, rank.end(),
                      [&said](std::size_t a, std::size_t b) {
                          if (said[a] != said[b])
                              return said[a] < said[b];
                          return a > b;  // the newer first
                      });
    for (std::size_t j = 0; j < kShownLines; ++j)
        result.shown.push_back(window[rank[j]]);
    // The rank order mixes authors, so sorting the places puts the lines back oldest first.
    std::sort(result.shown.begin(), result.shown.end());
    result.staleAt = firstLearned + kLineWindow;
    return result;
}

}  // namespace pochta::server
