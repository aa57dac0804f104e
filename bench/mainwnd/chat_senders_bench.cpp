// Resident memory of the client after one chat message from each of 5,000
// distinct senders, none of them read. The client is put together by the
// program's own assembly (the whole-program test bed of the main window's
// tests) and signed in as alice, in a fresh process of this program
// (--memory-run) that holds the client alone: the IM server is the sample
// server program (ovik-imserver) in a child process, serving an
// organisation of 100,000 generated members, of whom the senders are the
// first 5,000. Their messages are pushed through the server's control
// socket, shaped as the server relays a member's message. A hidden window
// lays nothing out: each message waits in the client's store of unread
// messages until its window is first shown, so the run waits until every
// sender has its unread count and the last one's message is held; after
// the figure, the first and the last sender's windows are opened as the
// user opens them from the pending list, and each must show its message.
// The baseline is the same process signed in, the organisation loaded,
// before the first message. Goal: under 150 MB after the 5,000 senders.
// A wait that gives up (nothing moved for the stall limit of
// stall_bound.h, however long it took until then) or a message missing
// ends the program with exit code 1; a missed goal is only marked on its
// line.
//
// Then a flood: 20,000 one-line chats from 2,000 members, pushed to the
// server all at once, then one chat from bob. The figure is how long after
// bob's chat was handed over it is shown (held for his window) and stored
// in the client's history (read through a connection of its own to the
// store file); the baseline, in the same run, is the same 20,000 chats from
// one member. Each side runs in a fresh process of its own holding the
// client alone (--flood-run SENDERS). Goal: bob's chat stored within 10 s
// of the end of the 2,000 members' flood; a miss is marked on its line.
#include "signed_in_fixture.h"

#include "chat/held_messages.h"
#include "outcome.h"

#include "msgflow/msg_cache.h"
#include "platform/folders.h"
#include "platform/socket.h"
#include "richedit/vis_rich_edit.h"
#include "resident_memory.h"
#include "stall_bound.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kSenders = 5000;
constexpr int kFloodChats = 20000;
constexpr int kFloodSenders = 2000;
constexpr double kFloodGoalMs = 10000;
constexpr int kMembers = 100000;
constexpr double kGoalMiB = 150;

double ResidentMiB() { return static_cast<double>(benchsupport::ResidentKiB()) / 1024.0; }
double PeakMiB() { return static_cast<double>(benchsupport::PeakResidentKiB()) / 1024.0; }

// Heap in use by the process, every arena and mapped block counted.
double HeapMiB()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// Member u000001 and so on, by its number from 1.
std::string Member(int number)
{
    char local[16];
    std::snprintf(local, sizeof local, "u%06d", number);
    return imtest::SampleId(local);
}

// A member's message as the server relays it: the client's own packet (rich
// text in character data, the font attributes) with `from` added.
std::string ChatStanza(const std::string& from, const std::string& text)
{
    return "<message from=\"" + from + "\" to=\"" + imtest::SampleId("alice") + "\" type=\"chat\"><body color=\"0\" "
           "height=\"-12\" width=\"0\" escp=\"0\" ort=\"0\" weight=\"400\" charset=\"134\" facename=\"微软雅黑\" "
           "italic=\"false\" strikeout=\"false\" underline=\"false\"><![CDATA[<OvikRichEditFormat><Object type=\"0\">" +
           text + "</Object></OvikRichEditFormat>]]></body></message>";
}

// Starts a program that ends with this process, however this one ends (a
// benchmark stopped by a signal would otherwise leave it running): the
// child gets a parent-death signal, which posix_spawn cannot set. With
// `output` >= 0 its standard output and error go there. Between fork and
// exec only async-signal-safe calls are made. The signal follows the
// calling thread, so it is called from the main thread. -1 when it cannot
// start.
pid_t SpawnTied(const char* program, char* const argv[], int output)
{
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (output >= 0) {
            ::dup2(output, STDOUT_FILENO);
            ::dup2(output, STDERR_FILENO);
        }
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() == parent)
            ::execv(program, argv);
        ::_exit(127);
    }
    return pid;
}

