// Writes a computed transcript (ui/chat/transcript/transcript.h) into the
// chat window's rich text box: the whole text, then the twenty colourings,
// then the caret after the last line with nothing selected, all in one
// edit block so the box is laid out once. Used by frmMail.
//
// The room is mostly quiet, and every "SCH" poll brings the same twenty
// lines again: a transcript equal to the last one written (and still the
// box's text) only puts the caret after the last line with nothing
// selected. The box ends as a rebuild would leave it (text, colours, caret,
// selection, scrolled to the caret), without a new layout of the document.
#pragma once

#include <optional>

#include "ui/chat/transcript/transcript.h"
#include "ui/richtext/rich_text_box.h"

namespace pochta {

class TranscriptView {
  public:
    explicit TranscriptView(RichTextBox& box) : box_(box) {}

    void show(Transcript transcript);

  private:
    RichTextBox& box_;
    std::optional<Transcript> shown_;  // the last transcript written
};

}  // namespace pochta
