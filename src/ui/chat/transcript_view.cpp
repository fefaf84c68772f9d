#include "ui/chat/transcript_view.h"

#include <utility>

namespace pochta {

void TranscriptView::show(Transcript transcript) {
    const auto end = static_cast<std::int32_t>(transcript.text.size());
    if (shown_ && *shown_ == transcript &&
        box_.Text() == QStringView(transcript.text.data(), end)) {
        // Outside a batch: an edit block, even an empty one, is an edit of
        // the document and lays it out again.
        box_.setSelStart(end);
        box_.setSelLength(0);
        return;
    }
    {
        RichTextBox::Batch batch(box_);
        box_.setText(QString::fromStdU16String(transcript.text));
        for (const TranscriptRun& run : transcript.runs) {
            box_.setSelStart(run.start);
            box_.setSelLength(run.length);
            box_.setSelColor(run.colour);
        }
        box_.setSelStart(end);
        box_.setSelLength(0);
    }
    shown_ = std::move(transcript);
}

}  // namespace pochta