// The sample server program in a child process: its organisation with the
// generated members, its control socket in a private folder.
class ServerProcess {
public:
    ~ServerProcess() { Stop(); }

    bool Start(const std::filesystem::path& folder)
    {
        const std::filesystem::path control = folder / "control";
        if (::mkdir(control.c_str(), 0700) != 0)
            return false;
        m_control = (control / "socket").string();
        const std::string output = (folder / "imserver.out").string();
        const std::string program = std::string(OVIK_BENCH_BIN_DIR) + "/ovik-imserver";
        const std::string members = std::to_string(kMembers);
        const char* argv[] = {program.c_str(), "--port", "0", "--users", members.c_str(), "--control",
                              m_control.c_str(), nullptr};
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0)
            return false;
        m_pid = SpawnTied(program.c_str(), const_cast<char**>(argv), out);
        ::close(out);
        if (m_pid < 0)
            return false;
        // It prints its port once the organisation is made, then the
        // control socket's path; making the organisation is progress.
        const std::regex listening(R"(listening on 127\.0\.0\.1:(\d+))");
        benchsupport::StallBound bound;
        while (true) {
            std::ifstream in(output);
            std::stringstream text;
            text << in.rdbuf();
            const std::string printed = text.str();
            bound.Note(benchsupport::CpuTicks(m_pid) ^ (static_cast<int64_t>(printed.size()) << 32));
            if (bound.Stalled()) {
                std::fprintf(stderr, "ovik-imserver did not start listening: %s\n", bound.Describe().c_str());
                return false;
            }
            std::smatch match;
            if (printed.find("control socket") != std::string::npos && std::regex_search(printed, match, listening)) {
                m_port = static_cast<uint16_t>(std::stoi(match[1].str()));
                return true;
            }
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                std::fprintf(stderr, "ovik-imserver ended: %s\n", printed.c_str());
                m_pid = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    void Stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }

    uint16_t Port() const { return m_port; }
    const std::string& ControlPath() const { return m_control; }

private:
    pid_t m_pid = -1;
    uint16_t m_port = 0;
    std::string m_control;
};

// Pushes stanzas to a signed-in user through the control socket, a batch at
// a time, each batch's answers read before the next; false on the first
// refusal or a server silent for the stall limit (each answer is progress).
bool PushAll(const std::string& controlPath, const std::string& uid, int count,
             const std::function<std::string(int)>& stanza, std::atomic<int>& pushed)
{
    platform::UniqueFd fd = platform::ConnectUnix(controlPath);
    if (!fd)
        return false;
    constexpr int kBatch = 100;
    std::string answers;
    for (int first = 0; first < count; first += kBatch) {
        const int last = std::min(count, first + kBatch);
        std::string lines;
        for (int i = first; i < last; ++i)
            lines += "push " + uid + " " + stanza(i) + "\n";
        if (!platform::SendAll(fd.get(), lines))
            return false;
        for (int i = first; i < last; ++i) {
            size_t newline;
            while ((newline = answers.find('\n')) == std::string::npos) {
                if (platform::PollFd(fd.get(), POLLIN, benchsupport::kStallLimit) <= 0)
                    return false;
                char chunk[4096];
                const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
                if (got <= 0)
                    return false;
                answers.append(chunk, static_cast<size_t>(got));
            }
            const std::string answer = answers.substr(0, newline);
            answers.erase(0, newline + 1);
            if (answer != "ok") {
                std::fprintf(stderr, "push refused: %s\n", answer.c_str());
                return false;
            }
            ++pushed;
        }
    }
    return true;
}

