// Frames per second carried from one local client to another: through the
// relay as translate messages, against a plain loopback forwarder that cuts
// the same frames and writes them on (no XML, no tables). Also how resident
// memory moves while a million frames pass through the relay; how long 1,000
// clients take to connect and log in (one after another, and all at once),
// against plain connects to a listener that only accepts; and what the relay
// holds while a client that never reads is sent 207 MiB.
#include "ratio_reporter.h"

#include "common/frame.h"
#include "platform/socket.h"
#include "relay/relay.h"
#include "resident_memory.h"
#include "stall_bound.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <vector>
#include <fstream>
#include <map>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

const std::string kInner =
    "<tip method=\"add\" from=\"user007@example.org\" name=\"员工7\" count=\"3\" time=\"1765547414\"/>";
const std::string kTranslate =
    BuildFrame("<services method=\"translate\"><body><![CDATA[" + kInner + "]]></body></services>");

// Reads frames until `count` have arrived.
void receiveFrames(int fd, size_t count)
{
    FrameParser parser;
    std::string body;
    std::string buf(64 * 1024, '\0');
    size_t got = 0;
    while (got < count) {
        ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0)
            return;
        parser.Feed(buf.data(), static_cast<size_t>(n));
        while (parser.Next(body) == FrameParser::Result::Complete)
            ++got;
    }
}

// Sends `count` copies of `frame`, batched into large writes.
void sendFrames(int fd, const std::string& frame, size_t count)
{
    std::string batch;
    for (int i = 0; i < 64; ++i)
        batch += frame;
    size_t sent = 0;
    while (sent + 64 <= count) {
        platform::SendAll(fd, batch.data(), batch.size());
        sent += 64;
    }
    for (; sent < count; ++sent)
        platform::SendAll(fd, frame.data(), frame.size());
}

std::string login(const std::string& regmsg)
{
    return BuildFrame("<services method=\"login\"><type>tip</type><jid>jid</jid><pwd>x</pwd><ip></ip><port>0</port>"
                      "<regmsg>" + regmsg + "</regmsg></services>");
}

struct RelayPair {
    platform::UniqueFd sender;
    platform::UniqueFd receiver;

    explicit RelayPair(uint16_t port)
    {
        receiver = platform::ConnectTcp("127.0.0.1", port, 2000ms);
        sender = platform::ConnectTcp("127.0.0.1", port, 2000ms);
        platform::SetNoDelay(sender.get());
        // The receiver proves its login is in place by hearing its own echo.
        std::string hello = BuildFrame("<services method=\"translate\"><body><![CDATA[<tip/>]]></body></services>");
        platform::SendAll(receiver.get(), login("tip"));
        platform::SendAll(receiver.get(), hello);
        receiveFrames(receiver.get(), 1);
        platform::SendAll(sender.get(), login("none"));
    }
};

void BM_Relay(benchmark::State& state)
{
    brisel::RelayOptions options;
    options.port = 0;
    // The relay's log (and the previous file it rolls over to) goes to a
    // folder of this process in the temporary folder the environment names,
    // removed afterwards.
    const std::filesystem::path logDir =
        std::filesystem::temp_directory_path() / ("ovik-bench-relay-" + std::to_string(::getpid()));
    std::filesystem::create_directories(logDir);
    options.logPath = (logDir / "Brisel.txt").string();
    // The sender outruns the receiver at times; the cap is not what this measures.
    options.sendQueueBytes = 1u << 30;
    brisel::StartRelay(options);
    {
        RelayPair pair(brisel::RelayPort());
        const size_t frames = static_cast<size_t>(state.range(0));
        for (auto _ : state) {
            std::thread rx([&] { receiveFrames(pair.receiver.get(), frames); });
            sendFrames(pair.sender.get(), kTranslate, frames);
            rx.join();
        }
        state.SetItemsProcessed(state.iterations() * state.range(0));
    }
    brisel::StopRelay();
    std::error_code ignored;
    std::filesystem::remove_all(logDir, ignored);
}
BENCHMARK(BM_Relay)->Arg(20000)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", benchsupport::fastest)->DisplayAggregatesOnly(true);

