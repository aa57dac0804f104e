// One file between two processes over loopback TCP, as users transfer: this
// process receives, a copy of this program started for each run sends. The
// engine (the sending process adds the file, this one saves it) is measured
// against a plain socket copy of the same file between two processes in the
// same run: read() + send() 1 MiB at a time on one side, recv() into a
// 1 MiB buffer written with write() into a new file on the other, closed
// without fsync, as the engine closes its file.
//
// A run's time goes from the moment both sides are connected and the
// receiver is ready to the moment the received file is complete. Beside the
// rates it prints the CPU time each side spends per GiB and each side's peak
// resident memory for a small and a full-size file.
//
// Both write into a folder beside this program, so on the build folder's
// file system (a real disk, not tmpfs); --dir=PATH or FERRIN_BENCH_DIR
// chooses another. The file size in MiB comes from --size_mib=N or
// FERRIN_BENCH_MIB (default 1024; 256 runs in seconds). Sizes of 2 GiB
// and more are refused by the stream. Each side runs five times, the two
// interleaved at random; the ratio is that of the median rates, the best
// and worst are printed too.
#include "filetransfer/ferrin.h"
#include "outcome.h"
#include "resident_memory.h"
#include "stall_bound.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// How long a wait on the other process may go without a sign from it (a
// byte, a step of the transfer): the stall limit of every benchmark's waits.
constexpr int kPeerWaitMs = static_cast<int>(std::chrono::milliseconds(benchsupport::kStallLimit).count());
constexpr double kMiB = 1048576;

int64_t g_size = 256LL << 20;
fs::path g_dir;
std::string g_self;

[[noreturn]] void fail(const char* what)
{
    std::perror(what);
    std::exit(1);
}

double cpuSeconds(const rusage& r)
{
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double processCpuSeconds()
{
    rusage r{};
    ::getrusage(RUSAGE_SELF, &r);
    return cpuSeconds(r);
}

void makeSource(const fs::path& path, int64_t size)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        fail(path.c_str());
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = char(i * 2654435761u >> 13);
    for (int64_t done = 0; done < size;) {
        size_t n = size_t(std::min<int64_t>(int64_t(block.size()), size - done));
        if (::write(fd, block.data(), n) != ssize_t(n))
            fail("write source");
        done += int64_t(n);
    }
    ::close(fd);
}

// Drops the copy and writes back what is dirty, so that no run pays for
// the write-back of the one before it.
void settle(const fs::path& copy)
{
    fs::remove(copy);
    ::sync();
}

// --- the sending process ------------------------------------------------------

int connectTo(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(port));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        fail("connect");
    return fd;
}

// The receiver writes one byte on our standard input when it is ready and
// closes it when it is done (or when it goes away).
bool waitForGo()
{
    pollfd p{0, POLLIN, 0};
    char go = 0;
    return ::poll(&p, 1, kPeerWaitMs) == 1 && ::read(0, &go, 1) == 1;
}

void waitForEnd()
{
    pollfd p{0, POLLIN, 0};
    char byte;
    while (::poll(&p, 1, kPeerWaitMs) == 1 && ::read(0, &byte, 1) > 0) {
    }
}

class NullSink : public IFileTransEvent {
public:
    int OnDataSent(int, int64_t, int64_t) override { return 0; }
    int OnDataReceived(int, int64_t, int64_t) override { return 0; }
    int OnDataWritten(int, int64_t, int64_t) override { return 0; }
    int OnRecvComplete(int) override { return 0; }
    int OnResumeOffset(int, int64_t) override { return 0; }
    int OnOpenFileFailed(int, int) override { return 0; }
};