// The signed-in client of the main window's tests, driven by hand, against
// the server program in a child process.
class SignedInBed : public mwtest::SignedInTest {
public:
    bool Start()
    {
        SetUp();
        if (HasFatalFailure())
            return false;
        if (!m_work.isValid() || !m_server.Start(m_work.path().toStdString()))
            return false;
        WriteImset(m_server.Port());
        SignInAsAlice(AssembleClient());
        return !HasFailure();
    }
    void Stop()
    {
        TearDown();
        m_server.Stop();
    }

    // Pushes one message from each sender; true once every sender has its
    // unread count and the last one's message waits in the store of unread
    // messages (or shows in its window, were it shown). The pushes go from
    // a thread of their own while this thread reads: the client reads its
    // socket on this thread, so pushing everything from here first would
    // stall as soon as the socket buffers are full.
    bool DeliverFromSenders(int senders)
    {
        IMMsgCacheMgr* pending = CUserApp::Existing()->GetMsgCacheMgr();
        if (!pending)
            return false;
        std::atomic<int> pushed{0};
        std::atomic<bool> pushing{true};
        bool pushedAll = false;
        std::thread writer([&] {
            pushedAll = PushAll(m_server.ControlPath(), imtest::SampleId("alice"), senders, [](int i) {
                const std::string from = Member(i + 1);
                return ChatStanza(from, "下午三点开会，请带上季度报告。 from " + from);
            }, pushed);
            pushing = false;
        });
        const std::wstring last = platform::UTF82W(Member(senders));
        const auto lastTaken = [&] {
            CChatDialog* chat = Chat(last);
            return chat::HeldMessages().Count(Settings().account, last) >= 1
                   || (chat && chat->HistoryView()->toPlainText().contains(QStringLiteral("from u")));
        };
        // Senders without an unread count.
        const auto uncounted = [&] {
            int missing = 0;
            for (int i = 1; i <= senders; ++i)
                if (pending->GetUnreadCount(platform::UTF82W(Member(i))) < 1)
                    ++missing;
            return missing;
        };
        // While the pushes go on, each answered push is progress; then the
        // client's work on what it read: the messages it holds and its
        // reader and store threads. The last sender's count is made before
        // its window gets the record, so the record held comes last; the
        // whole list is checked once.
        QElapsedTimer timer;
        timer.start();
        benchsupport::StallBound bound;
        while (pushing && !bound.Stalled()) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            bound.Note(pushed.load());
        }
        if (pushing)
            m_server.Stop(); // a client that stopped reading: the pushes fail
        writer.join();
        benchsupport::StallBound taking;
        while (pushedAll && !lastTaken() && !taking.Stalled()) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            taking.Watch(ClientProgress);
        }
        // What the arrivals left for later (deferred deletes, timers) runs.
        for (int i = 0; i < 50; ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        const int missing = uncounted();
        const bool taken = lastTaken();
        if (!pushedAll || missing != 0 || !taken)
            std::fprintf(stderr, "%d of %d messages pushed; %d senders without an unread count; the last sender's "
                         "message is %s (after %lld ms)\n",
                         pushed.load(), senders, missing, taken ? "held for its window" : "neither held nor shown",
                         static_cast<long long>(timer.elapsed()));
        return pushedAll && missing == 0 && taken;
    }

    // Pushes kFloodChats one-line chats from `senders` members in turn, all
    // handed to the server at once, then one chat from bob. Gives how long
    // after bob's chat was answered by the server it was held for his window
    // and stored in the history, in ms; false when something did not arrive.
    bool FloodThenFriend(int senders, double& shownMs, double& storedMs)
    {
        const std::wstring bob = imtest::SampleId(L"bob");
        // A read-only connection of its own: sees what the client committed.
        const std::string storePath = platform::W2UTF8(platform::GetPersonalDir()) + "history.db";
        sqlite3* store = nullptr;
        sqlite3_stmt* count = nullptr;
        if (sqlite3_open_v2(storePath.c_str(), &store, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(store, "SELECT count(*) FROM records WHERE type = 'single' AND from_id = ?", -1, &count,
                               nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "the client's history store %s cannot be read: %s\n", storePath.c_str(),
                         sqlite3_errmsg(store));
            sqlite3_close(store);
            return false;
        }
        const std::string bobId = platform::W2UTF8(bob);
        const auto stored = [&] {
            sqlite3_reset(count);
            sqlite3_bind_text(count, 1, bobId.c_str(), -1, SQLITE_STATIC);
            return sqlite3_step(count) == SQLITE_ROW && sqlite3_column_int(count, 0) >= 1;
        };
        std::atomic<int> pushed{0};
        std::atomic<bool> pushing{true};
        std::atomic<int64_t> bobHandedNs{0};
        bool pushedAll = false;
        std::thread writer([&] {
            pushedAll = PushAll(m_server.ControlPath(), imtest::SampleId("alice"), kFloodChats, [senders](int i) {
                const std::string from = Member(i % senders + 1);
                return ChatStanza(from, "下午三点开会，请带上季度报告。 " + std::to_string(i) + " from " + from);
            }, pushed);
            std::atomic<int> one{0};
            pushedAll = pushedAll && PushAll(m_server.ControlPath(), imtest::SampleId("alice"), 1, [&](int) {
                return ChatStanza(platform::W2UTF8(bob), "bob after the flood");
            }, one);
            bobHandedNs = std::chrono::steady_clock::now().time_since_epoch().count();
            pushing = false;
        });
        const auto shown = [&] {
            CChatDialog* chat = Chat(bob);
            return chat::HeldMessages().Count(Settings().account, bob) >= 1
                   || (chat && chat->HistoryView()->toPlainText().contains(QStringLiteral("bob after the flood")));
        };
        const auto sinceBob = [&] {
            const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
            return static_cast<double>(now - bobHandedNs.load()) / 1e6;
        };
        // Each answered push is progress, then the client's work on what it
        // read. The wait goes on until bob's chat is both held for his
        // window and stored, whichever comes first.
        benchsupport::StallBound bound;
        shownMs = storedMs = -1;
        QElapsedTimer sinceCheck;
        sinceCheck.start();
        while (!bound.Stalled() && (pushing || storedMs < 0 || shownMs < 0)) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            bound.Watch([&] { return pushed.load() ^ (ClientProgress() << 20); });
            if (pushing)
                continue;
            if (shownMs < 0 && shown())
                shownMs = sinceBob();
            // The store is asked a few times a second: each ask is a read
            // the client's writes share the file with.
            if (storedMs < 0 && sinceCheck.elapsed() >= 50) {
                sinceCheck.restart();
                if (stored()) {
                    storedMs = sinceBob();
                    if (shownMs < 0 && shown())
                        shownMs = storedMs;
                }
            }
        }
        if (pushing)
            m_server.Stop();
        writer.join();
        sqlite3_finalize(count);
        sqlite3_close(store);
        if (!pushedAll || shownMs < 0 || storedMs < 0)
            std::fprintf(stderr, "%d of %d flood chats pushed (bob's %s); bob's chat %s shown, %s stored\n",
                         pushed.load(), kFloodChats, pushedAll ? "too" : "not", shownMs < 0 ? "not" : "was",
                         storedMs < 0 ? "not" : "was");
        return pushedAll && shownMs >= 0 && storedMs >= 0;
    }

    // Opens the sender's window from the pending list, as the user does;
    // true once it is shown with the sender's message in it.
    bool OpenShows(int number)
    {
        const std::wstring sender = platform::UTF82W(Member(number));
        const QString text = QStringLiteral("from ") + QString::fromStdString(Member(number));
        CUserApp::Existing()->GetMsgCacheMgr()->OpenSender(sender);
        const auto shows = [&] {
            CChatDialog* chat = Chat(sender);
            return chat && chat->isVisible() && chat->HistoryView()->toPlainText().contains(text);
        };
        benchsupport::StallBound bound;
        while (!shows() && !bound.Stalled()) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            bound.Watch([&] {
                CChatDialog* chat = Chat(sender);
                return ClientProgress() ^ (chat ? chat->HistoryView()->document()->characterCount() : -1);
            });
        }
        if (shows())
            return true;
        std::fprintf(stderr, "the window of sender %d opened from the pending list does not show its message: %s\n",
                     number, bound.Describe().c_str());
        return false;
    }

