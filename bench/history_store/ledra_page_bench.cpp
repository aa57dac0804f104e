// The history manager opening a conversation as a user meets it: the
// program Ledra started as the client starts it for one peer (-s data
// folder, -u account, -q peer) on a virtual screen of its own (Xvfb), its
// window found and asked whether it answers, from outside, by the window
// manager's ping (_NET_WM_PING, answered by the program's window thread).
// Each conversation is 20 received chats, written to the history store as
// the client writes them (its own body builder); the newest, on the page
// that opens, is
//  - the baseline: a short line, like the 19 before it;
//  - 16 MiB of text in one line without a break;
//  - 16 MiB in lines of about 390 KB;
//  - 16 MiB in short lines (a break every 80 characters);
//  - 16 MiB in one line with a NUL after every sentence;
//  - the same with a line break after every NUL;
//  - the baseline's short line, the store also holding six 16 MiB chats of
//    another conversation that the client left out of the search indexes
//    (its catch-up's to add): window and memory against those of the same
//    store with the six chats indexed (a baseline of its own).
// For each: the time from the start to the window shown and answering its
// first ping, the longest a ping then waited for its answer (pings go every
// 20 ms, from the window's first appearance until it has answered every
// ping within 100 ms for 3 s, or the program stalls), and the program's peak
// resident memory (VmHWM) at that point. Each figure beside the baseline's,
// measured in the same run.
//
//   ledra_page_bench [--bin <dir holding Ledra>] [--timeout <s>] [--runs <n>]
//   ledra_page_bench --write-only <folder> [--nul in|break]
//
// --timeout is the stall limit of a run (default that of stall_bound.h):
// the run ends once the program has used no CPU time for that long and
// has answered no ping meanwhile, however long it took until then.
//
// --write-only writes the conversation with 16 MiB in one line into
// <folder> (a data folder for Ledra -s <folder> -u alice -q carol, for
// looking into one run with a profiler) and stops.
//
// A run whose window never shows before the program stalls is a figure
// (the time waited, its goal missed); a run that could not start the screen or the program
// exits with 1.
#include "common/font_record.h"
#include "msgflow/msg_cache.h"
#include "platform/history_store.h"
#include "platform/text.h"

#include "carols_chat.h"
#include "outcome.h"
#include "stall_bound.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kWindowGoalMs = 2000;
constexpr double kAnswerGoalMs = 200;
// A window opened on a store with another conversation's backlog: its time
// and peak memory at most this many times those without one.
constexpr double kBacklogFactor = 1.2;
constexpr size_t kMessageBytes = 16u << 20;

double MsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

long PeakKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (std::string& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = args;
    std::vector<char*> argv;
    for (std::string& s : argCopy)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

void Stop(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// The virtual screen: Xvfb on the first free display it finds.
struct Screen {
    pid_t pid = -1;
    std::string display;

    bool Start()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        // -noreset: a server whose last client leaves (the end of each run)
        // would otherwise reset, and the next run connecting meanwhile
        // would be turned away.
        std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                         "1280x800x24", "-nolisten", "tcp", "-noreset"};
        std::vector<char*> argv;
        for (std::string& s : args)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (failed) {
            ::close(fds[0]);
            pid = -1;
            return false;
        }
        std::string number;
        char c = 0;
        pollfd waitFd{fds[0], POLLIN, 0};
        while (::poll(&waitFd, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (number.empty())
            return false;
        display = ":" + number;
        return true;
    }
    ~Screen() { Stop(pid); }
};

struct Figures {
    bool shown = false;
    double windowMs = 0;      // start to the first answered ping
    double longestWaitMs = 0; // longest a ping waited for its answer once shown
    long peakKiB = 0;
};

xcb_atom_t Atom(xcb_connection_t* x, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

uint32_t WindowPid(xcb_connection_t* x, xcb_window_t window, xcb_atom_t pidAtom)
{
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        x, xcb_get_property(x, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    uint32_t pid = 0;
    if (reply && xcb_get_property_value_length(reply) == 4)
        std::memcpy(&pid, xcb_get_property_value(reply), 4);
    std::free(reply);
    return pid;
}

// Runs Ledra on one data folder; nullopt when it could not be measured.
std::optional<Figures> RunOnce(const Screen& screen, const fs::path& ledra, const fs::path& work, double timeoutS)
{
    xcb_connection_t* x = xcb_connect(screen.display.c_str(), nullptr);
    if (xcb_connection_has_error(x)) {
        std::fprintf(stderr, "the virtual screen %s takes no connection\n", screen.display.c_str());
        xcb_disconnect(x);
        return std::nullopt;
    }
    xcb_screen_t* xs = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const xcb_window_t root = xs->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t protocols = Atom(x, "WM_PROTOCOLS");
    const xcb_atom_t ping = Atom(x, "_NET_WM_PING");
    const xcb_atom_t pidAtom = Atom(x, "_NET_WM_PID");
    xcb_flush(x);

    const fs::path home = work / "home";
    const fs::path run = work / "run";
    fs::create_directories(home);
    fs::create_directories(run);
    ::chmod(run.c_str(), 0700);
    const Clock::time_point start = Clock::now();
    const pid_t pid = Spawn({ledra.string(), "-s", (work / "data").string(), "-u", "alice", "-q", "carol"},
                            {"DISPLAY=" + screen.display, "QT_QPA_PLATFORM=xcb", "OVIK_HOME=" + home.string(),
                             "XDG_RUNTIME_DIR=" + run.string()});
    if (pid < 0) {
        std::fprintf(stderr, "%s could not be started\n", ledra.c_str());
        xcb_disconnect(x);
        return std::nullopt;
    }
    Figures figures;
    xcb_window_t window = XCB_WINDOW_NONE;
    uint32_t sent = 0;           // the stamp of the ping in flight, 0 for none
    uint32_t stamp = 0;
    Clock::time_point sentAt;
    Clock::time_point nextPing = start;
    Clock::time_point quietSince;
    bool exited = false;
    const int fd = xcb_get_file_descriptor(x);
    benchsupport::StallBound bound(std::chrono::milliseconds(static_cast<int64_t>(timeoutS * 1000)));
    uint32_t answers = 0;
    while (true) {
        bound.Watch([&] { return benchsupport::CpuTicks(pid) ^ static_cast<int64_t>(answers) << 32; });
        if (bound.Stalled())
            break;
        if (int status = 0; ::waitpid(pid, &status, WNOHANG) == pid) {
            // Said, so that a program that ends on its own is told apart
            // from one that crashed.
            if (WIFSIGNALED(status))
                std::fprintf(stderr, "Ledra ended by signal %d (%s) after %.0f ms\n", WTERMSIG(status),
                             strsignal(WTERMSIG(status)), MsBetween(start, Clock::now()));
            else
                std::fprintf(stderr, "Ledra ended with exit code %d after %.0f ms\n", WEXITSTATUS(status),
                             MsBetween(start, Clock::now()));
            exited = true;
            break;
        }
        const Clock::time_point now = Clock::now();
        if (window != XCB_WINDOW_NONE && !sent && now >= nextPing) {
            xcb_client_message_event_t event{};
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 32;
            event.window = window;
            event.type = protocols;
            event.data.data32[0] = ping;
            event.data.data32[1] = sent = ++stamp;
            event.data.data32[2] = window;
            xcb_send_event(x, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
            xcb_flush(x);
            sentAt = now;
        }
        if (sent && figures.shown) {
            // A ping not answered yet already counts for as long as it waits.
            figures.longestWaitMs = std::max(figures.longestWaitMs, MsBetween(sentAt, now));
        }
        pollfd waitFd{fd, POLLIN, 0};
        ::poll(&waitFd, 1, 5);
        while (xcb_generic_event_t* event = xcb_poll_for_event(x)) {
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_MAP_NOTIFY && window == XCB_WINDOW_NONE) {
                const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                if (map->event == root && WindowPid(x, map->window, pidAtom) == static_cast<uint32_t>(pid))
                    window = map->window;
            } else if (type == XCB_CLIENT_MESSAGE) {
                const auto* reply = reinterpret_cast<xcb_client_message_event_t*>(event);
                if (reply->type == protocols && reply->data.data32[0] == ping && sent &&
                    reply->data.data32[1] == sent) {
                    const Clock::time_point answered = Clock::now();
                    const double waited = MsBetween(sentAt, answered);
                    if (!figures.shown) {
                        figures.shown = true;
                        figures.windowMs = MsBetween(start, answered);
                        quietSince = answered;
                    } else {
                        figures.longestWaitMs = std::max(figures.longestWaitMs, waited);
                        if (waited >= 100)
                            quietSince = answered;
                    }
                    sent = 0;
                    ++answers;
                    nextPing = answered + std::chrono::milliseconds(20);
                }
            }
            std::free(event);
        }
        if (figures.shown && MsBetween(quietSince, Clock::now()) >= 3000)
            break;
    }
    figures.peakKiB = exited ? -1 : PeakKiB(pid);
    if (!figures.shown)
        figures.windowMs = MsBetween(start, Clock::now());
    Stop(pid);
    xcb_disconnect(x);
    if (exited)
        return std::nullopt;
    return figures;
}

// Stands for a NUL in a text until its body is built.
constexpr wchar_t kNulMark = L'\u2400';

// One received chat's history record, as the client writes it. The client's
// body builder ends a text at a NUL, but the store keeps whatever a body
// holds: a NUL of the text (kNulMark) stays in the body, as another writer
// of the file may have left it.
his_feild_st Chat(const std::wstring& text, int64_t time)
{
    std::wstring body = benchsupport::CarolsChatBody(text);
    std::replace(body.begin(), body.end(), kNulMark, L'\0');
    return benchsupport::CarolsChat(std::move(body), time);
}

// What follows each sentence of a long text.
enum class AfterSentence { kNothing, kNul, kNulAndBreak };

std::wstring LongText(size_t lineChars, AfterSentence after = AfterSentence::kNothing)
{
    const std::wstring sentence = L"Please bring the Q3 report and the budget sheet. ";
    std::wstring text;
    text.reserve(kMessageBytes + kMessageBytes / 20);
    size_t inLine = 0;
    while (text.size() < kMessageBytes) {
        for (wchar_t c : sentence) {
            if (lineChars && inLine >= lineChars) {
                text += L"\r\n";
                inLine = 0;
            }
            text += c;
            ++inLine;
        }
        if (after != AfterSentence::kNothing)
            text += kNulMark;
        if (after == AfterSentence::kNulAndBreak) {
            text += L"\r\n";
            inLine = 0;
        }
    }
    return text;
}

// How many 16 MiB chats of another conversation the client left out of the
// search indexes (it ended before its catch-up added them) in the backlog
// case.
constexpr int kBacklogChats = 6;

// Six 16 MiB chats of another conversation beside the one opened: none,
// indexed by the client, or left for its catch-up.
enum class OtherChats { kNone, kIndexed, kUnindexed };

bool WriteConversation(const fs::path& data, const std::wstring& last, OtherChats others = OtherChats::kNone)
{
    fs::create_directories(data);
    history store;
    if (!store.open(platform::UTF82W((data / "history.db").string())))
        return false;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    bool ok = true;
    for (int i = 0; i < 19; ++i)
        ok = store.write(Chat(L"see you at " + std::to_wstring(i) + L" o'clock", now - 3600 + i)) && ok;
    ok = store.write(Chat(last, now - 60)) && ok;
    // The client that received these chats had them indexed for search by
    // its store's catch-up seconds after; the history manager, opened later,
    // finds nothing left to index, so the figures are the window's own.
    ok = ok && store.wait_indexed(600000);
    store.close();
    if (ok && others != OtherChats::kNone) {
        // Chats from dave that a client received and indexed, or left for
        // its catch-up when it ended: then they stay listed for the
        // client's next open.
        history client;
        client.set_index_catch_up(others == OtherChats::kIndexed);
        ok = client.open(platform::UTF82W((data / "history.db").string()));
        const std::wstring body = benchsupport::CarolsChatBody(LongText(0));
        for (int i = 0; ok && i < kBacklogChats; ++i)
            ok = client.write(MakeHistoryRecord(L"single", now - 7200 + i, L"dave", L"alice", body));
        ok = ok && (others == OtherChats::kIndexed ? client.wait_indexed(600000) : client.index_pending());
    }
    return ok;
}

const char* Arg(int argc, char** argv, const char* name)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return argv[i + 1];
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    if (const char* folder = Arg(argc, argv, "--write-only")) {
        const char* nul = Arg(argc, argv, "--nul");   // "in", "break": NULs in the line, or a break after each
        const AfterSentence after = !nul                         ? AfterSentence::kNothing
                                    : std::strcmp(nul, "break") == 0 ? AfterSentence::kNulAndBreak
                                                                     : AfterSentence::kNul;
        return WriteConversation(folder, LongText(0, after)) ? 0 : 1;
    }
    const fs::path bin = Arg(argc, argv, "--bin") ? fs::path(Arg(argc, argv, "--bin")) : fs::path(OVIK_BENCH_BIN_DIR);
    const double timeoutS = Arg(argc, argv, "--timeout") ? std::atof(Arg(argc, argv, "--timeout"))
                                                         : static_cast<double>(benchsupport::kStallLimit.count());
    const int runs = Arg(argc, argv, "--runs") ? std::max(1, std::atoi(Arg(argc, argv, "--runs"))) : 2;
    const fs::path ledra = bin / "Ledra";
    if (!fs::exists(ledra)) {
        benchsupport::NoFigure("no Ledra in " + bin.string());
        return benchsupport::ExitCode();
    }
    Screen screen;
    if (!screen.Start()) {
        benchsupport::NoFigure("the virtual screen (Xvfb) did not start");
        return benchsupport::ExitCode();
    }
    const fs::path work = fs::temp_directory_path() / ("ledra-page-bench-" + std::to_string(::getpid()));
    struct Case {
        const char* what;
        size_t lineChars; // 0: one line
        bool baseline;
        AfterSentence after = AfterSentence::kNothing;
        OtherChats others = OtherChats::kNone;
    };
    const Case cases[] = {{"a short line (baseline)", 0, true},
                          {"16 MiB in one line", 0, false},
                          {"16 MiB in lines of 390 KB", 390000, false},
                          {"16 MiB in lines of 80 characters", 80, false},
                          {"16 MiB in one line with NULs in it", 0, false, AfterSentence::kNul},
                          {"16 MiB with a line break after every NUL", 0, false, AfterSentence::kNulAndBreak},
                          {"a short line, beside six 16 MiB chats of another peer indexed (baseline)", 0, true,
                           AfterSentence::kNothing, OtherChats::kIndexed},
                          {"a short line, beside six 16 MiB chats the client left unindexed", 0, false,
                           AfterSentence::kNothing, OtherChats::kUnindexed}};
    std::optional<Figures> baseline, indexedBaseline;
    for (const Case& c : cases) {
        const fs::path folder = work / "case";
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        const std::wstring last = c.baseline || c.others != OtherChats::kNone ? std::wstring(L"see you tomorrow")
                                                                               : LongText(c.lineChars, c.after);
        if (!WriteConversation(folder / "data", last, c.others)) {
            benchsupport::NoFigure(std::string("the conversation with ") + c.what + " was not written");
            continue;
        }
        // The fastest window, the shortest longest wait and the least peak
        // of the runs: other work on the machine only ever adds.
        std::optional<Figures> best;
        for (int r = 0; r < runs; ++r) {
            fs::remove_all(folder / "home", ignored);
            fs::remove_all(folder / "run", ignored);
            const std::optional<Figures> f = RunOnce(screen, ledra, folder, timeoutS);
            if (!f) {
                benchsupport::NoFigure(std::string("Ledra did not run to its window with ") + c.what);
                break;
            }
            if (!best) {
                best = f;
            } else {
                best->shown = best->shown || f->shown;
                best->windowMs = std::min(best->windowMs, f->windowMs);
                best->longestWaitMs = std::min(best->longestWaitMs, f->longestWaitMs);
                best->peakKiB = std::min(best->peakKiB, f->peakKiB);
            }
            if (!f->shown)
                break;   // the bound was reached: once is enough
        }
        if (!best)
            continue;
        if (c.baseline) {
            (c.others == OtherChats::kNone ? baseline : indexedBaseline) = best;
            std::printf("%s: window after %.0f ms, longest unanswered ping %.0f ms, peak memory %.1f MiB\n", c.what,
                        best->windowMs, best->longestWaitMs, best->peakKiB / 1024.0);
            std::fflush(stdout);
            continue;
        }
        if (c.others == OtherChats::kUnindexed) {
            // The client's backlog is the client's to index: the window and
            // its memory are those of the same store with the chats indexed.
            const bool windowMissed =
                !best->shown || !indexedBaseline || best->windowMs > kBacklogFactor * indexedBaseline->windowMs;
            const bool memoryMissed =
                !indexedBaseline || best->peakKiB > kBacklogFactor * indexedBaseline->peakKiB;
            std::printf("%s: window after %.0f ms (baseline %.0f ms, goal <= %.1f x%s), peak memory %.1f MiB "
                        "(baseline %.1f MiB, goal <= %.1f x%s)\n",
                        c.what, best->windowMs, indexedBaseline ? indexedBaseline->windowMs : 0, kBacklogFactor,
                        benchsupport::Missed(windowMissed) ? ", missed" : "", best->peakKiB / 1024.0,
                        indexedBaseline ? indexedBaseline->peakKiB / 1024.0 : 0, kBacklogFactor,
                        benchsupport::Missed(memoryMissed) ? ", missed" : "");
            std::fflush(stdout);
            continue;
        }
        const double extraMiB = baseline ? (best->peakKiB - baseline->peakKiB) / 1024.0 : best->peakKiB / 1024.0;
        const bool windowMissed = !best->shown || best->windowMs >= kWindowGoalMs;
        const bool answerMissed = !best->shown || best->longestWaitMs >= kAnswerGoalMs;
        const bool memoryMissed = extraMiB > 4 * (kMessageBytes >> 20);
        if (best->shown)
            std::printf("%s: window after %.0f ms (baseline %.0f ms, goal < %.0f%s), longest unanswered ping %.0f ms "
                        "(baseline %.0f ms, goal < %.0f%s), peak memory %.1f MiB, %.1f MiB over the baseline's "
                        "(goal <= 4 x the 16 MiB message%s)\n",
                        c.what, best->windowMs, baseline ? baseline->windowMs : 0, kWindowGoalMs,
                        benchsupport::Missed(windowMissed) ? ", missed" : "", best->longestWaitMs,
                        baseline ? baseline->longestWaitMs : 0, kAnswerGoalMs,
                        benchsupport::Missed(answerMissed) ? ", missed" : "", best->peakKiB / 1024.0, extraMiB,
                        benchsupport::Missed(memoryMissed) ? ", missed" : "");
        else
            std::printf("%s: no window after %.0f s, the program stalled (baseline %.0f ms, goal < %.0f ms, missed), "
                        "peak memory so far %.1f MiB\n",
                        c.what, best->windowMs / 1000, baseline ? baseline->windowMs : 0, kWindowGoalMs,
                        (benchsupport::Missed(true), best->peakKiB / 1024.0));
        std::fflush(stdout);
    }
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return benchsupport::ExitCode();
}
