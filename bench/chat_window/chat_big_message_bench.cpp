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
// Then two messages of pictures a peer packs as zip pictures: 100 blank
// 5000 x 5000 PNGs, and 20 small PNGs each padded to 64 MiB (1.7 MB of
// body): for each, the time until the message was shown, and the longest
// turn of the event loop from the send until every picture was decoded or
// refused on the workers and swapped in (goal: 200 ms), slowest of the
// repetitions. The same for three bodies of a peer's data decoded from
// Base64: one custom face of a 9.2 MB PNG, one of a 5 MB GIF of a million
// extension blocks, twelve offline files of 512 KiB (8.4 MB), and ten
// chats of the 9.2 MB face in a row. Last, a chat of 16 MiB of text (the
// largest frame less 4 KiB), from the send until it was laid out whole: the
// time until it was shown, until its text was in whole, until it was laid
// out whole, and the longest turn
// of the event loop meanwhile (goal: 200 ms), slowest of the repetitions;
// and three such chats to carol's window, hidden until all three wait in the
// store, from the window shown until the three are laid out whole: the time
// until the window first answers (a posted event handled), until the three
// are laid out, and the longest turn meanwhile (goal: 200 ms).
#include "ratio_reporter.h"

#include "chat_bed.h"

#include "chat/held_messages.h"
#include "utility/user_set.h"

#include "platform/text.h"
#include "platform/zip.h"
#include "richedit/picture_objects.h"
#include "richedit/rich_format.h"
#include "richedit/vis_rich_edit.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace chatbench;