private:
    void TestBody() override {}

    // Where the client's work on what it read stands: the messages it holds
    // for their windows and the CPU time of its threads other than this one
    // (the session's reader, the history store's writer).
    static int64_t ClientProgress()
    {
        return static_cast<int64_t>(chat::HeldMessages().Bytes()) ^
               static_cast<int64_t>(chat::HeldMessages().Senders()) << 40 ^ benchsupport::OtherThreadsCpuTicks() << 20;
    }

    QTemporaryDir m_work;
    ServerProcess m_server;
};

double g_before = 0;
double g_after = 0;
double g_peak = 0;
double g_heapBefore = 0;
double g_heapAfter = 0;
int g_windows = 0;
size_t g_held = 0;
size_t g_heldBytes = 0;

void BM_ChatsFromDistinctSenders(benchmark::State& state)
{
    SignedInBed bed;
    if (!bed.Start()) {
        state.SkipWithError("the client did not sign in");
        return;
    }
    for (auto _ : state) {
        g_before = ResidentMiB();
        g_heapBefore = HeapMiB();
        if (!bed.DeliverFromSenders(kSenders)) {
            state.SkipWithError("not every sender's message arrived");
            break;
        }
        g_after = ResidentMiB();
        g_peak = PeakMiB();
        g_heapAfter = HeapMiB();
        g_windows = GetAppDialogManager()->GetCount(DLG_CHAT);
        g_held = chat::HeldMessages().Senders();
        g_heldBytes = chat::HeldMessages().Bytes();
        // Read as the user reads them: the first sender's window went long
        // ago, the last one's was handed out last.
        if (!bed.OpenShows(1) || !bed.OpenShows(kSenders)) {
            state.SkipWithError("an opened sender's window does not show its message");
            break;
        }
    }
    state.counters["before_MiB"] = g_before;
    state.counters["after_MiB"] = g_after;
    bed.Stop();
}

