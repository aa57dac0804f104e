// Resident memory of the client after one chat message from each of 5,000
// distinct senders, none of them read. The client is put together by the
// program's own assembly and signed in as alice against the scripted IM
// server (the whole-program test bed of the main window's tests) serving an
// organisation of 100,000 generated members, of whom the senders are the
// first 5,000, in a fresh process of this program (--memory-run), so the
// figure holds only what this run made. The baseline is the same process
// signed in, the organisation loaded, before the first message. Goal: under
// 150 MB after the 5,000 senders. The scripted server lives in the same
// process, so the heap it holds once its organisation is made (measured
// before the client signs in) is printed too, and the client's part as the
// resident memory without it.
#include "signed_in_fixture.h"

#include "msgflow/msg_cache.h"
#include "richedit/vis_rich_edit.h"
#include "resident_memory.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kSenders = 5000;
constexpr int kMembers = 100000;
constexpr double kGoalMiB = 150;

double ResidentMiB() { return static_cast<double>(benchsupport::ResidentKiB()) / 1024.0; }

// Heap in use by the whole process, every arena and mapped block counted.
double HeapMiB()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

double g_serverHeap = 0;
double g_heapAfter = 0;

std::string ChatStanza(const std::string& from, const std::string& text)
{
    return "<message from=\"" + from + "\" to=\"" + imtest::SampleId("alice") + "\" type=\"chat\"><body color=\"0\" "
           "height=\"-12\" facename=\"微软雅黑\">" + text + "</body></message>";
}

// The signed-in client of the main window's tests, driven by hand.
class SignedInBed : public mwtest::SignedInTest {
public:
    bool Start()
    {
        SetUp();
        if (HasFatalFailure())
            return false;
        // SignIn with the generated members added to the organisation.
        const double heapBefore = HeapMiB();
        if (!org.Load(imtest::SampleOrganisation::DefaultFolder(), nullptr))
            return false;
        org.Generate(kMembers);
        org.Install(server);
        g_serverHeap = HeapMiB() - heapBefore;
        WriteImset(server.port());
        SignInAsAlice(AssembleClient());
        return !HasFailure();
    }
    void Stop() { TearDown(); }

    // Sends one message from each sender; true once every sender has its
    // unread count and the last one's window shows its message. The server
    // writes from a thread of its own while this thread reads: the client
    // reads its socket on this thread, so writing everything from here first
    // would stall as soon as the socket buffers are full.
    bool DeliverFromSenders(int senders)
    {
        IMMsgCacheMgr* pending = CUserApp::Existing()->GetMsgCacheMgr();
        if (!pending)
            return false;
        // Members u000001 to u005000 of the organisation.
        const auto name = [](int i) {
            char number[16];
            std::snprintf(number, sizeof number, "u%06d", i + 1);
            return imtest::SampleId(number);
        };
        std::atomic<int> written{0};
        std::atomic<bool> writing{true};
        std::thread writer([&] {
            for (int i = 0; i < senders; ++i) {
                if (!server.send(ChatStanza(name(i), "下午三点开会，请带上季度报告。 from " + name(i))))
                    break;
                ++written;
            }
            writing = false;
        });
        const auto lastShown = [&] {
            CChatDialog* chat = Chat(platform::UTF82W(name(senders - 1)));
            return chat && chat->HistoryView()->toPlainText().contains(QStringLiteral("from u"));
        };
        // Senders without an unread count.
        const auto uncounted = [&] {
            int missing = 0;
            for (int i = 0; i < senders; ++i)
                if (pending->GetUnreadCount(platform::UTF82W(name(i))) < 1)
                    ++missing;
            return missing;
        };
        // The last sender's count is made before its window gets the record,
        // so its window showing the message comes last; the whole list is
        // checked once.
        QElapsedTimer timer;
        timer.start();
        while ((writing || !lastShown()) && timer.elapsed() < 600000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (writing)
            server.drop(); // a client that stopped reading: the writer's send fails
        writer.join();
        // What the arrivals left for later (deferred deletes, timers) runs.
        for (int i = 0; i < 50; ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        const int missing = uncounted();
        const bool shown = lastShown();
        if (written != senders || missing != 0 || !shown)
            std::fprintf(stderr, "%d of %d messages written; %d senders without an unread count; the last sender's "
                         "window %s its message (after %lld ms)\n",
                         written.load(), senders, missing, shown ? "shows" : "does not show",
                         static_cast<long long>(timer.elapsed()));
        return written == senders && missing == 0 && shown;
    }

private:
    void TestBody() override {}
};

double g_before = 0;
double g_after = 0;
int g_windows = 0;

void BM_ChatsFromDistinctSenders(benchmark::State& state)
{
    SignedInBed bed;
    if (!bed.Start()) {
        state.SkipWithError("the client did not sign in");
        return;
    }
    for (auto _ : state) {
        g_before = ResidentMiB();
        if (!bed.DeliverFromSenders(kSenders)) {
            state.SkipWithError("not every sender's message arrived");
            break;
        }
        g_after = ResidentMiB();
        g_heapAfter = HeapMiB();
        g_windows = GetAppDialogManager()->GetCount(DLG_CHAT);
    }
    state.counters["before_MiB"] = g_before;
    state.counters["after_MiB"] = g_after;
    bed.Stop();
}

BENCHMARK(BM_ChatsFromDistinctSenders)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Runs this program again with --memory-run and waits for it; its lines go
// to the same output.
int RunMemoryProcess(char* self)
{
    std::fflush(stdout);
    char flag[] = "--memory-run";
    char* args[] = {self, flag, nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, args, environ) != 0) {
        std::fprintf(stderr, "the memory run could not start\n");
        return 1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || std::strcmp(argv[1], "--memory-run") != 0)
        return RunMemoryProcess(argv[0]);
    for (int k = 1; k < argc; ++k)
        argv[k] = argv[k + 1];
    --argc;
    // The built skin and pictures, and a private run-time folder.
    ::setenv("OVIK_BIN_DIR", OVIK_BENCH_BIN_DIR, 0);
    QTemporaryDir runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().constData(), 1);
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("resident memory after chats from %d distinct senders: %.0f MB; baseline, the same process signed in "
                "before them: %.0f MB (%+.0f MB); %d chat windows kept (goal < %.0f MB%s)\n",
                kSenders, g_after, g_before, g_after - g_before, g_windows, kGoalMiB,
                g_after <= 0 || g_after >= kGoalMiB ? ", missed" : "");
    std::printf("of which the scripted server's organisation holds %.0f MB of heap: the client's part %.0f MB; heap "
                "in use at the end %.0f MB\n",
                g_serverHeap, g_after - g_serverHeap, g_heapAfter);
    return 0;
}
