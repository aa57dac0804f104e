// The chat window on a chat of 16 MiB, as users meet it.
//
// The history pane: bob's window, its 消息记录 button pressed, on a page
// holding one chat of 16 MiB of text (lines of about a hundred characters,
// Chinese and English, the largest frame less 4 KiB) between two one-line
// chats; beside it the same pane on a page holding one one-line chat. For
// each: the time from the button to the page shown and painted, the time
// until the page is laid out whole, and the process's peak resident memory
// over what it held when the button was pressed (goals: shown within 1 s,
// the peak within twice the body's bytes).
//
// The live chat: the same 16 MiB chat sent to bob's shown window through
// the scripted IM server, ROUNDS times (default 20, the first argument
// --rounds=N changes it), each into an emptied view; the longest turn of
// the window thread's event loop from the send until the chat is laid out
// whole, over all rounds (goal: under 200 ms), also split into the turns
// until it was shown and those of the view's deferred work after, beside
// the same for a one-line chat.
//
// Six live chats beside the pane: six chats of 16 MiB in one line each
// (words, no line break) sent one after another to bob's shown, emptied
// window; then, as a user does, 消息记录 opened on the store that holds those
// six chats as the window stored them (its last page is theirs) and closed
// again (the window widens and narrows, the focus leaves the view) and the
// window made larger and smaller again. For each step the longest turn of the window thread's
// event loop from the step until the window settles (what a window
// manager's ping waits at most; goal: under 200 ms), and for the chats the
// time from the first send until the newest is shown and laid out (goal:
// 2 s), beside the same steps with six one-line chats. Measured first;
// --six-only measures it alone, --no-six leaves it out.
//
// The history store is written by a child process, so what its writer held
// is not in this process's memory when the pane is measured.
#include "chat_bed.h"
#include "outcome.h"

#include "chat/chat_ui.h"
#include "chat/dlg_show_history.h"
#include "msgflow/chat_packets.h"
#include "platform/history_store.h"
#include "platform/text.h"

#include <QApplication>
#include <QDir>

#include <algorithm>
#include <functional>
#include <thread>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using namespace chatbench;

