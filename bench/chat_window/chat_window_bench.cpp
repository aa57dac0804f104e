// An open chat window receiving 10,000 messages from the scripted IM server
// (plain text, a face in every tenth, a picture in every fiftieth): from the
// socket through the session, the message layer and the posted record to the
// window's conversation view, painted once all have arrived. Beside it the
// same stanzas through the session intake and the message layer alone, to a
// window that only frees the records. After the ratio, the resident memory
// before and after one run of 10,000 shown messages, measured in a fresh
// process of this program (--memory-run): after the timed runs the
// allocator would hold what they freed, and the figure would show only
// what they did not leave behind. For the shown run, the repaints of the
// conversation view and whether the 10,000 messages were shown in under 5 s
// (on a real display as well: DISPLAY set and QT_QPA_PLATFORM=xcb). Apart, placing the window on a desktop where
// another program lists 1,024 windows on top (the most the desktop reader
// takes), beside placing it with only the main window in the way.
#include "ratio_reporter.h"

#include "chat_bed.h"

#include "common/window_place.h"
#include "platform/text.h"
#include "richedit/vis_rich_edit.h"

#include <QApplication>
#include <QDir>
#include <QImage>

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

using namespace chatbench;

namespace {

constexpr int kMessages = 10000;

struct Bed : ChatBed {
    std::vector<std::string> stanzas;
};

Bed* g_bed = nullptr;

// Counts the paint events of the conversation view's text.
class PaintCounter : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
    int paints = 0;
};

std::string Utf8(const std::wstring& text) { return platform::W2UTF8(text); }

std::vector<std::string> MakeStanzas(const QString& folder)
{
    const QString binary = QCoreApplication::applicationDirPath() + "/../bin/";
    CVisRichEditCtrl writer;
    writer.setPlainText(QStringLiteral("看这个 "));
    writer.moveCursor(QTextCursor::End);
    const std::wstring face = (binary + "face/7.gif").toStdWString();
    writer.InsertAnimatedImage(richedit::PictureInfo(face, 9007, 1, L"7.gif"), face);
    const std::wstring faceBody = writer.GetContentXml(folder.toStdWString(), folder.toStdWString(), 0).text;

    QImage picture(160, 100, QImage::Format_RGB32);
    picture.fill(QColor(0x80, 0xB0, 0xE0));
    const QString picturePath = folder + "/shot.png";
    picture.save(picturePath, "PNG");
    writer.ClearContent();
    writer.setPlainText(QStringLiteral("截图 "));
    writer.moveCursor(QTextCursor::End);
    writer.InsertAnimatedImage(richedit::PictureInfo(picturePath.toStdWString(), 0, 3, L"shot.png"),
                               picturePath.toStdWString());
    const std::wstring pictureBody = writer.GetContentXml(folder.toStdWString(), folder.toStdWString(), 0).text;

    std::vector<std::string> stanzas;
    for (int i = 0; i < kMessages; ++i) {
        std::string body;
        if (i % 50 == 0)
            body = "<![CDATA[" + Utf8(pictureBody) + "]]>";
        else if (i % 10 == 0)
            body = "<![CDATA[" + Utf8(faceBody) + "]]>";
        else
            body = "下午三点开会，请带上季度报告。 message " + std::to_string(i);
        stanzas.push_back(ChatBed::Stanza(body));
    }
    return stanzas;
}

// Sends every stanza and runs the UI thread until the target has taken all:
// the chat window has shown them, or the intake-only window freed them.
void RunOnce(Bed& bed)
{
    const bool toChat = bed.context.target == bed.chat;
    bed.shown->Reset();
    g_freed = 0;
    for (const std::string& stanza : bed.stanzas)
        bed.server.send(stanza);
    const auto taken = [&] { return toChat ? bed.shown->Count() : g_freed.load(); };
    Pump([&] { return taken() >= kMessages; },
         [&] {
             return std::string(toChat ? "the chat window showed " : "the intake-only window freed ") +
                    std::to_string(taken()) + " of " + std::to_string(kMessages) + " messages";
         },
         [&] { return static_cast<int64_t>(taken()); });
}

void BM_ChatWindowShown(benchmark::State& state)
{
    Bed& bed = *g_bed;
    bed.context.target = bed.chat;
    for (auto _ : state) {
        state.PauseTiming();
        bed.chat->HistoryView()->ClearContent();
        state.ResumeTiming();
        RunOnce(bed);
        // Painted: one full paint of the window with everything in it.
        benchmark::DoNotOptimize(bed.chat->grab());
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

void BM_SessionIntakeOnly(benchmark::State& state)
{
    Bed& bed = *g_bed;
    FreeingWindow sink;
    bed.context.target = &sink;
    for (auto _ : state)
        RunOnce(bed);
    bed.context.target = bed.chat;
    state.SetItemsProcessed(state.iterations() * kMessages);
}

// A 1280 x 800 screen with a panel; the main window on the left, and the
// chat window wanted partly over it.
const windowplace::Box kWorkArea{0, 0, 1280, 776};
const windowplace::Box kMainWindow{0, 0, 262, 560};
const windowplace::Box kChatFrame{100, 140, 640, 632};

// 1,024 frames of 80 to 400 pixels a side strewn over the work area (the
// same each run): no place of the chat window's size is free of them, the
// dearest case, as both the main window's and the others' edges are tried.
std::vector<windowplace::Box> StrewnFrames()
{
    std::vector<windowplace::Box> frames;
    uint32_t seed = 12345;
    auto next = [&](uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % range);
    };
    for (int i = 0; i < 1024; ++i) {
        const int left = next(1280), top = next(776);
        frames.push_back({left, top, left + 80 + next(320), top + 80 + next(320)});
    }
    return frames;
}

void BM_PlaceAmongWindowsOnTop(benchmark::State& state)
{
    const std::vector<windowplace::Box> frames = StrewnFrames();
    for (auto _ : state)
        benchmark::DoNotOptimize(windowplace::SightRule(kWorkArea, kMainWindow, false, frames).Place(kChatFrame));
}

void BM_PlaceBesideTheMainWindow(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(windowplace::SightRule(kWorkArea, kMainWindow, false, {}).Place(kChatFrame));
}

// Both in microseconds: the reporter keeps each figure in its benchmark's unit.
BENCHMARK(BM_PlaceAmongWindowsOnTop)
    ->Repetitions(3)
    ->ComputeStatistics("min", benchsupport::fastest)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlaceBesideTheMainWindow)
    ->Repetitions(3)
    ->ComputeStatistics("min", benchsupport::fastest)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChatWindowShown)->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionIntakeOnly)->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

