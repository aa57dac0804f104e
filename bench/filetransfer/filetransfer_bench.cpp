// One file between two engines over loopback TCP, against a plain socket
// copy of the same file over loopback in the same run: recv() of 1 MiB
// buffers written with write() into a new file, closed without fsync, as the
// engine closes its file.
//
// Both write into a folder beside this program, so on the build folder's
// file system (a real disk, not tmpfs); --dir=PATH or FERRIN_BENCH_DIR
// chooses another. The file size in MiB comes from --size_mib=N or
// FERRIN_BENCH_MIB (default 1024; 256 runs in seconds). Sizes of 2 GiB
// and more are refused by the stream. Each side runs seven times; the
// ratio is that of the median rates, the best and worst are printed too.
#include "filetransfer/ferrin.h"
#include "resident_memory.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

int64_t g_size = 256LL << 20;
fs::path g_dir;

std::pair<int, int> tcpPair()
{
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener, 1) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        std::abort();
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        std::abort();
    int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    return {client, server};
}

void makeSource(const fs::path& path, int64_t size)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = char(i * 2654435761u >> 13);
    for (int64_t done = 0; done < size;) {
        size_t n = size_t(std::min<int64_t>(int64_t(block.size()), size - done));
        if (::write(fd, block.data(), n) != ssize_t(n))
            std::abort();
        done += int64_t(n);
    }
    ::close(fd);
}

// read() + send() on one side, recv() + write() on the other, 1 MiB at a time.
void plainCopy(const fs::path& from, const fs::path& to)
{
    auto [a, b] = tcpPair();
    std::thread writer([&, a = a] {
        int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
        std::vector<char> buf(1 << 20);
        ssize_t n;
        while ((n = ::read(in, buf.data(), buf.size())) > 0)
            for (ssize_t done = 0; done < n;) {
                ssize_t s = ::send(a, buf.data() + done, size_t(n - done), MSG_NOSIGNAL);
                if (s <= 0)
                    std::abort();
                done += s;
            }
        ::close(in);
        ::close(a);
    });
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<char> buf(1 << 20);
    ssize_t n;
    while ((n = ::recv(b, buf.data(), buf.size(), 0)) > 0)
        if (::write(out, buf.data(), size_t(n)) != n)
            std::abort();
    ::close(out);
    ::close(b);
    writer.join();
}

class WaitSink : public IFileTransEvent {
public:
    int OnDataSent(int, int64_t, int64_t) override { return 0; }
    int OnDataReceived(int, int64_t, int64_t) override { return 0; }
    int OnDataWritten(int, int64_t, int64_t) override { return 0; }
    int OnRecvComplete(int) override { return finish(true); }
    int OnTransferError(int, int) override { return finish(false); }
    int OnResumeOffset(int, int64_t) override { return 0; }
    int OnOpenFileFailed(int, int) override { return finish(false); }
    bool wait()
    {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_done; });
        m_done = false;
        return m_ok;
    }

private:
    int finish(bool ok)
    {
        std::lock_guard lock(m_mutex);
        m_ok = ok;
        m_done = true;
        m_cv.notify_all();
        return 0;
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false, m_ok = false;
};

bool ferrinCopy(const fs::path& from, const fs::path& to, int64_t size, int id)
{
    auto [a, b] = tcpPair();
    WaitSink senderSink, receiverSink;
    CFerrin sender, receiver;
    sender.Start(a, &senderSink);
    receiver.Start(b, &receiverSink);
    receiver.Save(id, size, to.c_str());
    sender.Add(id, size, from.c_str());
    bool ok = receiverSink.wait();
    sender.Stop();
    receiver.Stop();
    return ok;
}

// Drops the copy and writes back what is dirty, so that no run pays for
// the write-back of the one before it.
void settle(const fs::path& copy)
{
    fs::remove(copy);
    ::sync();
}