// argv: --send <plain|engine> <port> <file> <size> <id>
int senderMain(char** argv)
{
    const std::string how = argv[2];
    const int port = std::atoi(argv[3]);
    const char* file = argv[4];
    const int64_t size = std::atoll(argv[5]);
    const int id = std::atoi(argv[6]);
    int sock = connectTo(port);
    if (how == "engine") {
        NullSink sink;
        CFerrin engine;
        if (engine.Start(sock, &sink) != 0)
            fail("engine start");
        if (!waitForGo())
            return 1;
        engine.Add(id, size, file);
        waitForEnd();
        engine.Stop();
        return 0;
    }
    if (!waitForGo())
        return 1;
    int in = ::open(file, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        fail(file);
    std::vector<char> buf(1 << 20);
    ssize_t n;
    while ((n = ::read(in, buf.data(), buf.size())) > 0)
        for (ssize_t done = 0; done < n;) {
            ssize_t s = ::send(sock, buf.data() + done, size_t(n - done), MSG_NOSIGNAL);
            if (s <= 0)
                fail("send");
            done += s;
        }
    ::close(in);
    ::close(sock);
    waitForEnd();
    return 0;
}

// --- the receiving process ------------------------------------------------------

class WaitSink : public IFileTransEvent {
public:
    int OnDataSent(int, int64_t, int64_t) override { return 0; }
    int OnDataReceived(int, int64_t, int64_t) override { return moved(); }
    int OnDataWritten(int, int64_t, int64_t) override { return moved(); }
    int OnRecvComplete(int) override { return finish(true); }
    int OnTransferError(int, int) override { return finish(false); }
    int OnResumeOffset(int, int64_t) override { return 0; }
    int OnOpenFileFailed(int, int) override { return finish(false); }
    // Until the transfer ends; false once it failed or nothing of it moved
    // for the stall limit.
    bool wait()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            const uint64_t seen = m_moved;
            if (!m_cv.wait_for(lock, std::chrono::milliseconds(kPeerWaitMs), [&] { return m_done || m_moved != seen; }))
                return false;
            if (m_done)
                return m_ok;
        }
    }

private:
    int moved()
    {
        std::lock_guard lock(m_mutex);
        ++m_moved;
        m_cv.notify_all();
        return 0;
    }
    int finish(bool ok)
    {
        std::lock_guard lock(m_mutex);
        if (!m_done)
            m_ok = ok;
        m_done = true;
        m_cv.notify_all();
        return 0;
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false, m_ok = false;
    uint64_t m_moved = 0;
};

// One run's figures.
struct Figures {
    bool ok = false;
    double seconds = 0;
    double receiverCpu = 0;  // this process, during the run
    double senderCpu = 0;    // the sending process, its whole life
    long senderPeakKiB = 0;
};

// The sending process of one run, connected to this one.
class SendingProcess {
public:
    SendingProcess(const char* how, const fs::path& file, int64_t size, int id)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), len) != 0
            || ::listen(m_listener, 1) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            fail("listen");
        int control[2];
        if (::pipe2(control, O_CLOEXEC) != 0)
            fail("pipe");
        m_control = control[1];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, control[0], 0);
        const std::string port = std::to_string(ntohs(addr.sin_port));
        const std::string sizeText = std::to_string(size);
        const std::string idText = std::to_string(id);
        const char* args[] = {g_self.c_str(), "--send", how, port.c_str(), file.c_str(), sizeText.c_str(),
                              idText.c_str(), nullptr};
        if (::posix_spawn(&m_pid, g_self.c_str(), &actions, nullptr, const_cast<char**>(args), environ) != 0)
            fail("spawn");
        posix_spawn_file_actions_destroy(&actions);
        ::close(control[0]);
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, kPeerWaitMs) != 1)
            fail("accept");
        m_socket = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (m_socket < 0)
            fail("accept");
    }
    ~SendingProcess()
    {
        end(nullptr);
        ::close(m_listener);
    }
    // The connected socket; the caller owns it from now.
    int takeSocket() { return std::exchange(m_socket, -1); }
    void go()
    {
        char one = 1;
        if (::write(m_control, &one, 1) != 1)
            fail("go");
    }
    // Tells the sender to finish and collects its figures.
    void end(Figures* run)
    {
        if (m_socket >= 0)
            ::close(std::exchange(m_socket, -1));
        if (m_control >= 0)
            ::close(std::exchange(m_control, -1));
        if (m_pid <= 0)
            return;
        int status = 0;
        rusage usage{};
        ::wait4(m_pid, &status, 0, &usage);
        m_pid = 0;
        if (run) {
            run->senderCpu = cpuSeconds(usage);
            run->senderPeakKiB = usage.ru_maxrss;
            run->ok = run->ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
    }

private:
    int m_listener = -1;
    int m_socket = -1;
    int m_control = -1;
    pid_t m_pid = 0;
};

using Clock = std::chrono::steady_clock;

