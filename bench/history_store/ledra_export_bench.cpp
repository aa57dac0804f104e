// The history manager's text export of a conversation as its window runs it
// (the main window built as the program builds it, on an offscreen screen,
// the export started as its button does once a name is chosen). The
// conversation is 20 received chats written as the client writes them; the
// newest is
//  - the baseline: 16 MiB of ASCII text;
//  - 16 MiB of emoji (valid text GBK cannot hold, each one "?");
//  - 16 MiB of U+FFFD (how bytes that were not UTF-8 are stored);
//  - 64 MiB of ASCII text.
// For each: the time from the start of the export to its end, the longest
// the window's thread went without turning its loop meanwhile (a timer
// every 10 ms), and the peak resident memory during the export above what
// the window held before it. The 16 MiB figures beside the baseline's, the
// 64 MiB peak beside the body's size, measured in the same run.
//
//   ledra_export_bench [--bin <dir holding the program's skin>]
//
// An export that does not end (nothing moved for the stall limit) is a
// figure not taken: the program exits with 1.
#include "common/font_record.h"
#include "history/history_export.h"
#include "ledra_app.h"
#include "main_window.h"
#include "msgflow/msg_cache.h"
#include "platform/history_store.h"
#include "platform/text.h"

#include "carols_chat.h"
#include "outcome.h"
#include "resident_memory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kMessageBytes = 16u << 20;
constexpr double kRatioGoal = 2.0;
constexpr double kAnswerGoalMs = 200;
constexpr long kMemoryGoalMiB = 200;
constexpr auto kStallLimit = std::chrono::seconds(120);

double MsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

his_feild_st Chat(const std::wstring& text, int64_t time)
{
    return benchsupport::CarolsChat(benchsupport::CarolsChatBody(text), time);
}

// `bytes` of UTF-8 made of `unit` again and again.
std::wstring Filled(const std::wstring& unit, size_t bytes)
{
    const size_t unitBytes = platform::W2UTF8(unit).size();
    std::wstring text;
    text.reserve(bytes / unitBytes * unit.size() + unit.size());
    for (size_t made = 0; made < bytes; made += unitBytes)
        text += unit;
    return text;
}

bool WriteConversation(const fs::path& data, const std::wstring& last)
{
    fs::create_directories(data);
    history store;
    if (!store.open(platform::UTF82W((data / "history.db").string())))
        return false;
    const int64_t now = std::time(nullptr);
    std::vector<his_feild_st> records;
    for (int i = 0; i < 19; ++i)
        records.push_back(Chat(L"see you tomorrow", now - 3600 + i));
    records.push_back(Chat(last, now - 60));
    if (!store.write_batch(records.data(), records.size()))
        return false;
    // The client that received these chats had them indexed for search by
    // its store's catch-up seconds after; the history manager, opened later,
    // finds nothing left to index, so the figures are the window's own.
    return store.wait_indexed(600000);
}

struct Figures {
    double exportMs = 0;
    double longestGapMs = 0;
    long peakAboveKiB = 0;
};

// Resets the peak resident memory to what is resident now.
bool ResetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

