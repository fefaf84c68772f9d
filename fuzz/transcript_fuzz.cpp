// Fuzz target: the transcript computation on any "SCH" reply. The input
// (code page 1251 bytes) follows the code "SCH". Checks the layout of the
// result (twenty lines, each followed by CR LF, runs that match the text),
// that every shown line is its field cut at a backtick of its scan window,
// that the line table holds fields 1 to 1000 and nothing past it, and that a
// rebuild depends only on its reply, not on what an earlier reply left.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "protocol/cp1251.h"
#include "protocol/facts.h"
#include "protocol/message.h"
#include "ui/chat/transcript/transcript.h"

namespace {

using namespace pochta;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u16string reply =
        std::u16string(code::SCH) +
        decodeCp1251(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::vector<std::u16string_view> fields = splitFields(reply);

    Module1 state;
    state.setOwnColour(7, 8, 9);
    const Transcript result = computeTranscript(reply, state);

    std::size_t at = 0;
    for (std::size_t i = 1; i <= Module1::kShownLines; ++i) {
        const TranscriptRun& run = result.runs[i - 1];
        const std::u16string shown = state.ChatLines[i].toText();
        FUZZ_CHECK(run.start == static_cast<std::int32_t>(at));
        FUZZ_CHECK(run.length == static_cast<std::int32_t>(shown.size()));
        FUZZ_CHECK(result.text.compare(at, shown.size(), shown) == 0);
        FUZZ_CHECK(result.text.compare(at + shown.size(), 2, u"\r\n") == 0);
        FUZZ_CHECK(run.colour >= 0 && run.colour <= 0xFFFFFF);
        at += shown.size() + 2;

        const std::u16string_view field = i <= fields.size() ? fields[i - 1] : u"";
        // Cut at the first backtick of the scan window, or shown whole
        // when the window holds none.
        const std::size_t window =
            field.size() > kColourSuffixWindow ? field.size() - kColourSuffixWindow : 0;
        const std::size_t cut = field.find(kColourSeparator, window);
        FUZZ_CHECK(shown == field.substr(0, cut));
    }
    FUZZ_CHECK(result.text.size() == at);
    for (std::size_t k = Module1::kShownLines + 1; k < Module1::kChatSlots; ++k) {
        if (k <= fields.size())
            FUZZ_CHECK(state.ChatLines[k].toText() == fields[k - 1]);
        else
            FUZZ_CHECK(state.ChatLines[k].isEmpty());
    }
    FUZZ_CHECK(state.ChatLines[0].isEmpty());
    FUZZ_CHECK(state.ownColour() == (Rgb{7, 8, 9}));

    // The same reply after another one gives the same transcript.
    Module1 used;
    computeTranscript(u"SCHa`300`-5`&HFF`x~~nick: b`1`2`3`~", used);
    const Transcript again = computeTranscript(reply, used);
    FUZZ_CHECK(again.text == result.text);
    FUZZ_CHECK(again.runs == result.runs);
    for (std::size_t i = 1; i <= Module1::kShownLines; ++i) {
        FUZZ_CHECK(used.ChatLines[i] == state.ChatLines[i]);
        FUZZ_CHECK(used.ColorR[i] == state.ColorR[i] && used.ColorG[i] == state.ColorG[i] &&
                   used.ColorB[i] == state.ColorB[i]);
    }
    return 0;
}
