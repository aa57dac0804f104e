// How long a message posted to the client's window thread waits while a
// flood of room messages comes in for a room the user never opened:
// 20,000 messages (about 6.6 MB) and 100,000 (about 33 MB) from 200 senders.
// The client is put together by the program's own assembly (the
// whole-program test bed of the main window's tests) and signed in as alice
// against the sample IM server, which pushes the room's stanzas from a
// thread of its own while the client reads them as it always does. Meanwhile
// a thread posts a message to a window of the window thread every 10 ms,
// each carrying the moment it was posted; the window notes how long each
// waited. A flood is over once every message is in the history store and
// the window thread has taken every one.
// Baselines from the same run: the same posted messages with nothing
// arriving, and during a flood of 20,000 chats from the same 200 senders.
// Goal: no posted message waits 0.2 s or more during any flood. A flood that
// stalls (nothing pushed or taken for the stall limit of stall_bound.h) or
// a posted message never handled ends the program with exit code 1; a
// missed goal is only marked on its line.
// Then one room message of 16 MiB less 4 KiB of text, Chinese and Latin
// mixed, plain and again as one text object of the rich format, comes in
// the same way for a room whose window is not shown,
// so the client holds it unread. Once it is held, the room is opened as the
// user opens it from the tray or the message tip, and the window thread is
// run one timed turn at a time until the room's conversation view has what
// it shows of the message (its first 16,384 characters and the notice that
// the rest is in the history) laid out whole and nothing of it is held any
// more. Printed: when
// a message posted to the window thread right after the opening was
// handled (the first answer), when the message was laid out whole, and the
// longest turn of the window thread meanwhile, the opening itself counted
// as one. Goal: no turn of 0.2 s or more. A wait for the message to be held
// or laid out that stalls ends the program with exit code 1.
#include "signed_in_fixture.h"

#include "chat/held_messages.h"
#include "groupchat/mul_chat_dialog.h"
#include "outcome.h"
#include "stall_bound.h"

#include "msgflow/context.h"
#include "msgflow/message.h"
#include "msgflow/msg_cache.h"
#include "platform/history_store.h"
#include "platform/winmsg.h"
#include "richedit/vis_rich_edit.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSenders = 200;
constexpr double kGoalSeconds = 0.2;
constexpr auto kPingEvery = std::chrono::milliseconds(10);

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Where the client's intake stands: the messages its parser holds for the
// window thread and the bytes held for unopened windows.
int64_t IntakeProgress()
{
    CMessage* parser = MsgFlowContext().GetMessageParser();
    return static_cast<int64_t>(parser ? parser->Batch().Waiting() : 0) ^
           static_cast<int64_t>(chat::HeldRoomMessages().Bytes()) << 24 ^
           static_cast<int64_t>(chat::HeldMessages().Bytes()) << 40;
}

// Member u000001 and so on, by its number from 1.
std::string Member(int number)
{
    char local[16];
    std::snprintf(local, sizeof local, "u%06d", number);
    return imtest::SampleId(local);
}

// About 330 bytes, as the server relays a member's message to the room.
std::string RoomStanza(const std::string& room, int i)
{
    return "<cmessage from=\"" + Member(i % kSenders + 1) + "\" to=\"" + room +
           "\" type=\"muc\"><body color=\"0\" height=\"-12\" width=\"0\" escp=\"0\" ort=\"0\" weight=\"400\" "
           "charset=\"134\" facename=\"微软雅黑\" italic=\"0\" strikeout=\"0\" underline=\"0\"><![CDATA["
           "<OvikRichEditFormat><Object type=\"0\">下午三点开会，请带上季度报告。 " +
           std::to_string(i) + "</Object></OvikRichEditFormat>]]></body></cmessage>";
}

std::string ChatStanza(int i)
{
    return "<message from=\"" + Member(i % kSenders + 1) + "\" to=\"" + imtest::SampleId("alice") +
           "\" type=\"chat\"><body color=\"0\" height=\"-12\" width=\"0\" escp=\"0\" ort=\"0\" weight=\"400\" "
           "charset=\"134\" facename=\"微软雅黑\" italic=\"false\" strikeout=\"false\" underline=\"false\"><![CDATA["
           "<OvikRichEditFormat><Object type=\"0\">下午三点开会，请带上季度报告。 " +
           std::to_string(i) + "</Object></OvikRichEditFormat>]]></body></message>";
}

// `bytes` of plain text, UTF-8: a sentence of Chinese and Latin repeated.
std::string PlainText(size_t bytes)
{
    const std::string sentence = "下午三点在三楼会议室开会，请带上季度报告和预算表。Please bring the Q3 report. ";
    std::string text;
    text.reserve(bytes);
    while (text.size() + sentence.size() <= bytes)
        text += sentence;
    text.append(bytes - text.size(), 'x');
    return text;
}

