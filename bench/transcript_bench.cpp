// The transcript rebuild the chat window does on every "SCH" reply:
// - the computation (computeTranscript) for a reply of 20 lines of 200
//   characters, and for one of 1000 fields;
// - its application to the chat window's rich text box (TranscriptView),
//   a different transcript each time, as when the room moves;
// - the floor: QTextEdit::setPlainText of the same text and the twenty colour
//   runs applied in one QTextCursor edit block.
// Both boxes are shown at the chat box's size and font under the offscreen
// platform, and both finish their layout inside the timed loop.
#include <benchmark/benchmark.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <memory>

#include "sample_reply.h"
#include "state/colour.h"
#include "ui/chat/transcript/transcript.h"
#include "ui/chat/transcript_view.h"
#include "ui/fonts.h"
#include "ui/richtext/rich_text_box.h"
#include "ui/twips.h"

namespace {

constexpr std::size_t kLineChars = 200;

void computeTranscript(benchmark::State& state, std::size_t fields) {
    const std::u16string reply = pochta::bench::sampleReply(fields, kLineChars);
    pochta::Module1 module1;
    for (auto _ : state) {
        pochta::Transcript transcript = pochta::computeTranscript(reply, module1);
        benchmark::DoNotOptimize(transcript.text.data());
    }
}

void BM_ComputeTranscript20Lines(benchmark::State& state) {
    computeTranscript(state, 20);
}
BENCHMARK(BM_ComputeTranscript20Lines);

void BM_ComputeTranscript1000Fields(benchmark::State& state) {
    computeTranscript(state, 1000);
}
BENCHMARK(BM_ComputeTranscript1000Fields);

// Two transcripts that differ in every line, applied in turn, so that each
// iteration replaces the whole content as a new reply would.
std::array<pochta::Transcript, 2> twoTranscripts() {
    pochta::Module1 module1;
    const std::u16string first = pochta::bench::sampleReply(20, kLineChars);
    const std::u16string second = pochta::bench::sampleReply(21, kLineChars).substr(0, 3) +
                                  pochta::bench::sampleReply(21, kLineChars).substr(3 + 201);
    return {pochta::computeTranscript(first, module1), pochta::computeTranscript(second, module1)};
}

template <typename Box>
std::unique_ptr<Box> chatSizedBox() {
    auto box = std::make_unique<Box>();
    box->resize(pochta::twips::toPixels(4695), pochta::twips::toPixels(6015));
    box->setFont(pochta::fonts::msSansSerif(8.25, true));
    box->show();
    QApplication::processEvents();
    return box;
}

void finishLayout(QTextEdit& box) {
    benchmark::DoNotOptimize(box.document()->documentLayout()->documentSize());
}

void BM_ApplyTranscript(benchmark::State& state) {
    const auto transcripts = twoTranscripts();
    auto box = chatSizedBox<pochta::RichTextBox>();
    box->setBoxFont(pochta::fonts::msSansSerif(8.25, true));
    pochta::TranscriptView view(*box);
    std::size_t n = 0;
    for (auto _ : state) {
        view.show(transcripts[n++ % 2]);
        finishLayout(*box);
    }
}
BENCHMARK(BM_ApplyTranscript);

// The floor: the document's own text (one "\n" per line) and the runs at
// document positions, computed outside the loop.
void BM_ApplyFloorQTextEdit(benchmark::State& state) {
    struct Prepared {
        QString text;
        std::array<pochta::TranscriptRun, 20> runs;
    };
    std::array<Prepared, 2> prepared;
    const auto transcripts = twoTranscripts();
    for (std::size_t t = 0; t < 2; ++t) {
        prepared[t].text = QString::fromStdU16String(transcripts[t].text);
        prepared[t].text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        for (std::size_t i = 0; i < 20; ++i) {
            prepared[t].runs[i] = transcripts[t].runs[i];
            prepared[t].runs[i].start -= static_cast<std::int32_t>(i);  // one "\r" less per line
        }
    }
    auto box = chatSizedBox<QTextEdit>();
    std::size_t n = 0;
    for (auto _ : state) {
        const Prepared& p = prepared[n++ % 2];
        box->setPlainText(p.text);
        QTextCursor cursor(box->document());
        cursor.beginEditBlock();
        for (const pochta::TranscriptRun& run : p.runs) {
            const pochta::Rgb rgb = pochta::rgbFromColourValue(run.colour);
            QTextCharFormat format;
            format.setForeground(QColor(rgb.red, rgb.green, rgb.blue));
            cursor.setPosition(run.start);
            cursor.setPosition(run.start + run.length, QTextCursor::KeepAnchor);
            cursor.mergeCharFormat(format);
        }
        cursor.endEditBlock();
        finishLayout(*box);
    }
}
BENCHMARK(BM_ApplyFloorQTextEdit);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
