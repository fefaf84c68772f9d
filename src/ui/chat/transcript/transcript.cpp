#include "ui/chat/transcript/transcript.h"

#include <cstddef>
#include <limits>

#include "protocol/facts.h"
#include "protocol/message.h"
#include "protocol/number_reading.h"
#include "state/colour.h"

namespace pochta {

namespace {

constexpr std::u16string_view kLineEnd = u"\r\n";

std::int32_t offset(std::size_t size) {
    // A reply of more than 2^31 characters cannot be read into memory here;
    // saturate rather than wrap all the same.
    constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
    return static_cast<std::int32_t>(size < kMax ? size : kMax);
}

// Reads the colour suffix of line i into colour slot i and returns the
// shown length of the line: the position of the first backtick in the scan
// window, or the whole line when the window holds none.
std::size_t readSuffix(std::u16string_view line, std::size_t i, Module1& state) {
    const std::size_t first =
        line.size() > kColourSuffixWindow ? line.size() - kColourSuffixWindow : 0;
    std::size_t cut = line.size();
    std::size_t mark = first;
    int count = 1;
    for (std::size_t p = first; p < line.size(); ++p) {
        if (line[p] != kColourSeparator)
            continue;
        const std::u16string_view piece =
            count == 1 ? std::u16string_view() : line.substr(mark + 1, p - mark - 1);
        switch (count) {
            case 1:
                cut = p;
                break;
            case 2:
                state.ColorR[i] = Value(readNumber(piece));
                break;
            case 3:
                state.ColorG[i] = Value(readNumber(piece));
                break;
            case 4:
                state.ColorB[i] = roundToInt16(readNumber(piece));
                break;
            default:
                break;
        }
        mark = p;
        ++count;
    }
    return cut;
}

}  // namespace

Transcript computeTranscript(std::u16string_view reply, Module1& state) {
    for (std::size_t i = 1; i <= Module1::kShownLines; ++i)
        state.ChatLines[i] = Value(std::u16string());
    forEachField(reply, [&state](std::size_t k, std::u16string_view field) {
        if (k >= Module1::kChatSlots)
            return false;
        state.ChatLines[k] = Value(std::u16string(field));
        return true;
    });

    Transcript result;
    for (std::size_t i = 1; i <= Module1::kShownLines; ++i) {
        state.ColorR[i] = Value(std::int16_t{1});
        state.ColorG[i] = Value(std::int16_t{1});
        state.ColorB[i] = 1;

        std::u16string line = state.ChatLines[i].toText();
        if (!line.empty()) {
            line.resize(readSuffix(line, i, state));
            state.ChatLines[i] = Value(line);
        }

        TranscriptRun& run = result.runs[i - 1];
        run.start = offset(result.text.size());
        run.length = offset(line.size());
        run.colour = colourValue(
            makeRgb(state.ColorR[i].toInt16(), state.ColorG[i].toInt16(), state.ColorB[i]));
        result.text += line;
        result.text += kLineEnd;
    }
    return result;
}

}  // namespace pochta
