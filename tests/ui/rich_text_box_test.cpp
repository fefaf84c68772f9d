// The rich text box: Text with CR LF, offsets that count CR LF as two
// characters although the document holds one paragraph break, colouring
// exactly the selected characters, the caret at the end, and the extra call.
#include "ui/richtext/rich_text_box.h"

#include <gtest/gtest.h>

#include <QTextDocument>

#include "state/colour.h"
#include "support/recording_services.h"

namespace pochta {
namespace {

constexpr std::int32_t kRed = 255;
constexpr std::int32_t kBlue = 255 * 65536;

class RichTextBoxTest : public ::testing::Test {
  protected:
    testing::EnsureApplication application;
    RichTextBox box;

    void colour(std::int32_t start, std::int32_t length, std::int32_t value) {
        box.setSelStart(start);
        box.setSelLength(length);
        box.setSelColor(value);
    }
};

TEST_F(RichTextBoxTest, TextReadsBackAsWrittenAndDocumentHoldsOneBreakPerCrLf) {
    const QString texts[] = {
        "",
        "a\r\nb\r\n",
        "\r\n\r\n",
        "lone\rcr and lone\nlf",
        "ends in cr\r",
        QString::fromUtf8("ЧАТ!\r\n"),
        QString("x") + QChar(0xFDD0) + "y",
    };
    for (const QString& text : texts) {
        box.setText(text);
        EXPECT_EQ(box.Text(), text) << text.toStdString();
        const auto pairs = text.count(QStringLiteral("\r\n"));
        EXPECT_EQ(box.document()->blockCount(), pairs + 1) << text.toStdString();
        EXPECT_EQ(box.document()->characterCount() - 1, text.size() - pairs) << text.toStdString();
    }
}

TEST_F(RichTextBoxTest, OffsetsMapToDocumentPositions) {
    box.setText("ab\r\ncd\r\n");
    // Between a CR and its LF the offset stands on the paragraph break.
    const int expected[] = {0, 1, 2, 2, 3, 4, 5, 5, 6};
    for (std::int32_t offset = 0; offset <= 8; ++offset) {
        EXPECT_EQ(box.documentPosition(offset), expected[offset]) << "offset " << offset;
    }
}

TEST_F(RichTextBoxTest, SelColorColoursExactlyTheSelection) {
    box.setText("ab\r\ncd\r\nef");
    const std::int32_t before = box.colourAt(0);
    colour(1, 5, kRed);  // b, CR LF, c, d
    const std::int32_t expected[] = {before, kRed,   kRed,   kRed,   kRed,
                                     kRed,   before, before, before, before};
    for (std::int32_t offset = 0; offset < 10; ++offset) {
        if (offset == 2 || offset == 6 || offset == 7)
            continue;  // CR and LF are no characters
        EXPECT_EQ(box.colourAt(offset), expected[offset]) << "offset " << offset;
    }
    colour(8, 0, kBlue);  // a run of length 0 colours nothing
    EXPECT_EQ(box.colourAt(8), before);
}

TEST_F(RichTextBoxTest, WritingTextDiscardsColouringAndReadingChangesNothing) {
    box.setText("first\r\n");
    const std::int32_t plainColour = box.colourAt(0);
    colour(0, 5, kRed);
    box.setSelStart(2);
    box.setSelLength(2);
    const QTextCursor selection = box.textCursor();
    (void)box.Text();
    EXPECT_EQ(box.textCursor(), selection);
    EXPECT_EQ(box.colourAt(0), kRed);

    box.setText("second\r\n");
    EXPECT_EQ(box.colourAt(0), plainColour);
}

TEST_F(RichTextBoxTest, SelStartAtTheEndPutsTheCaretAfterTheLastCharacter) {
    box.setText("one\r\ntwo\r\n");
    box.setSelStart(10);
    box.setSelLength(0);
    EXPECT_EQ(box.textCursor().position(), box.document()->characterCount() - 1);
    EXPECT_FALSE(box.textCursor().hasSelection());
    // Out of range writes are clamped to the text.
    box.setSelStart(50);
    box.setSelLength(7);
    EXPECT_EQ(box.selStart(), 10);
    EXPECT_EQ(box.selLength(), 0);
}

TEST_F(RichTextBoxTest, OffsetsBeyondSixteenBitsStayExact) {
    QString text;
    for (int i = 0; i < 500; ++i)
        text += QString(98, u'x') + "\r\n";  // 50000 characters
    box.setText(text);
    colour(40001, 3, kBlue);  // the second to fourth x of line 401
    EXPECT_EQ(box.colourAt(40000), box.colourAt(0));
    EXPECT_EQ(box.colourAt(40001), kBlue);
    EXPECT_EQ(box.colourAt(40003), kBlue);
    EXPECT_EQ(box.colourAt(40004), box.colourAt(0));
    EXPECT_EQ(box.documentPosition(40001), 40001 - 400);
}

TEST_F(RichTextBoxTest, ExtraCallChangesNoTextColourOrSelection) {
    box.setText("ab\r\n");
    colour(0, 1, kRed);
    box.setSelStart(1);
    const QTextCursor selection = box.textCursor();
    box.extraCall();
    box.extraCall();
    EXPECT_EQ(box.extraCalls(), 2);
    EXPECT_EQ(box.Text(), "ab\r\n");
    EXPECT_EQ(box.colourAt(0), kRed);
    EXPECT_EQ(box.textCursor(), selection);
}

TEST_F(RichTextBoxTest, BatchShowsTheLastSelectionAtItsEnd) {
    {
        RichTextBox::Batch batch(box);
        box.setText("one\r\ntwo\r\n");
        colour(5, 3, kRed);
        box.setSelStart(10);
        box.setSelLength(0);
    }
    EXPECT_EQ(box.colourAt(5), kRed);
    EXPECT_EQ(box.textCursor().position(), box.documentPosition(10));
}

}  // namespace
}  // namespace pochta