void BM_PlainLoopbackCopy(benchmark::State& state)
{
    fs::path to = g_dir / "plain";
    for (auto _ : state) {
        plainCopy(g_dir / "source", to);
        state.PauseTiming();
        settle(to);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * g_size);
    state.counters["rate"] = benchmark::Counter(double(g_size), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FerrinTransfer(benchmark::State& state)
{
    fs::path to = g_dir / "ferrin";
    int id = 1;
    for (auto _ : state) {
        if (!ferrinCopy(g_dir / "source", to, g_size, id++)) {
            state.SkipWithError("transfer failed");
            break;
        }
        state.PauseTiming();
        settle(to);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * g_size);
    state.counters["rate"] = benchmark::Counter(double(g_size), benchmark::Counter::kIsIterationInvariantRate);
}

// Keeps every repetition's rate; the machine may be busy with other work,
// so the ratio is taken between the medians.
class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            auto it = r.counters.find("rate");
            if (it == r.counters.end() || r.run_type != Run::RT_Iteration)
                continue;
            bool plain = r.benchmark_name().find("Plain") != std::string::npos;
            (plain ? m_plain : m_ferrin).push_back(it->second.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    static double median(std::vector<double> v)
    {
        if (v.empty())
            return 0;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }
    double plainRate() const { return median(m_plain); }
    double ferrinRate() const { return median(m_ferrin); }
    static std::pair<double, double> range(const std::vector<double>& v)
    {
        if (v.empty())
            return {0, 0};
        auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        return {*lo, *hi};
    }
    std::pair<double, double> plainRange() const { return range(m_plain); }
    std::pair<double, double> ferrinRange() const { return range(m_ferrin); }

private:
    std::vector<double> m_plain, m_ferrin;
};

} // namespace

BENCHMARK(BM_PlainLoopbackCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(7);
BENCHMARK(BM_FerrinTransfer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(7);

int main(int argc, char** argv)
{
    int64_t mib = 1024;
    if (const char* env = std::getenv("FERRIN_BENCH_MIB"))
        mib = std::atoll(env);
    std::string base;
    if (const char* env = std::getenv("FERRIN_BENCH_DIR"))
        base = env;
    // Our own flags are taken out before Google Benchmark sees the arguments.
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--size_mib=", 11) == 0)
            mib = std::atoll(argv[i] + 11);
        else if (std::strncmp(argv[i], "--dir=", 6) == 0)
            base = argv[i] + 6;
        else
            args.push_back(argv[i]);
    }
    if (base.empty()) {
        std::error_code ec;
        base = fs::read_symlink("/proc/self/exe", ec).parent_path().string();
        if (ec || base.empty())
            base = ".";
    }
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
    // run's folder too, not into the user's.
    fs::create_directories(g_dir / "home");
    ::setenv("OVIK_HOME", (g_dir / "home").c_str(), 1);
    makeSource(g_dir / "source", g_size);
    ::sync();

    // The engine alone first, for its peak memory: a 128 MiB file, then one
    // of the full size (the plain copy's buffers come later). The peak after
    // the second stays where the first left it when memory does not grow
    // with the file.
    const int64_t before = benchsupport::PeakResidentKiB();
    const int64_t smallSize = std::min<int64_t>(g_size, 128LL << 20);
    makeSource(g_dir / "small", smallSize);
    ferrinCopy(g_dir / "small", g_dir / "small-copy", smallSize, 999);
    const int64_t smallHwm = benchsupport::PeakResidentKiB();
    fs::remove(g_dir / "small");
    settle(g_dir / "small-copy");
    ferrinCopy(g_dir / "source", g_dir / "first-copy", g_size, 1000);
    const int64_t engineHwm = benchsupport::PeakResidentKiB();
    settle(g_dir / "first-copy");

    std::printf("file size: %lld MiB, written into %s\n", (long long)mib, g_dir.c_str());
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    double plainRate = reporter.plainRate(), ferrinRate = reporter.ferrinRate();
    fs::remove_all(g_dir);

    constexpr double kMiB = 1048576;
    auto [plainLow, plainHigh] = reporter.plainRange();
    auto [ferrinLow, ferrinHigh] = reporter.ferrinRange();
    if (plainRate > 0 && ferrinRate > 0)
        std::printf("throughput (medians): engine %.0f MiB/s (%.0f-%.0f), plain copy %.0f MiB/s (%.0f-%.0f), "
                    "ratio %.0f%% (goal 80%%)\n",
                    ferrinRate / kMiB, ferrinLow / kMiB, ferrinHigh / kMiB, plainRate / kMiB, plainLow / kMiB,
                    plainHigh / kMiB, 100.0 * ferrinRate / plainRate);
    std::printf("engine peak resident memory (VmHWM): %lld MiB after a %lld MiB file, %lld MiB after a %lld MiB "
                "file (%lld MiB before any transfer)\n",
                (long long)smallHwm / 1024, (long long)(smallSize >> 20), (long long)engineHwm / 1024, (long long)mib,
                (long long)before / 1024);
    return 0;
}