namespace {

constexpr double kGoalMs = 200;
constexpr size_t kPlainBytes = 1350000;

ChatBed* g_bed = nullptr;
std::string g_faces50k;
std::string g_faces100k;
std::string g_plain; // UTF-8, kPlainBytes long
std::string g_pictures100;
std::string g_padded20;
std::string g_face9m;    // one custom face of a 9.2 MB PNG
std::string g_gifBlocks; // one custom face of a 5 MB GIF of a million extension blocks
std::string g_files12;   // twelve offline files of 512 KiB
std::string g_plain16m;  // 16 MiB less 4 KiB of text, UTF-8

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

// The server's send of the stanza: on a thread of its own, as a stanza of
// megabytes fills the socket before the client, on the UI thread, reads it.
std::thread g_sending;

void JoinSending()
{
    if (g_sending.joinable())
        g_sending.join();
}

// Empties the window's view (outside the timing), then sends the stanza
// (which outlives the send: the caller joins it); the timer started as it
// was sent.
QElapsedTimer SendToEmptyView(benchmark::State& state, const std::string& stanza, int times = 1)
{
    ChatBed& bed = *g_bed;
    state.PauseTiming();
    JoinSending();
    bed.chat->HistoryView()->ClearContent();
    QCoreApplication::processEvents();
    bed.shown->Reset();
    state.ResumeTiming();
    QElapsedTimer sent;
    sent.start();
    g_sending = std::thread([&bed, &stanza, times] {
        for (int i = 0; i < times; ++i)
            bed.server.send(stanza);
    });
    return sent;
}

// A blank `side` x `side` PNG followed by `padding` zero bytes, zipped as a
// peer packs a picture file, in Base64.
std::string ZipPicture(int side, size_t padding)
{
    QImage image(side, side, QImage::Format_RGB888);
    image.fill(Qt::white);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    std::string bytes = png.toStdString();
    bytes.append(padding, '\0');
    QTemporaryDir folder;
    const std::string archive = folder.filePath("picture.zip").toStdString();
    if (!platform::WriteZip(archive, {{"picture.png", bytes}}))
        return {};
    QFile file(QString::fromStdString(archive));
    file.open(QIODevice::ReadOnly);
    return file.readAll().toBase64().toStdString();
}

// A body of `count` zip pictures after a short text.
std::string PictureBody(const std::string& data, int count)
{
    std::string body = "<OvikRichEditFormat><Object type=\"0\">pictures</Object>";
    for (int i = 0; i < count; ++i)
        body += "<Object type=\"3\" Data=\"" + data + "\" PicName=\"p.png\"/>";
    body += "</OvikRichEditFormat>";
    return "<![CDATA[" + body + "]]>";
}

// A picture of `side` x `side` pixels of noise as a PNG (about 3 bytes a
// pixel: it does not compress).
std::string NoisePng(int side)
{
    QImage image(side, side, QImage::Format_RGB888);
    uint32_t state = 12345;
    for (int y = 0; y < side; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < side * 3; ++x) {
            state = state * 1103515245u + 12345u;
            line[x] = static_cast<uchar>(state >> 16);
        }
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", 0);
    return png.toStdString();
}

// A GIF of one 1 x 1 image after `blocks` comment extensions.
std::string GifOfBlocks(int blocks)
{
    std::string gif("GIF89a\x01\x00\x01\x00\x00\x00\x00", 13);
    for (int i = 0; i < blocks; ++i)
        gif.append("\x21\xFE\x01x\x00", 5);
    gif.append("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);
    gif.append("\x02\x02\x4C\x01\x00\x3B", 6);
    return gif;
}

// A body of one custom face: the picture itself in Base64.
std::string FaceBodyOf(const std::string& picture)
{
    return "<![CDATA[<OvikRichEditFormat><Object type=\"0\">face</Object><Object type=\"2\" Data=\"" +
           QByteArray::fromStdString(picture).toBase64().toStdString() + "\"/></OvikRichEditFormat>]]>";
}

// A body of `count` offline files of `size` bytes of noise each.
std::string FilesBody(int count, size_t size)
{
    std::string body = "<OvikRichEditFormat><Object type=\"0\">files</Object>";
    uint32_t state = 777;
    for (int i = 0; i < count; ++i) {
        std::string bytes(size, '\0');
        for (char& c : bytes) {
            state = state * 1103515245u + 12345u;
            c = static_cast<char>(state >> 16);
        }
        QTemporaryDir folder;
        const std::string archive = folder.filePath("file.zip").toStdString();
        if (!platform::WriteZip(archive, {{"file.bin", bytes}}))
            return {};
        QFile file(QString::fromStdString(archive));
        file.open(QIODevice::ReadOnly);
        body += "<Object type=\"4\" Data=\"" + file.readAll().toBase64().toStdString() + "\" FileName=\"f" +
                std::to_string(i) + ".bin\"/>";
    }
    body += "</OvikRichEditFormat>";
    return "<![CDATA[" + body + "]]>";
}

// The pictures of the view still waiting for their decoder.
int WaitingPictures(CVisRichEditCtrl& view)
{
    CPictureObjects& pictures = view.Pictures();
    size_t seen = 0;
    int waiting = 0;
    for (int i = 0; seen < pictures.Count() && i < pictures.NextInsertionIndex(); ++i) {
        if (const CPictureObjects::Object* object = pictures.ObjectByInsertion(i)) {
            ++seen;
            if (CPictureObjects::IsWaiting(*object))
                ++waiting;
        }
    }
    return waiting;
}

// Where a message on its way to the view stands: the view's text, layout
// and pictures, the messages shown and the work of the reader, decoder and
// server threads. A wait on the message gives up once none of them moved
// for the stall limit, however long it took until then.
int64_t MessageProgress(CVisRichEditCtrl& view)
{
    return ViewProgress(view) ^ (static_cast<int64_t>(WaitingPictures(view)) << 48) ^
           (static_cast<int64_t>(g_bed->shown->Count()) << 32) ^ (benchsupport::OtherThreadsCpuTicks() << 8);
}

// Per picture message: the time until it was shown, and the longest turn
// of the event loop from the send until no picture waited (ms; the slowest
// repetition).
struct PictureStall {
    double shownMs = -1;
    double longestTurnMs = -1;
};
std::map<std::string, PictureStall> g_pictureStall;

// Sends the body once and runs the UI thread, one timed turn at a time,
// until the window has shown it, every picture in it has arrived and, when
// `untilText` is given, the view shows that text (an offline file's block,
// which follows once the file is stored: a view emptied before it came
// would leave the window waiting for it).
void ShowPicturesOnce(benchmark::State& state, const char* name, const std::string& body, int times = 1,
                      const QString& untilText = QString())
{
    ChatBed& bed = *g_bed;
    CVisRichEditCtrl& view = *bed.chat->HistoryView();
    const std::string stanza = ChatBed::Stanza(body);
    PictureStall& stall = g_pictureStall[name];
    for (auto _ : state) {
        const QElapsedTimer sent = SendToEmptyView(state, stanza, times);
        double shown = -1;
        double longest = 0;
        const auto arrived = [&] {
            return shown >= 0 && WaitingPictures(view) == 0 &&
                   (untilText.isEmpty() || view.document()->toPlainText().contains(untilText));
        };
        benchsupport::StallBound bound;
        while (!arrived()) {
            bound.Watch([&] { return MessageProgress(view); });
            if (bound.Stalled())
                GiveUp(std::string(name) + ": the pictures did not arrive (shown: " + (shown < 0 ? "no" : "yes") +
                           ", " + std::to_string(WaitingPictures(view)) + " waiting; the view ends: " +
                           view.document()->toPlainText().right(200).toStdString() + ")",
                       bound);
            QElapsedTimer turn;
            turn.start();
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            longest = std::max(longest, turn.nsecsElapsed() / 1e6);
            if (shown < 0 && bed.shown->Count() >= times)
                shown = sent.nsecsElapsed() / 1e6;
        }
        JoinSending();
        benchmark::DoNotOptimize(bed.chat->grab());
        stall.shownMs = std::max(stall.shownMs, shown);
        stall.longestTurnMs = std::max(stall.longestTurnMs, longest);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stanza.size()));
}

void BM_Pictures100Shown(benchmark::State& state) { ShowPicturesOnce(state, "BM_Pictures100Shown", g_pictures100); }
void BM_Padded20Shown(benchmark::State& state) { ShowPicturesOnce(state, "BM_Padded20Shown", g_padded20); }
void BM_Face9MShown(benchmark::State& state) { ShowPicturesOnce(state, "BM_Face9MShown", g_face9m); }
void BM_GifBlocksShown(benchmark::State& state) { ShowPicturesOnce(state, "BM_GifBlocksShown", g_gifBlocks); }
void BM_Files12Shown(benchmark::State& state)
{
    ShowPicturesOnce(state, "BM_Files12Shown", g_files12, 1, QStringLiteral("另存为"));
}
void BM_TenFacesShown(benchmark::State& state) { ShowPicturesOnce(state, "BM_TenFacesShown", g_face9m, 10); }

// Sends the body once and runs the UI thread until the window has shown it
// and painted.
void ShowOnce(benchmark::State& state, const char* name, const std::string& body)
{
    ChatBed& bed = *g_bed;
    CVisRichEditCtrl& view = *bed.chat->HistoryView();
    const std::string stanza = ChatBed::Stanza(body);
    Completion& completion = g_completion[name];
    for (auto _ : state) {
        const QElapsedTimer sent = SendToEmptyView(state, stanza);
        Pump([&] { return bed.shown->Count() >= 1; },
             [&] { return std::string(name) + ": the chat window did not show the message"; },
             [&] { return MessageProgress(view); });
        JoinSending();
        benchmark::DoNotOptimize(bed.chat->grab());
        state.PauseTiming();
        double longest = sent.nsecsElapsed() / 1e6;
        benchsupport::StallBound bound;
        while (view.HasDeferredText()) {
            bound.Watch([&] { return MessageProgress(view); });
            if (bound.Stalled())
                GiveUp(std::string(name) + ": the message was not laid out whole", bound);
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

// The 16 MiB chat: the longest turn of the event loop from the send until
// it is laid out whole, its hidden paragraphs included (slowest repetition).
PictureStall g_big16Stall;
double g_big16TextInMs = -1; // until its text was in the view whole
double g_big16WholeMs = -1;

void BM_Text16MiBLaidOut(benchmark::State& state)
{
    ChatBed& bed = *g_bed;
    CVisRichEditCtrl& view = *bed.chat->HistoryView();
    const std::string stanza = ChatBed::Stanza(g_plain16m);
    for (auto _ : state) {
        const QElapsedTimer sent = SendToEmptyView(state, stanza);
        double shown = -1;
        double textIn = -1;
        double longest = 0;
        benchsupport::StallBound bound;
        while (shown < 0 || view.HasDeferredText()) {
            bound.Watch([&] { return MessageProgress(view); });
            if (bound.Stalled())
                GiveUp(std::string("BM_Text16MiBLaidOut: not laid out whole (shown: ") + (shown < 0 ? "no" : "yes") +
                           ")",
                       bound);
            QElapsedTimer turn;
            turn.start();
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            longest = std::max(longest, turn.nsecsElapsed() / 1e6);
            if (shown < 0 && bed.shown->Count() >= 1)
                shown = sent.nsecsElapsed() / 1e6;
            if (shown >= 0 && textIn < 0 && !view.HasPendingSlices())
                textIn = sent.nsecsElapsed() / 1e6;
        }
        JoinSending();
        g_big16Stall.shownMs = std::max(g_big16Stall.shownMs, shown);
        g_big16TextInMs = std::max(g_big16TextInMs, textIn);
        g_big16Stall.longestTurnMs = std::max(g_big16Stall.longestTurnMs, longest);
        g_big16WholeMs = std::max(g_big16WholeMs, sent.nsecsElapsed() / 1e6);
        state.PauseTiming();
        view.ClearContent();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stanza.size()));
}

// Three 16 MiB chats held for carol's hidden window, then the window shown
// (slowest repetition).
struct HeldOpen {
    double firstAnswerMs = -1;
    double wholeMs = -1;
    double longestTurnMs = -1;
};
HeldOpen g_held16;

void BM_ThreeHeld16MiBLaidOut(benchmark::State& state)
{
    constexpr size_t kHeld = 3;
    ChatBed& bed = *g_bed;
    const std::string stanza = "<message from=\"carol\" to=\"alice\" type=\"chat\"><body color=\"0\" "
                               "height=\"-12\" facename=\"微软雅黑\">" + g_plain16m + "</body></message>";
    const CUserSet* settings = ChatEnvironment().UserSet();
    const std::wstring account = settings ? settings->account : std::wstring();
    for (auto _ : state) {
        state.PauseTiming();
        JoinSending();
        auto* carol = dynamic_cast<CChatDialog*>(bed.manager.GetOrCreate(DLG_CHAT, L"carol"));
        if (!carol) {
            state.SkipWithError("no chat window for carol");
            break;
        }
        const std::wstring name = ChatEnvironment().FriendDisplayName(L"carol");
        ShownMessages shown(*carol->HistoryView(), name.empty() ? L"carol" : name);
        bed.context.target = carol;
        // Sent from a thread of its own: the client reads them on this one.
        g_sending = std::thread([&bed, &stanza] {
            for (size_t i = 0; i < kHeld; ++i)
                bed.server.send(stanza);
        });
        // All three wait in the store, nothing of them laid out.
        Pump([&] { return chat::HeldMessages().Count(account, L"carol") >= kHeld; },
             [] { return std::string("BM_ThreeHeld16MiBLaidOut: the chats did not reach carol's store"); },
             [&] {
                 return static_cast<int64_t>(chat::HeldMessages().Count(account, L"carol")) ^
                        (benchsupport::OtherThreadsCpuTicks() << 8);
             });
        JoinSending();
        state.ResumeTiming();
        QElapsedTimer opened;
        opened.start();
        carol->show();
        bool answered = false;
        QTimer::singleShot(0, carol, [&answered] { answered = true; });
        double firstAnswer = -1;
        double longest = opened.nsecsElapsed() / 1e6;
        benchsupport::StallBound bound;
        while (shown.Count() < static_cast<int>(kHeld) || carol->HistoryView()->HasDeferredText()) {
            bound.Watch([&] {
                return ViewProgress(*carol->HistoryView()) ^ (static_cast<int64_t>(shown.Count()) << 32) ^
                       (benchsupport::OtherThreadsCpuTicks() << 8);
            });
            if (bound.Stalled())
                GiveUp("BM_ThreeHeld16MiBLaidOut: " + std::to_string(shown.Count()) + " of " + std::to_string(kHeld) +
                           " laid out",
                       bound);
            QElapsedTimer turn;
            turn.start();
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            longest = std::max(longest, turn.nsecsElapsed() / 1e6);
            if (answered && firstAnswer < 0)
                firstAnswer = opened.nsecsElapsed() / 1e6;
        }
        g_held16.firstAnswerMs = std::max(g_held16.firstAnswerMs, firstAnswer);
        g_held16.wholeMs = std::max(g_held16.wholeMs, opened.nsecsElapsed() / 1e6);
        g_held16.longestTurnMs = std::max(g_held16.longestTurnMs, longest);
        state.PauseTiming();
        bed.context.target = bed.chat;
        bed.manager.RecycleByKey(DLG_CHAT, L"carol");
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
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
             [] { return std::string("BM_PlainTextIntakeOnly: the record did not reach the window"); },
             [] { return benchsupport::OtherThreadsCpuTicks(); });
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
OVIK_BIG_MESSAGE_BENCH(BM_Pictures100Shown);
OVIK_BIG_MESSAGE_BENCH(BM_Padded20Shown);
OVIK_BIG_MESSAGE_BENCH(BM_Face9MShown);
OVIK_BIG_MESSAGE_BENCH(BM_GifBlocksShown);
OVIK_BIG_MESSAGE_BENCH(BM_Files12Shown);
OVIK_BIG_MESSAGE_BENCH(BM_TenFacesShown);
OVIK_BIG_MESSAGE_BENCH(BM_Text16MiBLaidOut);
OVIK_BIG_MESSAGE_BENCH(BM_ThreeHeld16MiBLaidOut);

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
    g_pictures100 = PictureBody(ZipPicture(5000, 0), 100);
    g_padded20 = PictureBody(ZipPicture(64, size_t(64) << 20), 20);
    g_face9m = FaceBodyOf(NoisePng(1750));
    g_gifBlocks = FaceBodyOf(GifOfBlocks(1000000));
    g_files12 = FilesBody(12, size_t(512) << 10);
    g_plain16m = PlainText((size_t(16) << 20) - 4096);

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
    if (baseline < 0 || ms("BM_PlainTextIntakeOnly") < 0)
        benchsupport::NoFigure("the baseline or the session intake alone not timed");
    for (const auto& c : cases) {
        const double shown = ms(c.name);
        if (shown < 0)
            benchsupport::NoFigure(std::string(c.label) + ": not timed");
        std::printf("big message shown in the chat window, %s (%.2f MB): %.0f ms, baseline %.0f ms (goal < %.0f ms%s)\n",
                    c.label, c.bytes / 1e6, shown, baseline, kGoalMs,
                    benchsupport::Missed(shown < 0 || shown >= kGoalMs) ? ", missed" : "");
    }
    const struct {
        const char* label;
        const char* name;
        size_t bytes;
    } pictureCases[] = {
        {"100 blank 5000 x 5000 zip pictures", "BM_Pictures100Shown", g_pictures100.size()},
        {"20 zip pictures padded to 64 MiB", "BM_Padded20Shown", g_padded20.size()},
        {"one custom face of a 9.2 MB PNG", "BM_Face9MShown", g_face9m.size()},
        {"one custom face of a 5 MB GIF of a million extension blocks", "BM_GifBlocksShown", g_gifBlocks.size()},
        {"12 offline files of 512 KiB", "BM_Files12Shown", g_files12.size()},
        {"ten chats in a row, each one custom face of a 9.2 MB PNG", "BM_TenFacesShown", 10 * g_face9m.size()},
    };
    for (const auto& c : pictureCases) {
        const PictureStall stall = g_pictureStall[c.name];
        if (stall.longestTurnMs < 0)
            benchsupport::NoFigure(std::string(c.label) + ": not timed");
        std::printf("picture message, %s (%.2f MB): shown after %.0f ms, the longest event loop turn until every "
                    "picture arrived %.0f ms (goal < %.0f ms%s)\n",
                    c.label, c.bytes / 1e6, stall.shownMs, stall.longestTurnMs, kGoalMs,
                    benchsupport::Missed(stall.longestTurnMs < 0 || stall.longestTurnMs >= kGoalMs) ? ", missed" : "");
    }
    if (g_big16Stall.longestTurnMs < 0)
        benchsupport::NoFigure("the 16 MiB chat: not timed");
    std::printf("a 16 MiB chat to the shown window: shown after %.0f ms, its text in whole after %.0f ms, laid out whole "
                "after %.0f ms; the longest event loop turn meanwhile %.0f ms, baseline (QTextEdit given %.2f MB at "
                "once) %.0f ms (goal < %.0f ms%s)\n",
                g_big16Stall.shownMs, g_big16TextInMs, g_big16WholeMs, g_big16Stall.longestTurnMs, kPlainBytes / 1e6,
                baseline, kGoalMs,
                benchsupport::Missed(g_big16Stall.longestTurnMs < 0 || g_big16Stall.longestTurnMs >= kGoalMs)
                    ? ", missed"
                    : "");
    if (g_held16.longestTurnMs < 0)
        benchsupport::NoFigure("three held 16 MiB chats: not timed");
    std::printf("three 16 MiB chats held for a hidden window, the window shown: first answer after %.0f ms, laid out "
                "whole after %.0f ms; the longest event loop turn meanwhile %.0f ms, baseline (QTextEdit given %.2f MB "
                "at once) %.0f ms (goal < %.0f ms%s)\n",
                g_held16.firstAnswerMs, g_held16.wholeMs, g_held16.longestTurnMs, kPlainBytes / 1e6, baseline, kGoalMs,
                benchsupport::Missed(g_held16.longestTurnMs < 0 || g_held16.longestTurnMs >= kGoalMs) ? ", missed"
                                                                                                      : "");
    bed.reset();
    return benchsupport::ExitCode();
}