// One member's room message of `text`, as the server relays it: plain, as
// the client writes a message of text alone, or as one text object of the
// format it writes for text beside pictures.
std::string TextRoomStanza(const std::string& room, const std::string& text, bool rich)
{
    return "<cmessage from=\"" + Member(1) + "\" to=\"" + room +
           "\" type=\"muc\"><body color=\"0\" height=\"-12\" width=\"0\" escp=\"0\" ort=\"0\" weight=\"400\" "
           "charset=\"134\" facename=\"微软雅黑\" italic=\"0\" strikeout=\"0\" underline=\"0\"><![CDATA[" +
           (rich ? "<OvikRichEditFormat><Object type=\"0\">" + text + "</Object></OvikRichEditFormat>" : text) +
           "]]></body></cmessage>";
}

// A window of the window thread that notes how long each posted message
// waited (lParam: the moment it was posted).
class PingWindow : public platform::CWindowBase {
public:
    PingWindow() { CreateWindowHandle(); }
    ~PingWindow() override { DestroyWindowHandle(); }
    intptr_t WindowProc(uint32_t message, uintptr_t, intptr_t lParam) override
    {
        if (message == platform::WM_USER) {
            waits.push_back(static_cast<double>(NowNs() - lParam) / 1e9);
            ++handled;
        }
        return 0;
    }
    std::vector<double> waits;
    std::atomic<int> handled{0};
};

struct Figure {
    bool taken = false;
    int count = 0;
    double seconds = 0;   // from the first push to the last message counted
    double maxWait = 0;   // the longest a posted message waited
    double p99Wait = 0;
    size_t pings = 0;
};

// A held room message whose window was opened: from the opening, when a
// message posted right after it was handled, when the message was laid out
// whole, and the longest turn of the window thread meanwhile.
struct OpenFigure {
    bool taken = false;
    double firstAnswerMs = 0;
    double wholeMs = 0;
    double longestTurnMs = 0;
};

class FloodBed : public mwtest::SignedInTest {
public:
    bool Start()
    {
        SetUp();
        if (HasFatalFailure())
            return false;
        SignIn();
        return !HasFailure();
    }
    void Stop() { TearDown(); }