void BM_DirectForward(benchmark::State& state)
{
    platform::UniqueFd listener = platform::ListenTcp("127.0.0.1", 0);
    uint16_t port = platform::LocalPort(listener.get());
    platform::UniqueFd sender = platform::ConnectTcp("127.0.0.1", port, 2000ms);
    platform::UniqueFd receiver = platform::ConnectTcp("127.0.0.1", port, 2000ms);
    platform::UniqueFd in(::accept(listener.get(), nullptr, nullptr));
    platform::UniqueFd out(::accept(listener.get(), nullptr, nullptr));
    platform::SetNoDelay(sender.get());
    const size_t frames = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        std::thread forward([&] {
            FrameParser parser;
            std::string body, buf(64 * 1024, '\0');
            size_t done = 0;
            while (done < frames) {
                ssize_t n = ::recv(in.get(), buf.data(), buf.size(), 0);
                if (n <= 0)
                    return;
                parser.Feed(buf.data(), static_cast<size_t>(n));
                // The frames of one receive leave in one write, as a
                // forwarder that batches its sends does.
                std::string batch;
                while (parser.Next(body) == FrameParser::Result::Complete) {
                    batch += BuildFrame(body);
                    ++done;
                }
                if (!batch.empty())
                    platform::SendAll(out.get(), batch.data(), batch.size());
            }
        });
        std::thread rx([&] { receiveFrames(receiver.get(), frames); });
        sendFrames(sender.get(), kTranslate, frames);
        forward.join();
        rx.join();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DirectForward)->Arg(20000)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", benchsupport::fastest)->DisplayAggregatesOnly(true);

// A million frames through the relay; resident memory before and after.
void BM_RelayMemory(benchmark::State& state)
{
    brisel::RelayOptions options;
    options.port = 0;
    options.logPath = "/dev/null";
    options.sendQueueBytes = 1u << 30;
    brisel::StartRelay(options);
    {
        RelayPair pair(brisel::RelayPort());
        const size_t frames = 1000000;
        long before = 0, after = 0;
        for (auto _ : state) {
            // Warm up first, so the figure shows growth, not first use.
            std::thread warm([&] { receiveFrames(pair.receiver.get(), 20000); });
            sendFrames(pair.sender.get(), kTranslate, 20000);
            warm.join();
            before = benchsupport::ResidentKiB();
            std::thread rx([&] { receiveFrames(pair.receiver.get(), frames); });
            sendFrames(pair.sender.get(), kTranslate, frames);
            rx.join();
            after = benchsupport::ResidentKiB();
        }
        state.counters["rss_before_KiB"] = static_cast<double>(before);
        state.counters["rss_after_KiB"] = static_cast<double>(after);
    }
    brisel::StopRelay();
}
BENCHMARK(BM_RelayMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// One client: connects, logs in under its own token and waits for the echo
// of a translate to that token, which proves the login is in place.
platform::UniqueFd connectAndLogIn(uint16_t port, int n)
{
    platform::UniqueFd fd = platform::ConnectTcp("127.0.0.1", port, 5000ms);
    if (!fd)
        return fd;
    std::string token(1, 'c');
    token += std::to_string(n);
    token += 'x';
    std::string bytes = login(token) +
                        BuildFrame("<services method=\"translate\"><body><![CDATA[<" + token + "/>]]></body></services>");
    platform::SendAll(fd.get(), bytes.data(), bytes.size());
    receiveFrames(fd.get(), 1);
    return fd;
}

void startQuietRelay()
{
    brisel::RelayOptions options;
    options.port = 0;
    options.logPath = "/dev/null";
    brisel::StartRelay(options);
}

// The fastest run of each login benchmark, by its number of threads, in
// seconds, and of the plain connects.
std::map<int, double> g_loginSeconds, g_plainSeconds;

// 1,000 clients: one after another (threads 1) or from 8 threads at once.
void BM_RelayConnectAndLogin1000(benchmark::State& state)
{
    const int clients = 1000;
    const int threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        startQuietRelay();
        uint16_t port = brisel::RelayPort();
        std::vector<platform::UniqueFd> fds(clients);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                for (int i = t; i < clients; i += threads)
                    fds[static_cast<size_t>(i)] = connectAndLogIn(port, i);
            });
        }
        for (auto& w : workers)
            w.join();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!g_loginSeconds.count(threads) || seconds < g_loginSeconds[threads])
            g_loginSeconds[threads] = seconds;
        state.PauseTiming();
        size_t ok = 0;
        for (auto& fd : fds)
            ok += fd.valid();
        state.counters["logged_in"] = static_cast<double>(ok);
        state.counters["relay_clients"] = static_cast<double>(brisel::GetRelayQueueStats().clients);
        fds.clear();
        brisel::StopRelay();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RelayConnectAndLogin1000)->Arg(1)->Arg(8)->Iterations(1)->Repetitions(3)->UseRealTime()
    ->Unit(benchmark::kMillisecond)->ComputeStatistics("min", benchsupport::fastest)->DisplayAggregatesOnly(true);

