// One very large chat message, from the scripted IM server's send to the
// message shown in the open chat window's conversation view and the window
// painted: a body of 50,000 faces, one of 100,000 faces (both as the
// client's writer makes them) and 1.35 MB of plain text. The baseline,
// measured in the same run: a plain QTextEdit of the view's size given the
// same 1.35 MB text with setPlainText and painted. Beside them the session
// intake of the plain text alone, to a window that only frees the record.
// Goal: any such message is shown in under 0.2 s. After the figures, for
// each body, the time until the whole body was laid out (a long run is laid
// out part by part from the event loop once its end is shown) and the
// longest turn of the event loop meanwhile, fastest of the repetitions.
#include "ratio_reporter.h"

#include "chat_bed.h"

#include "platform/text.h"
#include "richedit/rich_format.h"
#include "richedit/vis_rich_edit.h"

#include <QApplication>
#include <QTextEdit>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace chatbench;

namespace {

constexpr double kGoalMs = 200;
constexpr size_t kPlainBytes = 1350000;

ChatBed* g_bed = nullptr;
std::string g_faces50k;
std::string g_faces100k;
std::string g_plain; // UTF-8, kPlainBytes long

// Per benchmark: until the body was laid out whole, and the longest turn of
// the event loop until then (ms; the fastest repetition).
struct Completion {
    double wholeMs = 1e18;
    double longestTurnMs = 1e18;
};
std::map<std::string, Completion> g_completion;

// Chinese and Latin as people write them, repeated to `bytes` of UTF-8.
std::string PlainText(size_t bytes)
{
    const std::string sentence = "下午三点在三楼会议室开会，请带上季度报告和预算表。Please bring the Q3 report. ";
    std::string text;
    while (text.size() + sentence.size() <= bytes)
        text += sentence;
    text.append(bytes - text.size(), 'x');
    return text;
}

// A body of `count` system faces after a short text, as the writer makes it.
std::string FaceBody(int count)
{
    const std::wstring face = (BinaryFolder() + "face/7.gif").toStdWString();
    std::vector<richedit::ContentPiece> content{richedit::ContentPiece::Text(L"看这些")};
    for (int i = 0; i < count; ++i)
        content.push_back(richedit::ContentPiece::Object(richedit::PictureInfo(face, 9007, richedit::kSystemFace, L"7.gif")));
    const richedit::WriteResult written = richedit::WriteRichContent(content, L"", L"", 0);
    return "<![CDATA[" + platform::W2UTF8(written.text) + "]]>";
}

// Sends the body once and runs the UI thread until the window has shown it
// and painted.
void ShowOnce(benchmark::State& state, const char* name, const std::string& body)
{
    ChatBed& bed = *g_bed;
    CVisRichEditCtrl& view = *bed.chat->HistoryView();
    const std::string stanza = ChatBed::Stanza(body);
    Completion& completion = g_completion[name];
    for (auto _ : state) {
        state.PauseTiming();
        view.ClearContent();
        QCoreApplication::processEvents();
        bed.shown->Reset();
        state.ResumeTiming();
        QElapsedTimer sent;
        sent.start();
        bed.server.send(stanza);
        Pump([&] { return bed.shown->Count() >= 1; },
             [&] { return std::string(name) + ": the chat window did not show the message"; });
        benchmark::DoNotOptimize(bed.chat->grab());
        state.PauseTiming();
        double longest = sent.nsecsElapsed() / 1e6;
        while (view.HasDeferredText()) {
            QElapsedTimer turn;
            turn.start();
            QCoreApplication::processEvents();
            longest = std::max(longest, turn.nsecsElapsed() / 1e6);
        }
        completion.wholeMs = std::min(completion.wholeMs, sent.nsecsElapsed() / 1e6);
        completion.longestTurnMs = std::min(completion.longestTurnMs, longest);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stanza.size()));
}

void BM_Faces50000Shown(benchmark::State& state) { ShowOnce(state, "BM_Faces50000Shown", g_faces50k); }
void BM_Faces100000Shown(benchmark::State& state) { ShowOnce(state, "BM_Faces100000Shown", g_faces100k); }
void BM_PlainTextShown(benchmark::State& state) { ShowOnce(state, "BM_PlainTextShown", g_plain); }