// Runs this program again with --memory-run and waits for it; its lines go
// to the same output. False when it could not start or failed.
bool RunMemoryProcess()
{
    std::fflush(stdout);
    char self[] = "/proc/self/exe";
    char flag[] = "--memory-run";
    char* args[] = {self, flag, nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, self, nullptr, nullptr, args, environ) != 0) {
        std::fprintf(stderr, "the memory run could not start\n");
        return false;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int main(int argc, char** argv)
{
    bool memoryRun = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--memory-run") == 0) {
            memoryRun = true;
            for (int k = i; k < argc; ++k)
                argv[k] = argv[k + 1];
            --argc;
            break;
        }
    }
    QTemporaryDir home;
    ::setenv("HOME", home.path().toUtf8().constData(), 1);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    auto bed = std::make_unique<Bed>();
    g_bed = bed.get();
    if (!bed->Start())
        return 1;
    bed->stanzas = MakeStanzas(bed->folder.path());

    if (!memoryRun) {
        benchsupport::RatioReporter reporter(true);
        if (!benchsupport::RunBenchmarks(argc, argv, reporter))
            return 1;
        const auto seconds = [&](const char* name) {
            const auto it = reporter.m_seconds.find(name);
            return it == reporter.m_seconds.end() ? 0.0 : it->second;
        };
        if (const double shown = seconds("BM_ChatWindowShown"), intake = seconds("BM_SessionIntakeOnly");
            shown > 0 && intake > 0)
            benchsupport::PrintRatio("chat window shown vs session intake alone (messages per second)",
                                     intake / shown, 0.0);
        else
            benchsupport::NoFigure("the chat window or the session intake alone not timed");
        if (const double among = seconds("BM_PlaceAmongWindowsOnTop"), beside = seconds("BM_PlaceBesideTheMainWindow");
            among > 0 && beside > 0)
            std::printf("placing a chat window among 1,024 windows on top: %.2f ms (goal under 50 ms%s); beside the "
                        "main window alone: %.2f us\n",
                        among / 1e3, benchsupport::Missed(!(among / 1e3 < 50)) ? ", missed" : "", beside);
        else
            benchsupport::NoFigure("placing the chat window not timed");
    } else {
        // One run of 10,000 shown messages into the window just shown.
        bed->context.target = bed->chat;
        QCoreApplication::processEvents();
        PaintCounter counter;
        bed->chat->HistoryView()->viewport()->installEventFilter(&counter);
        const long startKiB = benchsupport::ResidentKiB();
        std::vector<qint64> shownAt;
        shownAt.reserve(kMessages);
        g_shownAt = &shownAt;
        g_shownClock.start();
        RunOnce(*bed);
        benchmark::DoNotOptimize(bed->chat->grab());
        const double seconds = g_shownClock.nsecsElapsed() / 1e9;
        g_shownAt = nullptr;
        const long endKiB = benchsupport::ResidentKiB();
        std::printf("shown in a fresh process: %d messages in %.2f s (%.0f per second); resident memory %ld KiB "
                    "before, %ld KiB after (%+ld KiB)\n",
                    kMessages, seconds, kMessages / seconds, startKiB, endKiB, endKiB - startKiB);
        std::printf("%d chats shown in %.2f s with %d repaints of the conversation (%s; goal < 5 s%s)\n", kMessages,
                    seconds, counter.paints, qPrintable(QGuiApplication::platformName()),
                    benchsupport::Missed(!(seconds < 5)) ? ", missed" : "");

        // What one message costs with n already shown: the mean over the
        // hundred messages around n, so that a window growing dearer with
        // its length shows as a rising figure.
        std::printf("cost per message shown, with n messages in the window:");
        for (const int n : {100, 1000, 5000}) {
            if (static_cast<int>(shownAt.size()) < n + 50)
                break;
            const double micros = (shownAt[n + 49] - shownAt[n - 51]) / 100.0 / 1000.0;
            std::printf(" n=%d %.0f us;", n, micros);
        }
        std::printf("\n");
    }

    bed.reset();
    if (!memoryRun && !RunMemoryProcess())
        benchsupport::NoFigure("the fresh process's run failed");
    return benchsupport::ExitCode();
}