// 5,000 clients at once against the default cap of 1,024: each is either
// served (its login echo arrives) or closed at once; none is left waiting.
void BM_RelayFiveThousandClients(benchmark::State& state)
{
    const int clients = 5000, threads = 16;
    for (auto _ : state) {
        startQuietRelay();
        uint16_t port = brisel::RelayPort();
        std::vector<platform::UniqueFd> fds(clients);
        std::atomic<int> served{0}, closed{0}, waiting{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                for (int i = t; i < clients; i += threads) {
                    platform::UniqueFd fd = platform::ConnectTcp("127.0.0.1", port, 5000ms);
                    if (!fd) {
                        ++closed;
                        continue;
                    }
                    std::string token(1, 'c');
                    token += std::to_string(i);
                    std::string bytes = login(token) + BuildFrame("<services method=\"translate\"><body><![CDATA[<" +
                                                                  token + "/>]]></body></services>");
                    platform::SendAll(fd.get(), bytes.data(), bytes.size());
                    fds[static_cast<size_t>(i)] = std::move(fd);
                }
            });
        }
        for (auto& w : workers)
            w.join();
        // Each answer is progress; once none came for the stall limit, the
        // clients still without one are left waiting.
        benchsupport::StallBound bound;
        for (auto& fd : fds) {
            if (!fd)
                continue;
            char buf[256];
            if (platform::PollFd(fd.get(), POLLIN, bound.Remaining()) <= 0) {
                ++waiting;
                continue;
            }
            bound.Progressed();
            ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
            (n > 0 ? served : closed)++;
        }
        state.counters["served"] = served.load();
        state.counters["closed_at_once"] = closed.load();
        state.counters["left_waiting"] = waiting.load();
        fds.clear();
        brisel::StopRelay();
    }
}
BENCHMARK(BM_RelayFiveThousandClients)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same connects to a listener that accepts and does nothing else.
void BM_PlainConnect1000(benchmark::State& state)
{
    const int clients = 1000;
    const int threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        platform::UniqueFd listener = platform::ListenTcp("127.0.0.1", 0, platform::SystemListenBacklog());
        uint16_t port = platform::LocalPort(listener.get());
        std::vector<platform::UniqueFd> accepted;
        std::thread acceptor([&] {
            for (int i = 0; i < clients; ++i)
                accepted.emplace_back(::accept(listener.get(), nullptr, nullptr));
        });
        std::vector<platform::UniqueFd> fds(clients);
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                for (int i = t; i < clients; i += threads)
                    fds[static_cast<size_t>(i)] = platform::ConnectTcp("127.0.0.1", port, 5000ms);
            });
        }
        for (auto& w : workers)
            w.join();
        acceptor.join();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!g_plainSeconds.count(threads) || seconds < g_plainSeconds[threads])
            g_plainSeconds[threads] = seconds;
    }
}
BENCHMARK(BM_PlainConnect1000)->Arg(1)->Arg(8)->Iterations(1)->Repetitions(3)->UseRealTime()
    ->Unit(benchmark::kMillisecond)->ComputeStatistics("min", benchsupport::fastest)->DisplayAggregatesOnly(true);