    // Pushes `count` stanzas (none: only the posted messages, for as long
    // as `idleMs`) while the posted messages go on; done() tells when the
    // client has taken every one.
    Figure Run(int count, const std::function<std::string(int)>& stanza, const std::function<bool()>& done,
               qint64 idleMs = 0)
    {
        Figure figure;
        figure.count = count;
        PingWindow pings;
        std::atomic<bool> pinging{true};
        std::atomic<int> posted{0};
        std::thread pinger([&] {
            while (pinging) {
                platform::PostMessage(pings.GetSafeHwnd(), platform::WM_USER, 0, static_cast<intptr_t>(NowNs()));
                ++posted;
                std::this_thread::sleep_for(kPingEvery);
            }
        });
        std::atomic<int> pushed{0};
        std::atomic<bool> pushing{count > 0};
        bool pushedAll = true;
        const std::string uid = platform::W2UTF8(kAlice);
        std::thread pusher([&] {
            for (int i = 0; i < count && pushedAll; ++i) {
                std::string error;
                pushedAll = org.Push(uid, stanza(i), &error);
                if (!pushedAll)
                    std::fprintf(stderr, "push %d refused: %s\n", i, error.c_str());
                ++pushed;
            }
            pushing = false;
        });
        QElapsedTimer timer;
        timer.start();
        // Each answered push is progress, and the client's intake moving.
        benchsupport::StallBound bound;
        QElapsedTimer checks; // done() reads the store: a few times a second
        checks.start();
        bool finished = false;
        while (!bound.Stalled()) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            if (count == 0) {
                if (timer.elapsed() >= idleMs) {
                    finished = true;
                    break;
                }
                continue;
            }
            if (!pushing && checks.elapsed() >= 200) {
                checks.restart();
                if (done()) {
                    finished = true;
                    break;
                }
            }
            bound.Watch([&] { return pushed.load() ^ IntakeProgress() << 20; });
            if (!pushing && !pushedAll)
                break;
        }
        figure.seconds = static_cast<double>(timer.elapsed()) / 1000.0;
        pinging = false;
        pinger.join();
        pushedAll = pushedAll && finished;
        if (!pushing)
            pusher.join();
        else {
            server.drop(); // a client that stopped reading: the pushes fail
            pusher.join();
        }
        // Every posted message is handled before the figure is taken.
        benchsupport::StallBound drain;
        while (pings.handled.load() < posted.load() && !drain.Stalled()) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            drain.Note(pings.handled.load());
        }
        if (!finished || !pushedAll || pings.handled.load() < posted.load() || pings.waits.empty()) {
            std::fprintf(stderr, "%d of %d stanzas pushed, the client %s them; %d of %d posted messages handled\n",
                         pushed.load(), count, finished ? "took" : "did not take", pings.handled.load(),
                         posted.load());
            return figure;
        }
        std::vector<double> waits = pings.waits;
        std::sort(waits.begin(), waits.end());
        figure.maxWait = waits.back();
        figure.p99Wait = waits[std::min(waits.size() - 1, waits.size() * 99 / 100)];
        figure.pings = waits.size();
        figure.taken = true;
        return figure;
    }

    // Sends one room message of `text` to `room`, whose window is not
    // shown, waits until the client holds it, opens the room as the user
    // does and runs the window thread one turn at a time until the room's
    // view has the message laid out whole.
    OpenFigure OpenHeld(const std::wstring& room, const std::string& text, bool rich)
    {
        OpenFigure figure;
        const std::wstring account = Settings().account;
        const std::string stanza = TextRoomStanza(platform::W2UTF8(room), text, rich);
        // Sent from a thread of its own: the client reads it on this one.
        std::atomic<bool> sent{false};
        bool pushed = false;
        std::string error;
        std::thread pusher([&] {
            pushed = org.Push(platform::W2UTF8(kAlice), stanza, &error);
            sent = true;
        });
        benchsupport::StallBound waiting;
        while (!(sent && chat::HeldRoomMessages().Count(account, room) > 0) && !waiting.Stalled()) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            waiting.Watch([] { return IntakeProgress() ^ benchsupport::OtherThreadsCpuTicks() << 8; });
            if (sent && !pushed)
                break;
        }
        if (!sent)
            server.drop(); // a client that stopped reading: the push fails
        pusher.join();
        CMulChatDialog* window = Room(room);
        if (!pushed || !window || chat::HeldRoomMessages().Count(account, room) == 0) {
            std::fprintf(stderr, "the 16 MiB room message was %s; the client %s it\n",
                         pushed ? "sent" : ("not sent: " + error).c_str(),
                         window && chat::HeldRoomMessages().Count(account, room) > 0 ? "holds" : "does not hold");
            return figure;
        }
        if (window->isVisible()) {
            std::fprintf(stderr, "the room's window was shown before it was opened\n");
            return figure;
        }
        CVisRichEditCtrl& view = *window->HistoryView();

        QElapsedTimer opened;
        opened.start();
        MsgFlowContext().GetMsgCacheMgr()->OpenSender(room);
        bool answered = false;
        QTimer::singleShot(0, window, [&answered] { answered = true; });
        double firstAnswer = -1;
        double longest = static_cast<double>(opened.nsecsElapsed()) / 1e6;
        benchsupport::StallBound bound;
        while (!answered || view.HasDeferredText() || chat::HeldRoomMessages().Waiting(account, room)) {
            bound.Watch([&] {
                return IntakeProgress() ^ static_cast<int64_t>(view.document()->characterCount()) << 8 ^
                       static_cast<int64_t>(view.document()->documentLayout()->documentSize().height()) << 36;
            });
            if (bound.Stalled()) {
                std::fprintf(stderr, "the 16 MiB room message was not laid out: %s\n", bound.Describe().c_str());
                return figure;
            }
            QElapsedTimer turn;
            turn.start();
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            longest = std::max(longest, static_cast<double>(turn.nsecsElapsed()) / 1e6);
            if (answered && firstAnswer < 0)
                firstAnswer = static_cast<double>(opened.nsecsElapsed()) / 1e6;
        }
        figure.wholeMs = static_cast<double>(opened.nsecsElapsed()) / 1e6;
        // All the view shows of the message is in it, not only what was laid
        // out first: the text up to the view's bound for one body (the
        // notice after it says the rest is in the history), or all of it.
        const qsizetype whole = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).size();
        const qsizetype characters =
            view.ShownMessageChars() ? std::min(whole, static_cast<qsizetype>(view.ShownMessageChars())) : whole;
        if (!window->isVisible() || view.document()->characterCount() < characters) {
            std::fprintf(stderr, "the room's window %s; its view has %lld of the message's %lld characters\n",
                         window->isVisible() ? "shows" : "is not shown",
                         static_cast<long long>(view.document()->characterCount()),
                         static_cast<long long>(characters));
            return figure;
        }
        figure.firstAnswerMs = firstAnswer;
        figure.longestTurnMs = longest;
        figure.taken = true;
        return figure;
    }

private:
    void TestBody() override {}
};

// The signed-in client every case runs against, made by the first case to
// run; null when it did not sign in.
std::unique_ptr<FloodBed> g_bed;
bool g_bedMade = false;