namespace {

constexpr size_t kFrameBytes = (size_t(16) << 20) - 4096;
constexpr double kPaneGoalMs = 1000;
constexpr double kTurnGoalMs = 200;

// Lines of about a hundred characters, as a member types a long chat; the
// text's UTF-8 at most `bytes` long.
std::string Lines(size_t bytes)
{
    const std::string line = "下午三点开会，请带上季度报告和预算表。Please bring the Q3 report and the budget sheet. \r\n";
    std::string text;
    text.reserve(bytes);
    while (text.size() + line.size() <= bytes)
        text += line;
    return text;
}

class PaneEnvironment : public IHistoryPaneEnvironment {
public:
    std::wstring PersonalDir() override { return personal; }
    std::wstring Account() override { return L"alice"; }
    std::wstring DisplayName(const std::wstring& uid) override { return uid; }
    void MessageBox(QWidget*, const std::wstring&) override {}
    bool StartHistoryManager(const std::vector<std::string>&) override { return true; }
    std::wstring personal;
};

// Resets the process's peak resident memory to what it holds now.
void ResetPeak()
{
    if (FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
}

// Writes bob's records with these texts (in the rich format, as the window
// stores a chat) into a new store in `folder`, from a child process; with
// `indexed`, the store's catch-up adds them to the search indexes before
// it ends, else they are left listed for the client's own catch-up.
bool WriteStore(const std::wstring& folder, const std::vector<std::string>& texts, bool indexed = true)
{
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        history store;
        store.set_index_catch_up(indexed);
        if (!store.open(folder + L"history.db"))
            ::_exit(1);
        CChatMsgMgr writer;
        FontRecord font;
        font.height = -12;
        font.SetFaceName(L"微软雅黑");
        std::vector<his_feild_st> records;
        int at = 0;
        for (const std::string& text : texts) {
            const std::wstring body = L"<OvikRichEditFormat><Object type=\"0\">" + platform::UTF82W(text) +
                                      L"</Object></OvikRichEditFormat>";
            records.push_back(MakeHistoryRecord(L"single", 1773000000 + 60 * at++, L"bob", L"alice",
                                                writer.GetTextHistoryXml(body, font, 0)));
        }
        // The client that received the chat indexed it for search seconds
        // after (its store's catch-up); the pane is opened later, as a user
        // opens it, so the catch-up's work is not the pane's.
        ResetPeak();
        const long before = benchsupport::ResidentKiB();
        const bool written = store.write_batch(records.data(), records.size());
        const bool done = written && (!indexed || store.wait_indexed(600000));
        size_t bytes = 0;
        for (const std::string& text : texts)
            bytes += text.size();
        if (indexed && done && bytes > (1u << 20))
            std::printf("the writing process's store, writing and indexing that page for search: peak %.1f MiB over "
                        "what it held before (%.1f MiB of text; no goal)\n",
                        (benchsupport::PeakResidentKiB() - before) / 1024.0, bytes / 1048576.0);
        std::fflush(stdout);
        ::_exit(done ? 0 : 1);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct PaneFigures {
    double shownMs = -1;
    double wholeMs = -1;
    double peakOverMiB = -1;
};

// Opens the pane of bob's window on the store of `folder` (a page of
// `records` records) and closes it again.
PaneFigures OpenPane(ChatBed& bed, PaneEnvironment& env, const std::wstring& folder, int records)
{
    env.personal = folder;
    QCoreApplication::processEvents();
    ResetPeak();
    const long before = benchsupport::ResidentKiB();
    QElapsedTimer pressed;
    pressed.start();
    platform::SendMessage(bed.chat->Handle(), WM_CHAT_HISTORY, 0, 0);
    auto* pane = dynamic_cast<CDlgShowHistory*>(bed.chat->HistoryPane());
    PaneFigures figures;
    if (!pane)
        return figures;
    Pump([&] { return pane->isVisible() && pane->ShownRecords() == records; },
         [&] { return "the pane did not show " + std::to_string(records) + " records"; },
         [&] { return ViewProgress(*pane->View()); });
    benchmark::DoNotOptimize(bed.chat->grab());
    figures.shownMs = pressed.nsecsElapsed() / 1e6;
    Pump([&] { return !pane->View()->HasDeferredText(); }, [] { return std::string("the pane's page not laid out"); },
         [&] { return ViewProgress(*pane->View()); });
    figures.wholeMs = pressed.nsecsElapsed() / 1e6;
    figures.peakOverMiB = (benchsupport::PeakResidentKiB() - before) / 1024.0;
    platform::SendMessage(bed.chat->Handle(), WM_CHAT_HISTORY, 0, 0);
    pane->ClearView();
    QCoreApplication::processEvents();
    return figures;
}

// The longest turns of the event loop from each send of the stanza to
// bob's emptied view, over `rounds` rounds (ms): until the chat was shown,
// and from then until it was laid out whole (the view's deferred work).
struct Turns {
    double untilShown = 0;
    double deferred = 0;
};

Turns LongestTurns(ChatBed& bed, const std::string& stanza, int rounds)
{
    CVisRichEditCtrl& view = *bed.chat->HistoryView();
    Turns longest;
    for (int round = 0; round < rounds; ++round) {
        view.ClearContent();
        QCoreApplication::processEvents();
        bed.shown->Reset();
        std::thread sending([&bed, &stanza] { bed.server.send(stanza); });
        benchsupport::StallBound bound;
        while (bed.shown->Count() < 1 || view.HasDeferredText()) {
            bound.Watch([&] {
                return ViewProgress(view) ^ (static_cast<int64_t>(bed.shown->Count()) << 32) ^
                       (benchsupport::OtherThreadsCpuTicks() << 8);
            });
            if (bound.Stalled()) {
                sending.join();
                GiveUp("round " + std::to_string(round + 1) + ": the chat was not laid out whole", bound);
            }
            const bool shown = bed.shown->Count() >= 1;
            QElapsedTimer turn;
            turn.start();
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            double& most = shown ? longest.deferred : longest.untilShown;
            most = std::max(most, turn.nsecsElapsed() / 1e6);
        }
        sending.join();
    }
    view.ClearContent();
    QCoreApplication::processEvents();
    return longest;
}

// The longest turn of the event loop over `step` and the turns after it,
// until `settled` holds and the view's lazy layout had time to run out
// (ms).
double LongestTurnOf(const std::function<void()>& step, const std::function<bool()>& settled, const std::string& what,
                     CVisRichEditCtrl& view)
{
    QElapsedTimer turn;
    turn.start();
    step();
    double longest = turn.nsecsElapsed() / 1e6;
    benchsupport::StallBound bound;
    // The document's lazy layout runs from a 10 ms timer after a change of
    // width: the turns of a quarter of a second after settling count too.
    QElapsedTimer quiet;
    bool wasSettled = false;
    while (!wasSettled || quiet.elapsed() < 250) {
        bound.Watch([&] { return ViewProgress(view) ^ (benchsupport::OtherThreadsCpuTicks() << 8); });
        if (bound.Stalled())
            GiveUp(what, bound);
        turn.restart();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        longest = std::max(longest, turn.nsecsElapsed() / 1e6);
        if (!wasSettled && settled()) {
            wasSettled = true;
            quiet.start();
        }
    }
    return longest;
}

struct SixChatFigures {
    double shownMs = 0;      // from the first send until the newest is shown and laid out
    double arrivalTurn = 0;  // the longest turn meanwhile
    double openTurn = 0;     // 消息记录 opened
    double closeTurn = 0;    // and closed
    double resizeTurn = 0;   // the window made larger and smaller again
};

// Six chats of `stanza` to bob's emptied view, then the pane on the store
// of `folder` opened and closed and the window resized.
SixChatFigures SixChatsBesideThePane(ChatBed& bed, PaneEnvironment& env, const std::wstring& folder,
                                     const std::string& stanza)
{
    constexpr int kChats = 6;
    CVisRichEditCtrl& view = *bed.chat->HistoryView();
    view.ClearContent();
    QCoreApplication::processEvents();
    bed.shown->Reset();
    env.personal = folder;
    SixChatFigures figures;
    QElapsedTimer sent;
    sent.start();
    std::thread sending([&bed, &stanza] {
        for (int i = 0; i < kChats; ++i)
            bed.server.send(stanza);
    });
    figures.arrivalTurn = LongestTurnOf(
        [] {}, [&] { return bed.shown->Count() >= kChats && !view.HasDeferredText(); },
        "the six chats were not shown", view);
    sending.join();
    // Settled a quarter of a second before it returned.
    figures.shownMs = sent.nsecsElapsed() / 1e6 - 250;
    auto* pane = dynamic_cast<CDlgShowHistory*>(bed.chat->HistoryPane());
    const auto historyButton = [&] { platform::SendMessage(bed.chat->Handle(), WM_CHAT_HISTORY, 0, 0); };
    view.setFocus();
    figures.openTurn = LongestTurnOf(
        historyButton,
        [&] {
            pane = dynamic_cast<CDlgShowHistory*>(bed.chat->HistoryPane());
            return pane && pane->isVisible() && !pane->PageLoading() && pane->ShownRecords() == kChats &&
                   !pane->View()->HasDeferredText() && !view.HasDeferredText();
        },
        "the history pane did not open", view);
    view.setFocus();
    figures.closeTurn = LongestTurnOf(
        historyButton, [&] { return (!pane || !pane->isVisible()) && !view.HasDeferredText(); },
        "the history pane did not close", view);
    const QSize size = bed.chat->size();
    const double larger = LongestTurnOf([&] { bed.chat->resize(size + QSize(300, 120)); },
                                        [&] { return !view.HasDeferredText(); }, "the window did not grow", view);
    const double smaller = LongestTurnOf([&] { bed.chat->resize(size); }, [&] { return !view.HasDeferredText(); },
                                         "the window did not shrink", view);
    figures.resizeTurn = std::max(larger, smaller);
    if (pane)
        pane->ClearView();
    view.ClearContent();
    QCoreApplication::processEvents();
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 20;
    bool six = true;
    bool sixOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            rounds = std::max(1, std::atoi(argv[i] + 9));
        else if (std::strcmp(argv[i], "--six-only") == 0)
            sixOnly = true;
        else if (std::strcmp(argv[i], "--no-six") == 0)
            six = false;
    }
    QTemporaryDir home;
    ::setenv("HOME", home.path().toUtf8().constData(), 1);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    auto bed = std::make_unique<ChatBed>();
    if (!bed->Start())
        return 1;
    PaneEnvironment env;
    SetHistoryPaneEnvironment(&env);

    const std::string oneLine = "下午三点开会，请带上季度报告。";
    const std::string big = Lines(kFrameBytes - 512);
    const QString small = home.filePath(QStringLiteral("small"));
    const QString large = home.filePath(QStringLiteral("large"));
    QDir().mkpath(small);
    QDir().mkpath(large);
    const std::wstring smallFolder = small.toStdWString() + L"/";
    const std::wstring largeFolder = large.toStdWString() + L"/";
    if (!WriteStore(smallFolder, {oneLine}) || !WriteStore(largeFolder, {oneLine, big, oneLine})) {
        benchsupport::NoFigure("the history stores could not be written");
        return benchsupport::ExitCode();
    }
    if (six) {
        // One line of words, no line break, the largest frame less 4 KiB.
        const std::string words = "Please bring the Q3 report and the budget sheet. ";
        std::string line;
        while (line.size() + words.size() <= kFrameBytes - 512)
            line += words;
        const std::string hugeStanza = ChatBed::Stanza("<![CDATA[<OvikRichEditFormat><Object type=\"0\">" + line +
                                                       "</Object></OvikRichEditFormat>]]>");
        // The page the pane opens on holds the six chats the window got.
        const QString sixSmall = home.filePath(QStringLiteral("six-small"));
        const QString sixLarge = home.filePath(QStringLiteral("six-large"));
        QDir().mkpath(sixSmall);
        QDir().mkpath(sixLarge);
        const std::wstring sixSmallFolder = sixSmall.toStdWString() + L"/";
        const std::wstring sixLargeFolder = sixLarge.toStdWString() + L"/";
        if (!WriteStore(sixSmallFolder, std::vector<std::string>(6, oneLine), false) ||
            !WriteStore(sixLargeFolder, std::vector<std::string>(6, line), false)) {
            benchsupport::NoFigure("the history stores of the six chats could not be written");
            return benchsupport::ExitCode();
        }
        const SixChatFigures base = SixChatsBesideThePane(*bed, env, sixSmallFolder, ChatBed::Stanza(oneLine));
        const SixChatFigures big = SixChatsBesideThePane(*bed, env, sixLargeFolder, hugeStanza);
        const double worst = std::max({big.arrivalTurn, big.openTurn, big.closeTurn, big.resizeTurn});
        std::printf("six live %.1f MiB one-line chats in bob's window: the newest shown and laid out %.0f ms after the "
                    "first send; the window thread's longest turn while they came %.0f ms, opening 消息记录 %.0f ms, "
                    "closing it %.0f ms, resizing the window %.0f ms; baseline (six one-line chats): shown after "
                    "%.0f ms, longest turns %.0f / %.0f / %.0f / %.0f ms (goal: every turn < %.0f ms, shown within "
                    "2000 ms%s)\n",
                    line.size() / 1048576.0, big.shownMs, big.arrivalTurn, big.openTurn, big.closeTurn,
                    big.resizeTurn, base.shownMs, base.arrivalTurn, base.openTurn, base.closeTurn, base.resizeTurn,
                    kTurnGoalMs, benchsupport::Missed(worst >= kTurnGoalMs || big.shownMs > 2000) ? ", missed" : "");
        std::fflush(stdout);
        if (sixOnly) {
            SetHistoryPaneEnvironment(nullptr);
            bed.reset();
            return benchsupport::ExitCode();
        }
    }
    const PaneFigures baseline = OpenPane(*bed, env, smallFolder, 1);
    const PaneFigures huge = OpenPane(*bed, env, largeFolder, 3);
    SetHistoryPaneEnvironment(nullptr);
    if (baseline.shownMs < 0 || huge.shownMs < 0)
        benchsupport::NoFigure("the history pane did not open");
    const double bodyMiB = big.size() / 1048576.0;
    std::printf("history pane on a page holding a %.1f MiB chat: shown after %.0f ms (laid out whole after %.0f ms), "
                "peak memory %.1f MiB over what the client held; baseline (a page holding a one-line chat): shown "
                "after %.0f ms, peak %.1f MiB over (goal: shown within %.0f ms, peak within %.1f MiB%s)\n",
                bodyMiB, huge.shownMs, huge.wholeMs, huge.peakOverMiB, baseline.shownMs, baseline.peakOverMiB,
                kPaneGoalMs, 2 * bodyMiB,
                benchsupport::Missed(huge.shownMs < 0 || huge.shownMs > kPaneGoalMs ||
                                     huge.peakOverMiB > 2 * bodyMiB)
                    ? ", missed"
                    : "");
    std::fflush(stdout);

    const std::string bigStanza = ChatBed::Stanza("<![CDATA[<OvikRichEditFormat><Object type=\"0\">" + big +
                                                  "</Object></OvikRichEditFormat>]]>");
    const std::string smallStanza = ChatBed::Stanza(oneLine);
    const Turns smallTurns = LongestTurns(*bed, smallStanza, rounds);
    const Turns bigTurns = LongestTurns(*bed, bigStanza, rounds);
    const double bigTurn = std::max(bigTurns.untilShown, bigTurns.deferred);
    const double smallTurn = std::max(smallTurns.untilShown, smallTurns.deferred);
    std::printf("a live %.1f MiB chat to bob's shown window, %d rounds: the longest event loop turn from the send until "
                "it was laid out whole %.0f ms (until shown %.0f ms, of the view's deferred work after %.0f ms); "
                "baseline (a one-line chat, %d rounds) %.0f ms (goal < %.0f ms%s)\n",
                bodyMiB, rounds, bigTurn, bigTurns.untilShown, bigTurns.deferred, rounds, smallTurn, kTurnGoalMs,
                benchsupport::Missed(bigTurn >= kTurnGoalMs) ? ", missed" : "");
    bed.reset();
    return benchsupport::ExitCode();
}
