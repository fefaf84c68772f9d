// The rich text box of the windows (the chat transcript rtxtChat and the
// colour previews rtxtPrimer), on QTextEdit, with the members the windows
// use:
// - Text(): the whole content as plain text with CR LF line ends; setText()
//   replaces the content and all colouring; reading it changes nothing.
// - setSelStart(), setSelLength(), setSelColor(): every colouring is these
//   three writes in this order and colours exactly the selected characters.
//   Offsets and lengths count characters as Text() does, CR LF as two,
//   although the document holds one paragraph break for each CR LF. They are
//   32-bit, so a text of any length works; writes outside the text are
//   clamped to it. SelStart equal to the length of Text() puts the caret
//   after the last character. Writing SelStart empties the selection.
// - extraCall(): the call the chat window makes when it loads and when it
//   is asked to close. It lays the document out now, so that nothing is
//   left pending when the window is first drawn or goes away. It changes no
//   text, no colour and no selection; extraCalls() counts the calls.
// - Batch: several writes in one edit block, laid out once at its end (the
//   transcript's twenty colourings).
//
// Text() is kept exactly as written; the document shows it with each CR LF
// as a paragraph break, and a lone CR or LF, which a single paragraph break
// could not give back, as a blank. The box is read-only: the program is the
// only writer, so Text() and the document never drift apart.
// GUI thread only.
#pragma once

#include <QFont>
#include <QString>
#include <QTextCursor>
#include <QTextEdit>
#include <cstdint>
#include <vector>

namespace pochta {

class RichTextBox : public QTextEdit {
    Q_OBJECT
  public:
    explicit RichTextBox(QWidget* parent = nullptr);

    // The control's own font: the font of text written through setText().
    void setBoxFont(const QFont& font);

    // The initial content of a window's box: `text` (CR LF line ends) in
    // `font`, in the control's default text colour.
    void setInitialRichText(const QString& text, const QFont& font);

    QString Text() const { return text_; }
    void setText(const QString& text);

    void setSelStart(std::int32_t start);
    void setSelLength(std::int32_t length);
    void setSelColor(std::int32_t colour);  // red + 256 green + 65536 blue

    std::int32_t selStart() const { return selStart_; }
    std::int32_t selLength() const { return selLength_; }

    void extraCall();
    int extraCalls() const { return extraCalls_; }

    // The colour value of the character at a Text() offset (for checks).
    std::int32_t colourAt(std::int32_t offset) const;

    // Document position of a Text() offset: each CR LF before it counts one.
    int documentPosition(std::int32_t offset) const;

    class Batch {
      public:
        explicit Batch(RichTextBox& box);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

      private:
        RichTextBox& box_;
    };

  protected:
    // The selection shows only while the box has the focus, so that a
    // colouring done from elsewhere (the colour picker) is seen in its
    // colour, not under the highlight.
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    void writeDocument(const QString& text, const QFont& font);
    void showSelection();
    std::int32_t length() const { return static_cast<std::int32_t>(text_.size()); }

    QString text_;
    std::vector<std::int32_t> crlf_;  // offsets of the CR of every CR LF, ascending
    QFont boxFont_;
    std::int32_t selStart_ = 0;
    std::int32_t selLength_ = 0;
    int extraCalls_ = 0;
    int batchDepth_ = 0;
    QTextCursor batchCursor_;
};

}  // namespace pochta