FloodBed* Bed()
{
    if (!g_bedMade) {
        g_bedMade = true;
        auto bed = std::make_unique<FloodBed>();
        if (bed->Start())
            g_bed = std::move(bed);
    }
    return g_bed.get();
}

// Received messages of a kind in the history store (a room's by its number).
int Stored(const wchar_t* type, int32_t room = 0)
{
    FlushHistoryWrites();
    his_feild_st filter;
    filter.type = type;
    filter.id = room;
    history* store = MsgFlowContext().GetHistory();
    return store ? store->count_query(filter) : -1;
}

// Every message stored and nothing left for the window thread to take.
bool Taken(const wchar_t* type, int32_t room, int expected)
{
    CMessage* parser = MsgFlowContext().GetMessageParser();
    return parser && parser->Batch().Waiting() == 0 && Stored(type, room) >= expected;
}

struct Row {
    const char* what;
    Figure figure;
    bool goal;
};
std::vector<Row> g_rows;

void BM_PostedDuringFloods(benchmark::State& state)
{
    if (!Bed()) {
        state.SkipWithError("the client did not sign in");
        return;
    }
    FloodBed& bed = *g_bed;
    for (auto _ : state) {
        g_rows.push_back({"nothing arriving (2 s)", bed.Run(0, {}, {}, 2000), false});
        const int chatsBefore = Stored(L"single");
        g_rows.push_back({"20,000 chats from 200 senders",
                          bed.Run(20000, ChatStanza, [&] { return Taken(L"single", 0, chatsBefore + 20000); }), true});
        g_rows.push_back({"20,000 room messages from 200 senders",
                          bed.Run(20000, [](int i) { return RoomStanza("77001", i); },
                                  [] { return Taken(L"multi", 77001, 20000); }),
                          true});
        g_rows.push_back({"100,000 room messages from 200 senders",
                          bed.Run(100000, [](int i) { return RoomStanza("77002", i); },
                                  [] { return Taken(L"multi", 77002, 100000); }),
                          true});
    }
}

OpenFigure g_heldOpen;     // plain text
OpenFigure g_heldOpenRich; // one text object of the format
bool g_heldOpenRun = false;

void BM_HeldRoomMessageOpened(benchmark::State& state)
{
    if (!Bed()) {
        state.SkipWithError("the client did not sign in");
        return;
    }
    g_heldOpenRun = true;
    const std::string text = PlainText((size_t(16) << 20) - 4096);
    for (auto _ : state) {
        g_heldOpen = g_bed->OpenHeld(L"77003", text, false);
        g_heldOpenRich = g_bed->OpenHeld(L"77004", text, true);
    }
}

BENCHMARK(BM_PostedDuringFloods)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeldRoomMessageOpened)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The built skin and pictures, and a private run-time folder.
    ::setenv("OVIK_BIN_DIR", OVIK_BENCH_BIN_DIR, 0);
    QTemporaryDir runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().constData(), 1);
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchsupport::CheckingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (g_bed)
        g_bed->Stop();
    g_bed.reset();
    benchmark::Shutdown();
    for (const Row& row : g_rows) {
        if (!row.figure.taken) {
            benchsupport::NoFigure(std::string("the wait of posted messages during ") + row.what);
            continue;
        }
        std::printf("posted message to the window thread during %s: longest wait %.3f s, 99th percentile %.3f s "
                    "(%zu posted, %.1f s)%s\n",
                    row.what, row.figure.maxWait, row.figure.p99Wait, row.figure.pings, row.figure.seconds,
                    row.goal ? "" : " [baseline]");
    }
    if (g_rows.empty())
        benchsupport::NoFigure("no flood was run");
    for (const Row& row : g_rows) {
        if (!row.goal || !row.figure.taken)
            continue;
        std::printf("goal: a posted message waits < %.1f s during %s: %.3f s%s\n", kGoalSeconds, row.what,
                    row.figure.maxWait, benchsupport::Missed(row.figure.maxWait >= kGoalSeconds) ? ", missed" : "");
    }
    if (g_heldOpenRun) {
        for (const auto& [figure, what] : {std::pair{&g_heldOpen, "plain text"},
                                           std::pair{&g_heldOpenRich, "one text object of the rich format"}}) {
            if (!figure->taken)
                benchsupport::NoFigure(std::string("a held 16 MiB room message of ") + what + ", its window opened");
            else
                std::printf("a held 16 MiB room message of %s, its window opened: first answer after %.1f ms, laid out "
                            "whole after %.1f ms; the longest event loop turn meanwhile %.1f ms (goal < %.0f ms%s)\n",
                            what, figure->firstAnswerMs, figure->wholeMs, figure->longestTurnMs, kGoalSeconds * 1000,
                            benchsupport::Missed(figure->longestTurnMs >= kGoalSeconds * 1000) ? ", missed" : "");
        }
    }
    return benchsupport::ExitCode();
}
