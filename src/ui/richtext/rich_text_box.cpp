#include "ui/richtext/rich_text_box.h"

#include <QAbstractTextDocumentLayout>
#include <QTextCharFormat>
#include <QTextDocument>
#include <algorithm>

#include "state/colour.h"

namespace pochta {

namespace {

constexpr char16_t kCr = u'\r';
constexpr char16_t kLf = u'\n';

// The document's text for a CR LF text: one paragraph break per CR LF, and
// a blank for every other character that the document would take as a break
// of its own, so that every other character stays one document position.
QString documentText(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == kCr && i + 1 < text.size() && text[i + 1] == kLf) {
            shown += QChar(kLf);
            ++i;
        } else if (c == kCr || c == kLf || c == 0xFDD0 || c == 0xFDD1) {
            shown += QChar(u' ');
        } else {
            shown += QChar(c);
        }
    }
    return shown;
}

}  // namespace

RichTextBox::RichTextBox(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setAcceptRichText(false);
    // Read-only, yet the caret shows and the user may select and copy.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

void RichTextBox::setBoxFont(const QFont& font) {
    boxFont_ = font;
    setFont(font);
    document()->setDefaultFont(font);
}

void RichTextBox::setInitialRichText(const QString& text, const QFont& font) {
    writeDocument(text, font);
}

void RichTextBox::setText(const QString& text) {
    writeDocument(text, boxFont_);
}

void RichTextBox::writeDocument(const QString& text, const QFont& font) {
    text_ = text;
    crlf_.clear();
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == kCr && text[i + 1] == kLf)
            crlf_.push_back(static_cast<std::int32_t>(i++));
    }

    QTextCharFormat format;
    format.setFont(font);
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    cursor.setBlockFormat(QTextBlockFormat());
    cursor.setBlockCharFormat(format);
    cursor.setCharFormat(format);
    cursor.insertText(documentText(text), format);
    cursor.endEditBlock();

    selStart_ = 0;
    selLength_ = 0;
    showSelection();
}

int RichTextBox::documentPosition(std::int32_t offset) const {
    offset = std::clamp(offset, 0, length());
    // Pairs that end at or before the offset count one position less each.
    const auto before = std::upper_bound(crlf_.begin(), crlf_.end(), offset - 2) - crlf_.begin();
    const auto pairs = static_cast<std::int32_t>(before);
    // An offset between a CR and its LF stands on the paragraph break.
    if (before < static_cast<std::ptrdiff_t>(crlf_.size()) && crlf_[before] == offset - 1) {
        return offset - 1 - pairs;
    }
    return offset - pairs;
}

void RichTextBox::setSelStart(std::int32_t start) {
    selStart_ = std::clamp(start, 0, length());
    selLength_ = 0;
    showSelection();
}

void RichTextBox::setSelLength(std::int32_t length) {
    selLength_ = std::clamp(length, 0, this->length() - selStart_);
    showSelection();
}

void RichTextBox::setSelColor(std::int32_t colour) {
    const int from = documentPosition(selStart_);
    const int to = documentPosition(selStart_ + selLength_);
    if (from == to)
        return;
    const Rgb rgb = rgbFromColourValue(colour);
    QTextCharFormat format;
    format.setForeground(QColor(rgb.red, rgb.green, rgb.blue));
    QTextCursor cursor(document());
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    cursor.mergeCharFormat(format);
}

void RichTextBox::showSelection() {
    if (batchDepth_ > 0)
        return;  // the batch shows it at its end
    QTextCursor cursor(document());
    cursor.setPosition(documentPosition(selStart_));
    if (hasFocus()) {
        cursor.setPosition(documentPosition(selStart_ + selLength_), QTextCursor::KeepAnchor);
    }
    setTextCursor(cursor);
}

void RichTextBox::focusInEvent(QFocusEvent* event) {
    QTextEdit::focusInEvent(event);
    showSelection();
}

void RichTextBox::focusOutEvent(QFocusEvent* event) {
    QTextEdit::focusOutEvent(event);
    showSelection();
}

void RichTextBox::extraCall() {
    ++extraCalls_;
    // Asking for the document's size makes the layout finish now.
    (void)document()->documentLayout()->documentSize();
}

std::int32_t RichTextBox::colourAt(std::int32_t offset) const {
    QTextCursor cursor(document());
    cursor.setPosition(std::min(documentPosition(offset) + 1, document()->characterCount() - 1));
    const QTextCharFormat format = cursor.charFormat();
    const QColor colour = format.hasProperty(QTextFormat::ForegroundBrush)
                              ? format.foreground().color()
                              : palette().color(QPalette::Text);
    return colourValue(Rgb{static_cast<std::uint8_t>(colour.red()),
                           static_cast<std::uint8_t>(colour.green()),
                           static_cast<std::uint8_t>(colour.blue())});
}

RichTextBox::Batch::Batch(RichTextBox& box) : box_(box) {
    if (box_.batchDepth_++ == 0) {
        box_.batchCursor_ = QTextCursor(box_.document());
        box_.batchCursor_.beginEditBlock();
    }
}

RichTextBox::Batch::~Batch() {
    if (--box_.batchDepth_ == 0) {
        box_.batchCursor_.endEditBlock();
        box_.batchCursor_ = QTextCursor();
        box_.showSelection();
    }
}

}  // namespace pochta