// A client registered for "tip" that never reads (its receive buffer as
// small as allowed), a second that reads, and 207 MiB of tip frames. The
// relay's own count of queued bytes and the process's resident memory are
// sampled throughout.
void BM_RelayNeverReadingClient(benchmark::State& state)
{
    startQuietRelay();
    uint16_t port = brisel::RelayPort();
    const std::string frame = BuildFrame("<services method=\"translate\"><body><![CDATA[<tip>" +
                                         std::string(4096, 'z') + "</tip>]]></body></services>");
    const size_t frames = (207u << 20) / frame.size();
    long before = benchsupport::ResidentKiB(), highest = before;
    size_t largestQueued = 0;
    for (auto _ : state) {
        platform::UniqueFd sink(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        int small = 1024;
        ::setsockopt(sink.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(sink.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        platform::SendAll(sink.get(), login("tip"));
        RelayPair pair(port); // its receiver is registered for "tip" too
        std::atomic<bool> done{false};
        std::thread sampler([&] {
            while (!done) {
                highest = std::max(highest, benchsupport::ResidentKiB());
                largestQueued = std::max(largestQueued, brisel::GetRelayQueueStats().queued);
                std::this_thread::sleep_for(5ms);
            }
        });
        // The reading client keeps up: the sender lets at most 1 MiB be on
        // its way to it, so only the client that never reads falls behind.
        std::atomic<size_t> received{0};
        std::thread rx([&] {
            FrameParser parser;
            std::string body, buf(64 * 1024, '\0');
            while (received < frames) {
                ssize_t n = ::recv(pair.receiver.get(), buf.data(), buf.size(), 0);
                if (n <= 0)
                    return;
                parser.Feed(buf.data(), static_cast<size_t>(n));
                while (parser.Next(body) == FrameParser::Result::Complete)
                    ++received;
            }
        });
        const size_t window = (1u << 20) / frame.size();
        for (size_t sent = 0; sent < frames; ++sent) {
            while (sent >= received + window && rx.joinable() && received < frames)
                std::this_thread::yield();
            platform::SendAll(pair.sender.get(), frame.data(), frame.size());
        }
        rx.join();
        state.counters["received_by_reader"] = static_cast<double>(received.load());
        // Counted while every client is still connected: the one that never
        // read is gone.
        state.counters["relay_clients_of_3"] = static_cast<double>(brisel::GetRelayQueueStats().clients);
        done = true;
        sampler.join();
    }
    brisel::RelayQueueStats stats = brisel::GetRelayQueueStats();
    state.counters["sent_MiB"] = static_cast<double>(frames * frame.size()) / (1 << 20);
    state.counters["rss_before_KiB"] = static_cast<double>(before);
    state.counters["rss_highest_KiB"] = static_cast<double>(highest);
    state.counters["queued_highest_KiB"] = static_cast<double>(largestQueued) / 1024;
    state.counters["largest_queue_KiB"] = static_cast<double>(stats.largestQueue) / 1024;
    brisel::StopRelay();
}
BENCHMARK(BM_RelayNeverReadingClient)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (!benchsupport::RunAndPrintRatio(argc, argv, "BM_Relay", "BM_DirectForward",
                                        "relay/direct forwarding frames per second ratio", 0.5, true))
        return 1;
    if (g_loginSeconds.empty())
        benchsupport::NoFigure("1,000 clients connect and log in: no time");
    for (const auto& [threads, seconds] : g_loginSeconds)
        std::printf("1,000 clients connect and log in (%d thread%s): %.2f s, plain connects %.2f s (goal under 2 s%s)\n",
                    threads, threads == 1 ? "" : "s", seconds, g_plainSeconds.count(threads) ? g_plainSeconds[threads] : 0.0,
                    benchsupport::Missed(!(seconds < 2.0)) ? ", missed" : "");
    return benchsupport::ExitCode();
}