Figures engineRun(const fs::path& from, const fs::path& to, int64_t size, int id)
{
    SendingProcess peer("engine", from, size, id);
    WaitSink sink;
    CFerrin receiver;
    receiver.Start(peer.takeSocket(), &sink);
    receiver.Save(id, size, to.c_str());
    Figures run;
    const double cpu = processCpuSeconds();
    const auto start = Clock::now();
    peer.go();
    run.ok = sink.wait();
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.receiverCpu = processCpuSeconds() - cpu;
    receiver.Stop();
    peer.end(&run);
    return run;
}

Figures plainRun(const fs::path& from, const fs::path& to)
{
    SendingProcess peer("plain", from, g_size, 0);
    int sock = peer.takeSocket();
    Figures run;
    const double cpu = processCpuSeconds();
    const auto start = Clock::now();
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    peer.go();
    std::vector<char> buf(1 << 20);
    int64_t total = 0;
    ssize_t n;
    pollfd p{sock, POLLIN, 0};
    while (::poll(&p, 1, kPeerWaitMs) == 1 && (n = ::recv(sock, buf.data(), buf.size(), 0)) > 0) {
        if (::write(out, buf.data(), size_t(n)) != n)
            fail("write copy");
        total += n;
    }
    ::close(out);
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.receiverCpu = processCpuSeconds() - cpu;
    ::close(sock);
    run.ok = total == g_size;
    peer.end(&run);
    return run;
}

void report(benchmark::State& state, const Figures& run)
{
    state.SetIterationTime(run.seconds);
    const double gib = double(g_size) / (1024 * kMiB);
    state.counters["MiB/s"] = double(g_size) / kMiB / run.seconds;
    state.counters["recv_cpu_s/GiB"] = run.receiverCpu / gib;
    state.counters["send_cpu_s/GiB"] = run.senderCpu / gib;
}

void BM_PlainCopyTwoProcesses(benchmark::State& state)
{
    fs::path to = g_dir / "plain";
    for (auto _ : state) {
        Figures run = plainRun(g_dir / "source", to);
        if (!run.ok) {
            state.SkipWithError("plain copy failed");
            break;
        }
        report(state, run);
        settle(to);
    }
}

void BM_EngineTwoProcesses(benchmark::State& state)
{
    fs::path to = g_dir / "engine";
    static int id = 1;
    for (auto _ : state) {
        Figures run = engineRun(g_dir / "source", to, g_size, id++);
        if (!run.ok) {
            state.SkipWithError("transfer failed");
            break;
        }
        report(state, run);
        settle(to);
    }
}

// Keeps every repetition's figures; the machine may be busy with other
// work, so each figure is taken as the median of its repetitions.
class FigureReporter : public benchsupport::CheckingReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred)
                continue;
            const bool plain = r.benchmark_name().find("Plain") != std::string::npos;
            for (const auto& [name, counter] : r.counters)
                m_values[plain ? "plain" : "engine"][name].push_back(counter.value);
        }
        CheckingReporter::ReportRuns(runs);
    }
    const std::vector<double>& values(const char* side, const char* counter) { return m_values[side][counter]; }
    static double median(std::vector<double> v)
    {
        if (v.empty())
            return 0;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }
    static std::pair<double, double> range(const std::vector<double>& v)
    {
        if (v.empty())
            return {0, 0};
        auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        return {*lo, *hi};
    }

private:
    std::map<std::string, std::map<std::string, std::vector<double>>> m_values;
};

} // namespace

BENCHMARK(BM_PlainCopyTwoProcesses)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(5);
BENCHMARK(BM_EngineTwoProcesses)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(5);