BENCHMARK(BM_ChatsFromDistinctSenders)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Runs this program again with `args` (after the program's name) and waits
// for it; with `output` >= 0 its lines go there, else to the same output.
int RunProcess(char* self, std::vector<std::string> args, int output = -1)
{
    std::fflush(stdout);
    std::vector<char*> argv{self};
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = SpawnTied("/proc/self/exe", argv.data(), output);
    if (pid < 0) {
        std::fprintf(stderr, "a run of %s could not start\n", args.front().c_str());
        return 1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// The flood of one side in a fresh process: its figures, false when it
// could not take them (what it printed is passed on).
bool RunFloodProcess(char* self, int senders, double& shownMs, double& storedMs)
{
    // In the temporary folder the environment names ($TMPDIR), unlinked at
    // once: only this process reads it back.
    std::error_code error;
    std::string path = (std::filesystem::temp_directory_path(error) / "ovik-flood-XXXXXX").string();
    if (error) {
        std::fprintf(stderr, "no temporary folder: %s\n", error.message().c_str());
        return false;
    }
    const int out = ::mkstemp(path.data());
    if (out < 0) {
        std::fprintf(stderr, "no scratch file %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    ::unlink(path.c_str());
    const int code = RunProcess(self, {"--flood-run", std::to_string(senders)}, out);
    std::string printed;
    ::lseek(out, 0, SEEK_SET);
    char chunk[4096];
    for (ssize_t got; (got = ::read(out, chunk, sizeof chunk)) > 0;)
        printed.append(chunk, static_cast<size_t>(got));
    ::close(out);
    const size_t at = printed.rfind("flood-result ");
    if (code != 0 || at == std::string::npos ||
        std::sscanf(printed.c_str() + at, "flood-result %lf %lf", &shownMs, &storedMs) != 2) {
        std::fprintf(stderr, "the flood from %d senders gave no figure:\n%s\n", senders, printed.c_str());
        return false;
    }
    return true;
}

// The flood from `senders` members, then bob's chat, in this process.
int FloodRun(int senders)
{
    SignedInBed bed;
    if (!bed.Start()) {
        std::fprintf(stderr, "the client did not sign in\n");
        return 1;
    }
    double shownMs = -1;
    double storedMs = -1;
    const bool taken = bed.FloodThenFriend(senders, shownMs, storedMs);
    bed.Stop();
    if (!taken)
        return 1;
    std::printf("flood-result %.0f %.0f\n", shownMs, storedMs);
    return 0;
}

// Runs both floods, each in a process of its own, and prints the figure
// beside its baseline.
int RunFloods(char* self)
{
    double oneShown = -1, oneStored = -1, manyShown = -1, manyStored = -1;
    const bool one = RunFloodProcess(self, 1, oneShown, oneStored);
    const bool many = one && RunFloodProcess(self, kFloodSenders, manyShown, manyStored);
    if (!one || !many) {
        benchsupport::NoFigure("bob's chat after a flood");
        return benchsupport::ExitCode();
    }
    std::printf("bob's chat after %d chats from %d members: shown %.1f s, stored in the history %.1f s after it was "
                "handed over; baseline, the same chats from one member: shown %.1f s, stored %.1f s "
                "(goal: stored < %.0f s%s)\n",
                kFloodChats, kFloodSenders, manyShown / 1000, manyStored / 1000, oneShown / 1000, oneStored / 1000,
                kFloodGoalMs / 1000, benchsupport::Missed(manyStored >= kFloodGoalMs) ? ", missed" : "");
    // A goal missed is marked on its line; what a busy machine made of the
    // figure is for people to read, as with every benchmark.
    return benchsupport::ExitCode();
}

} // namespace

int main(int argc, char** argv)
{
    const bool memoryRun = argc >= 2 && std::strcmp(argv[1], "--memory-run") == 0;
    const bool floodRun = argc >= 3 && std::strcmp(argv[1], "--flood-run") == 0;
    if (!memoryRun && !floodRun) {
        // --flood-only leaves the memory run out.
        const bool floodOnly = argc >= 2 && std::strcmp(argv[1], "--flood-only") == 0;
        const int memory = floodOnly ? 0 : RunProcess(argv[0], {"--memory-run"});
        const int flood = RunFloods(argv[0]);
        return memory != 0 ? memory : flood;
    }
    // The built skin and pictures, and a private run-time folder.
    ::setenv("OVIK_BIN_DIR", OVIK_BENCH_BIN_DIR, 0);
    QTemporaryDir runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().constData(), 1);
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (floodRun)
        return FloodRun(std::atoi(argv[2]));
    for (int k = 1; k < argc; ++k)
        argv[k] = argv[k + 1];
    --argc;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchsupport::CheckingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (g_after <= 0)
        benchsupport::NoFigure("the client's memory after the senders");
    std::printf("resident memory of the client's process after chats from %d distinct member senders: %.0f MB; baseline, the same process signed in "
                "before them: %.0f MB (%+.0f MB); %d chat windows kept, %zu senders' messages held (%.1f MB) "
                "(goal < %.0f MB%s)\n",
                kSenders, g_after, g_before, g_after - g_before, g_windows, g_held, g_heldBytes / 1e6, kGoalMiB,
                benchsupport::Missed(g_after <= 0 || g_after >= kGoalMiB) ? ", missed" : "");
    std::printf("peak resident memory of the client's process (VmHWM): %.0f MB; heap in use before the senders "
                "%.0f MB, after %.0f MB\n",
                g_peak, g_heapBefore, g_heapAfter);
    return benchsupport::ExitCode();
}