std::optional<Figures> RunOnce(const fs::path& work, const std::wstring& programFolder)
{
    const fs::path data = work / "data";
    HistoryOptions options{platform::UTF82W(data.string()) + L"/", L"alice", L"carol", L""};
    CMainWnd window(options, programFolder);
    if (window.Init() != ConversationTree::kOk) {
        benchsupport::NoFigure("the window could not open the conversation");
        return std::nullopt;
    }
    ledra::ShowMainWindow(window);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    const long before = benchsupport::ResidentKiB();
    const bool reset = ResetPeak();
    Figures figures;
    Clock::time_point lastTurn = Clock::now();
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        figures.longestGapMs = std::max(figures.longestGapMs, MsBetween(lastTurn, now));
        lastTurn = now;
    });
    // The box that tells the outcome is closed as it shows.
    bool told = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                told = true;
                box->accept();
            }
    });
    closer.start(10);
    const fs::path out = work / "carol.txt";
    const Clock::time_point start = Clock::now();
    lastTurn = start;
    ticker.start(10);
    if (!window.StartExport(platform::UTF82W(out.string()))) {
        benchsupport::NoFigure("the export did not start");
        return std::nullopt;
    }
    Clock::time_point moved = start;
    uintmax_t written = 0;
    while (window.Exporting()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Progress: the part file grows (or the export ends).
        uintmax_t size = 0;
        // The part file goes as the export ends: read without throwing.
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(work, error))
            if (platform::IsAtomicTemporaryName(entry.path().filename().string())) {
                const uintmax_t bytes = entry.file_size(error);
                if (!error)
                    size += bytes;
            }
        if (size != written) {
            written = size;
            moved = Clock::now();
        } else if (Clock::now() - moved > kStallLimit) {
            benchsupport::NoFigure("the export stalled");
            return std::nullopt;
        }
    }
    figures.exportMs = MsBetween(start, Clock::now());
    ticker.stop();
    const Clock::time_point ended = Clock::now();
    while (!told && Clock::now() - ended < kStallLimit)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!told || !fs::exists(out)) {
        benchsupport::NoFigure("the export wrote no file");
        return std::nullopt;
    }
    figures.peakAboveKiB = reset ? benchsupport::PeakResidentKiB() - before : -1;
    window.close();
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    std::string bin = OVIK_BENCH_BIN_DIR;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--bin") == 0)
            bin = argv[++i];
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    char name[] = "ledra_export_bench";
    char* qtArgv[] = {name, nullptr};
    QApplication app(qtArgc, qtArgv);
    const ledra::AppSetup setup;

    struct Case {
        const char* what;
        std::wstring unit;
        size_t bytes;
    };
    const Case cases[] = {
        {"16 MiB of ASCII (baseline)", L"Please bring the Q3 report and the budget sheet. ", kMessageBytes},
        {"16 MiB of emoji", L"\U0001F600", kMessageBytes},
        {"16 MiB of U+FFFD", L"\uFFFD", kMessageBytes},
        {"64 MiB of ASCII", L"Please bring the Q3 report and the budget sheet. ", 4 * kMessageBytes},
    };
    const fs::path root = fs::temp_directory_path() / ("ledra_export_bench." + std::to_string(::getpid()));
    std::vector<std::optional<Figures>> results;
    for (const Case& c : cases) {
        const fs::path work = root / std::to_string(results.size());
        if (!WriteConversation(work / "data", Filled(c.unit, c.bytes))) {
            benchsupport::NoFigure(std::string("the conversation could not be written: ") + c.what);
            results.emplace_back();
            continue;
        }
        results.push_back(RunOnce(work, platform::UTF82W(bin) + L"/"));
        if (const auto& f = results.back())
            std::printf("%-28s export %8.0f ms, window thread's longest gap %6.0f ms, peak %6ld MiB above the window\n",
                        c.what, f->exportMs, f->longestGapMs, f->peakAboveKiB / 1024);
        std::fflush(stdout);
        fs::remove_all(work);
    }
    fs::remove_all(root);

    const auto& base = results[0];
    for (size_t i = 1; i < 3; ++i) {
        if (!base || !results[i])
            continue;
        const double ratio = results[i]->exportMs / std::max(1.0, base->exportMs);
        std::printf("goal: export of %s within %.0fx the ASCII one: %.0f ms beside %.0f ms (%.2fx)%s\n",
                    cases[i].what, kRatioGoal, results[i]->exportMs, base->exportMs, ratio,
                    benchsupport::Missed(ratio > kRatioGoal) ? " (missed)" : "");
    }
    double longest = 0;
    for (const auto& r : results)
        if (r)
            longest = std::max(longest, r->longestGapMs);
    std::printf("goal: the window's thread turns its loop within %.0f ms during every export: longest gap %.0f ms%s\n",
                kAnswerGoalMs, longest, benchsupport::Missed(longest > kAnswerGoalMs) ? " (missed)" : "");
    if (const auto& big = results[3]) {
        if (big->peakAboveKiB < 0) {
            benchsupport::NoFigure("the peak memory could not be reset");
        } else {
            const long mib = big->peakAboveKiB / 1024;
            std::printf("goal: the 64 MiB body exported under %ld MB above the window's baseline: %ld MiB%s\n",
                        kMemoryGoalMiB, mib, benchsupport::Missed(mib >= kMemoryGoalMiB) ? " (missed)" : "");
        }
    }
    return benchsupport::ExitCode();
}