int main(int argc, char** argv)
{
    if (argc == 7 && std::strcmp(argv[1], "--send") == 0)
        return senderMain(argv);

    int64_t mib = 1024;
    if (const char* env = std::getenv("FERRIN_BENCH_MIB"))
        mib = std::atoll(env);
    std::string base;
    if (const char* env = std::getenv("FERRIN_BENCH_DIR"))
        base = env;
    // Our own flags are taken out before Google Benchmark sees the arguments;
    // the two sides run interleaved unless the caller says otherwise.
    std::vector<char*> args;
    bool interleavingGiven = false;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--size_mib=", 11) == 0)
            mib = std::atoll(argv[i] + 11);
        else if (std::strncmp(argv[i], "--dir=", 6) == 0)
            base = argv[i] + 6;
        else
            args.push_back(argv[i]);
        if (std::strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0)
            interleavingGiven = true;
    }
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    if (!interleavingGiven)
        args.push_back(interleave);
    std::error_code ec;
    g_self = fs::read_symlink("/proc/self/exe", ec).string();
    if (ec || g_self.empty()) {
        std::fprintf(stderr, "cannot find this program's own path\n");
        return 1;
    }
    if (base.empty())
        base = fs::path(g_self).parent_path().string();
    if (mib <= 0 || mib >= 2048) {
        std::fprintf(stderr, "size must be 1 to 2047 MiB\n");
        return 2;
    }
    g_size = mib << 20;
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 2;

    char pattern[4096];
    std::snprintf(pattern, sizeof pattern, "%s/ferrin-bench-XXXXXX", base.c_str());
    if (!::mkdtemp(pattern)) {
        std::perror(pattern);
        return 1;
    }
    g_dir = pattern;
    // The engine's own files (its log, the resume records) go below the
    // run's folder too, not into the user's; the sending processes inherit it.
    fs::create_directories(g_dir / "home");
    ::setenv("OVIK_HOME", (g_dir / "home").c_str(), 1);
    makeSource(g_dir / "source", g_size);
    ::sync();

    // The engine alone first, for its peak memory on each side: a 128 MiB
    // file, then one of the full size (the plain copy's buffers come later).
    // The peak after the second stays where the first left it when memory
    // does not grow with the file.
    const long before = benchsupport::PeakResidentKiB();
    const int64_t smallSize = std::min<int64_t>(g_size, 128LL << 20);
    makeSource(g_dir / "small", smallSize);
    Figures small = engineRun(g_dir / "small", g_dir / "small-copy", smallSize, 999);
    const long smallHwm = benchsupport::PeakResidentKiB();
    fs::remove(g_dir / "small");
    settle(g_dir / "small-copy");
    Figures full = engineRun(g_dir / "source", g_dir / "first-copy", g_size, 1000);
    const long engineHwm = benchsupport::PeakResidentKiB();
    settle(g_dir / "first-copy");
    if (!small.ok || !full.ok) {
        std::fprintf(stderr, "the engine's first transfers failed\n");
        fs::remove_all(g_dir);
        return 1;
    }

    std::printf("file size: %lld MiB, written into %s\n", (long long)mib, g_dir.c_str());
    FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    fs::remove_all(g_dir);

    auto figure = [&](const char* side, const char* counter) {
        return FigureReporter::median(reporter.values(side, counter));
    };
    const double plainRate = figure("plain", "MiB/s"), engineRate = figure("engine", "MiB/s");
    auto [plainLow, plainHigh] = FigureReporter::range(reporter.values("plain", "MiB/s"));
    auto [engineLow, engineHigh] = FigureReporter::range(reporter.values("engine", "MiB/s"));
    if (plainRate > 0 && engineRate > 0) {
        std::printf("CPU seconds per GiB (medians): receiver engine %.2f, plain %.2f; sender engine %.2f, plain %.2f\n",
                    figure("engine", "recv_cpu_s/GiB"), figure("plain", "recv_cpu_s/GiB"),
                    figure("engine", "send_cpu_s/GiB"), figure("plain", "send_cpu_s/GiB"));
        std::printf("two processes, throughput (medians): engine %.0f MiB/s (%.0f-%.0f), plain copy %.0f MiB/s "
                    "(%.0f-%.0f), ratio %.2f (goal 0.80%s)\n",
                    engineRate, engineLow, engineHigh, plainRate, plainLow, plainHigh, engineRate / plainRate,
                    benchsupport::Missed(!(engineRate / plainRate >= 0.80)) ? ", missed" : "");
    } else {
        benchsupport::NoFigure("no transfer rate of the engine or the plain copy");
    }
    std::printf("engine peak resident memory (VmHWM): receiver %ld MiB after a %lld MiB file, %ld MiB after a "
                "%lld MiB file (%ld MiB before any transfer); sender %ld MiB, %ld MiB\n",
                smallHwm / 1024, (long long)(smallSize >> 20), engineHwm / 1024, (long long)mib, before / 1024,
                small.senderPeakKiB / 1024, full.senderPeakKiB / 1024);
    return benchsupport::ExitCode();
}
