// Writes a computed transcript (ui/chat/transcript/transcript.h) into the
// chat window's rich text box: the whole text, then the twenty colourings,
// then the caret after the last line with nothing selected, all in one
// edit block so the box is laid out once. Used by frmMail.
#pragma once

#include "ui/chat/transcript/transcript.h"
#include "ui/richtext/rich_text_box.h"

namespace pochta {

void applyTranscript(RichTextBox& box, const Transcript& transcript);

}  // namespace pochta
