// The transcript computation: from an "SCH" reply to twenty lines, their
// runs and the updated ChatLines and colour slots.
#include "ui/chat/transcript/transcript.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "protocol/cp1251.h"

namespace pochta {

void PrintTo(const Value& value, std::ostream* out) {
    for (char16_t c : value.toText())
        *out << (c < 128 ? static_cast<char>(c) : '?');
}

namespace {

std::string utf8(const std::u16string& text) {
    std::string out;
    for (char16_t c : text)
        out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

std::u16string u16(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// The shown, non-empty lines as "i@start:text(r,g,b)", blank-separated, so a
// whole transcript is checked in one line. Empty lines are checked by the
// invariants below.
std::string render(const Transcript& t) {
    std::string out;
    for (std::size_t i = 0; i < t.runs.size(); ++i) {
        const TranscriptRun& run = t.runs[i];
        if (run.length == 0)
            continue;
        const Rgb rgb = rgbFromColourValue(run.colour);
        if (!out.empty())
            out += ' ';
        out += std::to_string(i + 1) + "@" + std::to_string(run.start) + ":" +
               utf8(t.text.substr(run.start, run.length)) + "(" + std::to_string(rgb.red) + "," +
               std::to_string(rgb.green) + "," + std::to_string(rgb.blue) + ")";
    }
    return out;
}

// What holds for every reply: twenty lines each followed by CR LF, runs in
// order two characters apart, and ChatLines 1..20 holding the shown text.
void expectInvariants(const Transcript& t, const Module1& state, const std::string& reply) {
    std::int32_t start = 0;
    for (std::size_t i = 0; i < t.runs.size(); ++i) {
        const TranscriptRun& run = t.runs[i];
        ASSERT_EQ(run.start, start) << reply << " line " << i + 1;
        const std::u16string shown = state.ChatLines[i + 1].toText();
        EXPECT_EQ(t.text.substr(run.start, run.length), shown) << reply << " line " << i + 1;
        EXPECT_EQ(t.text.substr(run.start + run.length, 2), u"\r\n") << reply << " line " << i + 1;
        start += run.length + 2;
    }
    EXPECT_EQ(static_cast<std::int32_t>(t.text.size()), start) << reply;
}

struct Case {
    std::string reply;  // ASCII; ` is the colour separator
    std::string shown;  // render() of the result
};

TEST(Transcript, LinesTextsAndColours) {
    const Case cases[] = {
        {"SCH", ""},
        {"SCH~", ""},
        {"SCHnick: hello`255`0`0`~", "1@0:nick: hello(255,0,0)"},
        {"SCHnick: hello`255`0`0`~~nick2: hi there`0`128`0`~",
         "1@0:nick: hello(255,0,0) 3@15:nick2: hi there(0,128,0)"},
        // A backtick of the text inside the scan window counts first; the
        // letter y reads 0; a fifth backtick changes nothing.
        {"SCHnick: x`y`1`2`3`~", "1@0:nick: x(0,1,2)"},
        // A backtick outside the scan window stays part of the text.
        {"SCHa`b: hello there`0`0`255`~", "1@0:a`b: hello there(0,0,255)"},
        // A component the suffix lacks keeps its 1.
        {"SCHnick: hello there`255`0`~", "1@0:nick: hello there(255,0,1)"},
        // Halves go to the even neighbour; blanks are skipped.
        {"SCHnick: hello`12.5`13.5`x`~", "1@0:nick: hello(12,14,0)"},
        {"SCHnick: hello` 255`0`0`~", "1@0:nick: hello(255,0,0)"},
        {"SCHnick: a`0`0`64.5`~nick: b`0`0`65.5`~", "1@0:nick: a(0,0,64) 2@9:nick: b(0,0,66)"},
        {"SCHnick: hello`&HFF`0`0`~", "1@0:nick: hello(255,0,0)"},
        // Out of range components are shown at the nearest bound, never abort.
        {"SCHnick: hello`300`0`0`~", "1@0:nick: hello(255,0,0)"},
        {"SCHnick: hello`-5`0`-1`~", "1@0:nick: hello(0,0,0)"},
        {"SCHnick: hi`1E9`0`-70000`~", "1@0:nick: hi(255,0,0)"},
        {"SCHnick: hi`1D99`-1D99`9`~", "1@0:nick: hi(255,0,9)"},
        // Lines shorter than 14 characters are scanned from their start.
        {"SCHhi`1`2`3`~", "1@0:hi(1,2,3)"},
        {"SCH`9`9`9`~", ""},
        {"SCHhi~", "1@0:hi(1,1,1)"},
        // No backtick in the scan window: the line is shown whole in (1, 1, 1),
        // not cut to an earlier line's length.
        {"SCHnick: hello`255`0`0`~nick: no suffix at all~",
         "1@0:nick: hello(255,0,0) 2@13:nick: no suffix at all(1,1,1)"},
        // Text after the last "~" is dropped.
        {"SCHnick: hello`255`0`0`", ""},
        {"SCHa`1`2`3`~b`4`5`6`", "1@0:a(1,2,3)"},
    };
    for (const Case& c : cases) {
        Module1 state;
        const Transcript t = computeTranscript(u16(c.reply), state);
        EXPECT_EQ(render(t), c.shown) << c.reply;
        expectInvariants(t, state, c.reply);
    }
}

TEST(Transcript, EmptyReplyGivesTwentyEmptyLines) {
    Module1 state;
    const Transcript t = computeTranscript(u"SCH", state);
    std::u16string twenty;
    for (int i = 0; i < 20; ++i)
        twenty += u"\r\n";
    EXPECT_EQ(t.text, twenty);
    for (std::size_t i = 0; i < 20; ++i) {
        EXPECT_EQ(t.runs[i], (TranscriptRun{static_cast<std::int32_t>(2 * i), 0, 65793}));
    }
}

TEST(Transcript, UpdatesTheStateAndLeavesSlotZero) {
    Module1 state;
    state.ColorR[0] = Value(u"200");
    state.ColorB[0] = 64;
    state.ChatLines[0] = Value(u"untouched");
    computeTranscript(u"SCHnick: hello`2.5`3.5`4.5`~~short~", state);

    EXPECT_EQ(state.ChatLines[1], Value(u"nick: hello"));
    EXPECT_EQ(state.ChatLines[2], Value(u""));
    EXPECT_EQ(state.ChatLines[3], Value(u"short"));
    // Red and green keep the number read; blue is rounded at once.
    EXPECT_EQ(state.ColorR[1], Value(2.5));
    EXPECT_EQ(state.ColorG[1], Value(3.5));
    EXPECT_EQ(state.ColorB[1], 4);
    EXPECT_EQ(state.ColorR[3], Value(std::int16_t{1}));
    EXPECT_EQ(state.ColorB[3], 1);
    EXPECT_EQ(state.ColorR[0], Value(u"200"));
    EXPECT_EQ(state.ColorB[0], 64);
    EXPECT_EQ(state.ChatLines[0], Value(u"untouched"));
}

TEST(Transcript, EveryRebuildStartsAfresh) {
    Module1 state;
    computeTranscript(u"SCHa`9`9`9`~b`9`9`9`~c`9`9`9`~", state);
    // The second reply has one line, whose suffix lacks blue.
    const Transcript t = computeTranscript(u"SCHnick: x`200`100`~", state);
    EXPECT_EQ(render(t), "1@0:nick: x(200,100,1)");
    EXPECT_EQ(state.ChatLines[2], Value(u""));
    EXPECT_EQ(state.ColorB[1], 1);
    EXPECT_EQ(state.ColorR[2], Value(std::int16_t{1}));
}

TEST(Transcript, FieldsPastTwentyAreStoredButNotShownAndPastThousandIgnored) {
    std::u16string reply = u"SCH";
    for (int k = 1; k <= 1005; ++k)
        reply += u16("line" + std::to_string(k) + "`1`2`3`~");
    Module1 state;
    const Transcript t = computeTranscript(reply, state);
    EXPECT_EQ(t.runs[19].length, 6);  // "line20"
    EXPECT_EQ(t.text.size(), 20u * 2 + 9 * 5 + 11 * 6);
    EXPECT_EQ(state.ChatLines[21], Value(u"line21`1`2`3`"));
    EXPECT_EQ(state.ChatLines[1000], Value(u"line1000`1`2`3`"));
}

TEST(Transcript, LongTranscriptKeepsExactOffsets) {
    // Twenty lines of 3000 characters, and one line of 40000: beyond the
    // range of 16-bit offsets.
    const std::u16string line(3000, u'x');
    std::u16string reply = u"SCH";
    for (int k = 0; k < 19; ++k)
        reply += line + u"`1`2`3`~";
    reply += std::u16string(40000, u'y') + u"`4`5`6`~";
    Module1 state;
    const Transcript t = computeTranscript(reply, state);
    expectInvariants(t, state, "long");
    EXPECT_EQ(t.runs[19].start, 19 * 3002);
    EXPECT_EQ(t.runs[19].length, 40000);
    EXPECT_EQ(t.runs[19].colour, colourValue(Rgb{4, 5, 6}));
}

TEST(Transcript, CyrillicLinesCountUtf16Units) {
    Module1 state;
    const Transcript t =
        computeTranscript(decodeCp1251("SCH\xcf\xf0\xe8\xe2\xe5\xf2`0`0`255`~"), state);
    EXPECT_EQ(t.runs[0].length, 6);
    EXPECT_EQ(t.text.substr(0, 6), decodeCp1251("\xcf\xf0\xe8\xe2\xe5\xf2"));
    EXPECT_EQ(t.runs[1].start, 8);
}

}  // namespace
}  // namespace pochta
