// Which lines an "SCH" reply shows, without a store or a socket: a quiet room
// gets the newest 20 as always; in a busy room the authors who said fewest in
// the last 10 s go first, each author's newest first, so a user at a human
// pace keeps every recent line in view beside spammers; lines older than the
// window or never learned count as old. Also how many lines a read takes,
// and what LineTimes keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "protocol/cp1251.h"
#include "protocol/facts.h"
#include "server/room/shown_lines.h"

namespace pochta::server {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

const TimePoint kNow{std::chrono::hours(1000)};

// `count` lines of `nick`, the first `firstAgo` before now, then one every
// `every`; `learned` false: lines this server never learned a time for.
struct Speaker {
    std::u16string nick;
    int count;
    Ms firstAgo;
    Ms every;
    bool learned = true;
};

struct Room {
    std::vector<ChatLine> lines;  // oldest first, as the store reads them
    LineTimes times{kLineWindow, kMaxWindowLines};
};

Room roomOf(const std::vector<Speaker>& speakers) {
    struct Said {
        TimePoint at;
        const Speaker* by;
        int n;
    };
    std::vector<Said> said;
    for (const Speaker& s : speakers) {
        for (int n = 0; n < s.count; ++n)
            said.push_back({kNow - s.firstAgo + n * s.every, &s, n});
    }
    std::stable_sort(said.begin(), said.end(),
                     [](const Said& a, const Said& b) { return a.at < b.at; });
    Room room;
    std::int64_t id = 100;
    for (const Said& s : said) {
        room.lines.push_back({++id,
                              s.by->nick,
                              s.by->nick + u" " + std::u16string(1, u'a' + s.n % 26) +
                                  std::u16string(1, u'a' + s.n / 26),
                              {}});
        if (s.by->learned)
            room.times.learned(id, s.at);
    }
    return room;
}

std::vector<std::size_t> newest(std::size_t of) {
    std::vector<std::size_t> places;
    for (std::size_t i = of - std::min(of, kShownLines); i < of; ++i)
        places.push_back(i);
    return places;
}

TEST(ShownLines, AQuietRoomShowsTheNewestAndABusyOneFavoursTheFewestLinesPerAuthor) {
    struct Case {
        const char* name;
        std::vector<Speaker> speakers;
        // Lines shown per author; empty: the newest 20, exactly as before.
        std::map<std::u16string, std::size_t> shownBy;
        bool stale;  // the choice goes stale by time alone
    };
    const std::vector<Case> cases = {
        {"lines older than the window", {{u"anna", 25, 40s, 1s}}, {}, false},
        {"19 lines in the window and older ones",
         {{u"anna", 10, 30s, 1s}, {u"boris", 19, 9500ms, 500ms}},
         {},
         false},
        {"lines never learned count as old (a server's start)",
         {{u"spam", 40, 9s, 200ms, false}, {u"anna", 3, 6s, 2s}},
         {},
         false},
        {"equal talkers",
         {{u"anna", 6, 9600ms, 1600ms},
          {u"boris", 6, 9200ms, 1600ms},
          {u"vera", 6, 8800ms, 1600ms},
          {u"gleb", 6, 8400ms, 1600ms}},
         {},
         true},
        {"a spammer and a good user",
         {{u"spam", 50, 9900ms, 200ms}, {u"anna", 5, 9s, 2s}},
         {{u"anna", 5}, {u"spam", 15}},
         true},
        {"ten spammers at 5 a second and a good user",
         {{u"s0", 50, 9900ms, 200ms},
          {u"s1", 50, 9880ms, 200ms},
          {u"s2", 50, 9860ms, 200ms},
          {u"s3", 50, 9840ms, 200ms},
          {u"s4", 50, 9820ms, 200ms},
          {u"s5", 50, 9800ms, 200ms},
          {u"s6", 50, 9780ms, 200ms},
          {u"s7", 50, 9760ms, 200ms},
          {u"s8", 50, 9740ms, 200ms},
          {u"s9", 50, 9720ms, 200ms},
          {u"anna", 5, 9500ms, 2s}},
         {{u"anna", 5}},
         true},
        {"a good user's line older than the window is left out of a busy room",
         {{u"anna", 3, 14s, 6s}, {u"spam", 30, 9s, 300ms}},
         {{u"anna", 2}, {u"spam", 18}},
         true},
        {"one account under two spellings is one author",
         {{u"Spam", 15, 9900ms, 400ms},
          {u"SPAM", 15, 9700ms, 400ms},
          {u"boris", 20, 9500ms, 450ms},
          {u"anna", 4, 8s, 2s}},
         {{u"anna", 4}, {u"boris", 16}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Room room = roomOf(c.speakers);
        const ShownLines chosen = chooseShownLines(room.lines, room.times, kNow);
        EXPECT_EQ(chosen.staleAt.has_value(), c.stale);
        if (c.shownBy.empty()) {
            EXPECT_EQ(chosen.shown, newest(room.lines.size()));
            continue;
        }
        ASSERT_EQ(chosen.shown.size(), kShownLines);
        EXPECT_TRUE(std::is_sorted(chosen.shown.begin(), chosen.shown.end())) << "oldest first";
        // Of each author, the newest of the window are shown, as many as said.
        std::map<std::u16string, std::vector<std::size_t>> windowBy;
        for (std::size_t i = 0; i < room.lines.size(); ++i) {
            const auto at = room.times.learnedAt(room.lines[i].id);
            if (at && *at > kNow - kLineWindow)
                windowBy[room.lines[i].nick].push_back(i);
        }
        std::map<std::u16string, std::vector<std::size_t>> shownBy;
        for (std::size_t i : chosen.shown)
            shownBy[room.lines[i].nick].push_back(i);
        for (const auto& [nick, places] : shownBy) {
            const std::vector<std::size_t>& window = windowBy[nick];
            ASSERT_LE(places.size(), window.size()) << encodeCp1251(nick);
            EXPECT_EQ(places, std::vector<std::size_t>(window.end() - places.size(), window.end()))
                << encodeCp1251(nick);
        }
        for (const auto& [nick, count] : c.shownBy)
            EXPECT_EQ(shownBy[nick].size(), count) << encodeCp1251(nick);
        // A busy room's choice goes stale when its first window line leaves.
        TimePoint first = kNow;
        for (const auto& [nick, places] : windowBy)
            first = std::min(first, *room.times.learnedAt(room.lines[places.front()].id));
        EXPECT_EQ(chosen.staleAt, first + kLineWindow);
    }
}

TEST(ShownLines, AReadTakesTheWindowWhenItIsFullUpToItsBound) {
    LineTimes times(kLineWindow, kMaxWindowLines);
    std::int64_t id = 0;
    const auto learn = [&](int lines, TimePoint from, Ms every) {
        for (int n = 0; n < lines; ++n)
            times.learned(++id, from + n * every);
    };
    EXPECT_EQ(linesToRead(times, kNow), 20);
    learn(40, kNow - 30s, 100ms);  // long gone from the window
    learn(19, kNow - 9s, 100ms);
    EXPECT_EQ(linesToRead(times, kNow), 20) << "19 in the window: the newest 20 show";
    learn(31, kNow - 3s, 10ms);
    EXPECT_EQ(linesToRead(times, kNow), 50 + 20);
    EXPECT_EQ(linesToRead(times, kNow + 3s), 31 + 20) << "the first 19 have left";
    learn(2000, kNow, 1ms);
    EXPECT_EQ(linesToRead(times, kNow + 2s), static_cast<int>(kMaxWindowLines));
}

TEST(LineTimes, KeepsTheFirstTimeOfALineAndOnlyWhatTheWindowNeeds) {
    LineTimes times(10s, 3);
    times.learned(7, kNow);
    times.learned(7, kNow + 1s);  // its own notice, after the commit
    EXPECT_EQ(times.learnedAt(7), kNow);
    times.learned(9, kNow + 2s);
    times.learned(8, kNow + 3s);  // ids need not come in order among servers
    EXPECT_EQ(times.learnedAfter(kNow + 1s), 2u);
    times.learned(10, kNow + 4s);
    EXPECT_EQ(times.learnedAt(7), std::nullopt) << "the bound keeps the newest three";
    EXPECT_EQ(times.learnedAt(8), kNow + 3s);
    times.learned(11, kNow + 13s);
    EXPECT_EQ(times.learnedAt(9), std::nullopt) << "out of the window";
    EXPECT_EQ(times.learnedAt(10), kNow + 4s);
    EXPECT_EQ(times.learnedAfter(kNow), 2u);
}

}  // namespace
}  // namespace pochta::server
