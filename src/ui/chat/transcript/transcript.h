// The transcript computation: from an "SCH" reply to the text of the twenty
// shown lines and their coloured runs, updating the client state on the way
// (ChatLines and the colour slots 1 to 20). The chat window then writes the
// result into its rich text box (ui/chat/transcript_view.h).
//
// Each line ends with its author's colour suffix: a backtick, red, a
// backtick, green, a backtick, blue and a backtick. Only backticks among the
// last 14 characters of a line count (the scan window); the first of them
// cuts the shown text, the pieces after the second, third and fourth give
// red, green and blue (read by readNumber; blue rounded at once, red and
// green stored as real numbers and rounded when used; a component outside
// 0..255 counts as its nearest bound). A component the suffix lacks keeps 1.
//
// Cases decided here:
// - a line shorter than 14 characters is scanned from its first character;
// - a non-empty line with no backtick in its scan window is shown whole,
//   in (1, 1, 1);
// - fields past slot 1000 of ChatLines have no slot and are ignored;
// - starts and lengths are 32-bit, so a transcript of any length is exact.
// Std only; pure apart from the state it is given.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "state/module1.h"

namespace pochta {

struct TranscriptRun {
    std::int32_t start = 0;   // offset of the line's first character, from 0
    std::int32_t length = 0;  // characters of the shown line
    std::int32_t colour = 0;  // red + 256 green + 65536 blue
    friend bool operator==(const TranscriptRun&, const TranscriptRun&) = default;
};

struct Transcript {
    std::u16string text;  // twenty lines, each followed by CR LF
    std::array<TranscriptRun, Module1::kShownLines> runs{};
    friend bool operator==(const Transcript&, const Transcript&) = default;
};

// Splits the reply into ChatLines, cuts slots 1 to 20 to their shown text,
// sets colour slots 1 to 20 and returns the transcript. Slot 0 of every table
// is left alone.
Transcript computeTranscript(std::u16string_view reply, Module1& state);

}  // namespace pochta