// The same plain text through the session intake alone.
void BM_PlainTextIntakeOnly(benchmark::State& state)
{
    ChatBed& bed = *g_bed;
    FreeingWindow sink;
    bed.context.target = &sink;
    const std::string stanza = ChatBed::Stanza(g_plain);
    for (auto _ : state) {
        g_freed = 0;
        bed.server.send(stanza);
        Pump([] { return g_freed.load() >= 1; },
             [] { return std::string("BM_PlainTextIntakeOnly: the record did not reach the window"); });
    }
    bed.context.target = bed.chat;
}

// The baseline: a plain QTextEdit of the view's size shows the same text.
void BM_QTextEditSetPlainText(benchmark::State& state)
{
    const QString text = QString::fromUtf8(g_plain);
    const QSize size = g_bed->chat->HistoryView()->size();
    for (auto _ : state) {
        state.PauseTiming();
        auto edit = std::make_unique<QTextEdit>();
        edit->resize(size);
        edit->show();
        QCoreApplication::processEvents();
        state.ResumeTiming();
        edit->setPlainText(text);
        benchmark::DoNotOptimize(edit->grab());
        state.PauseTiming();
        edit.reset();
        state.ResumeTiming();
    }
}

#define OVIK_BIG_MESSAGE_BENCH(name)                                                                                  \
    BENCHMARK(name)->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond)->ComputeStatistics( \
        "min", benchsupport::fastest)
OVIK_BIG_MESSAGE_BENCH(BM_QTextEditSetPlainText);
OVIK_BIG_MESSAGE_BENCH(BM_Faces50000Shown);
OVIK_BIG_MESSAGE_BENCH(BM_Faces100000Shown);
OVIK_BIG_MESSAGE_BENCH(BM_PlainTextShown);
OVIK_BIG_MESSAGE_BENCH(BM_PlainTextIntakeOnly);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    ::setenv("HOME", home.path().toUtf8().constData(), 1);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    auto bed = std::make_unique<ChatBed>();
    g_bed = bed.get();
    if (!bed->Start())
        return 1;
    g_faces50k = FaceBody(50000);
    g_faces100k = FaceBody(100000);
    g_plain = PlainText(kPlainBytes);

    benchsupport::RatioReporter reporter(true);
    if (!benchsupport::RunBenchmarks(argc, argv, reporter))
        return 1;

    // In the benchmarks' unit, milliseconds.
    const auto ms = [&](const char* name) {
        const auto found = reporter.m_seconds.find(name);
        return found == reporter.m_seconds.end() ? -1.0 : found->second;
    };
    const double baseline = ms("BM_QTextEditSetPlainText");
    std::printf("baseline: QTextEdit setPlainText of the %.2f MB text, painted: %.0f ms\n", kPlainBytes / 1e6, baseline);
    std::printf("session intake alone of the %.2f MB text: %.0f ms\n", kPlainBytes / 1e6, ms("BM_PlainTextIntakeOnly"));
    const struct {
        const char* label;
        const char* name;
        size_t bytes;
    } cases[] = {
        {"50,000 faces", "BM_Faces50000Shown", g_faces50k.size()},
        {"100,000 faces", "BM_Faces100000Shown", g_faces100k.size()},
        {"plain text", "BM_PlainTextShown", g_plain.size()},
    };
    for (const auto& c : cases) {
        const Completion completion = g_completion[c.name];
        std::printf("  %s: laid out whole after %.0f ms, the longest event loop turn meanwhile %.0f ms\n", c.label,
                    completion.wholeMs, completion.longestTurnMs);
    }
    for (const auto& c : cases) {
        const double shown = ms(c.name);
        std::printf("big message shown in the chat window, %s (%.2f MB): %.0f ms, baseline %.0f ms (goal < %.0f ms%s)\n",
                    c.label, c.bytes / 1e6, shown, baseline, kGoalMs, shown < 0 || shown >= kGoalMs ? ", missed" : "");
    }
    bed.reset();
    return 0;
}
