#include "ui/chat/transcript_view.h"

namespace pochta {

void applyTranscript(RichTextBox& box, const Transcript& transcript) {
    RichTextBox::Batch batch(box);
    box.setText(QString::fromStdU16String(transcript.text));
    for (const TranscriptRun& run : transcript.runs) {
        box.setSelStart(run.start);
        box.setSelLength(run.length);
        box.setSelColor(run.colour);
    }
    box.setSelStart(static_cast<std::int32_t>(transcript.text.size()));
    box.setSelLength(0);
}

}  // namespace pochta
