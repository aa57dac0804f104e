// Cold start of the client program to its login view: from the process
// start to the first paint of the main window (the client's start-up probe),
// offscreen, ten runs each with the background service already running and
// with the client starting it; beside the baseline measured in the same run,
// a bare QApplication showing one empty window of the same size. Prints the
// median and the worst time and the resident memory at the first paint.
#include "platform/single_instance.h"

#include "outcome.h"
#include "stall_bound.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kRuns = 10;

struct Sample {
    double ms = 0;
    long rssKb = 0;
};

std::map<std::string, std::vector<Sample>> g_samples;
fs::path g_program;   // the temporary program folder
fs::path g_work;

// Starts `program` in the program folder with the bench's environment and
// the extra variables; its pid, or -1.
pid_t Start(const fs::path& program, const std::vector<std::string>& extra)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char*> envp;
    for (std::string& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (g_work / "stderr.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = -1;
    const fs::path cwd = fs::current_path();
    fs::current_path(g_program);
    const int failed = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
    fs::current_path(cwd);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

// Waits for the child as long as it works (its CPU time moves); false (and
// the child killed) once it stalled.
bool Wait(pid_t pid)
{
    benchsupport::StallBound bound;
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return true;
        bound.Watch([&] { return benchsupport::CpuTicks(pid); });
        if (bound.Stalled()) {
            std::fprintf(stderr, "the program did not end: %s\n", bound.Describe().c_str());
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// One start of the program to its first paint.
bool RunOnce(const fs::path& program, Sample& sample)
{
    const fs::path probe = g_work / "probe.txt";
    fs::remove(probe);
    const pid_t pid = Start(program, {"OVIK_STARTUP_PROBE=" + probe.string(), "OVIK_STARTUP_PROBE_EXIT=1"});
    if (pid < 0 || !Wait(pid))
        return false;
    std::ifstream in(probe);
    std::string word;
    return static_cast<bool>(in >> word >> sample.ms >> sample.rssKb) && word == "first-paint";
}

// The service processes started from the program folder.
std::vector<pid_t> ServicePids()
{
    std::vector<pid_t> pids;
    const fs::path service = g_program / "ovikservice";
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code error;
        if (fs::read_symlink(entry.path() / "exe", error) == service)
            pids.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return pids;
}

void StopServices()
{
    for (pid_t pid : ServicePids())
        kill(pid, SIGTERM);
    for (int i = 0; i < 500 && !ServicePids().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (pid_t pid : ServicePids())
        kill(pid, SIGKILL);
    for (int i = 0; i < 500 && platform::SingleInstanceLock::isHeld("ovikservice"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

bool StartService()
{
    const pid_t pid = Start(g_program / "ovikservice", {});
    if (pid < 0)
        return false;
    benchsupport::StallBound bound;
    while (!platform::SingleInstanceLock::isHeld("ovikservice")) {
        bound.Watch([&] { return benchsupport::CpuTicks(pid); });
        if (bound.Stalled()) {
            std::fprintf(stderr, "the service did not take its lock: %s\n", bound.Describe().c_str());
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void Measure(benchmark::State& state, const std::string& name, const fs::path& program, bool serviceRunning)
{
    std::vector<Sample>& samples = g_samples[name];
    for (auto _ : state) {
        if (serviceRunning && ServicePids().empty() && !StartService()) {
            state.SkipWithError("the background service did not start");
            return;
        }
        if (!serviceRunning)
            StopServices();
        Sample sample;
        if (!RunOnce(program, sample)) {
            state.SkipWithError("no first paint was reported");
            return;
        }
        samples.push_back(sample);
        state.SetIterationTime(sample.ms / 1000.0);
    }
    StopServices();
}

void BM_BareWindow(benchmark::State& state) { Measure(state, "bare window", g_program / "bare_window", true); }
void BM_ClientServiceRunning(benchmark::State& state)
{
    Measure(state, "client, service running", g_program / "OvikIM", true);
}
void BM_ClientStartsService(benchmark::State& state)
{
    Measure(state, "client starting the service", g_program / "OvikIM", false);
}

BENCHMARK(BM_BareWindow)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientServiceRunning)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientStartsService)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The program folder as shipped: the client, the service, their libraries
// and the skin, with the baseline beside them.
bool MakeProgramFolder(const fs::path& bin)
{
    std::error_code error;
    fs::create_directories(g_program / "skin", error);
    for (const char* program : {"OvikIM", "ovikservice", "bare_window"})
        if (!fs::copy_file(bin / program, g_program / program, error))
            return false;
    for (const auto& entry : fs::directory_iterator(bin))
        if (entry.path().extension() == ".so")
            fs::copy_file(entry.path(), g_program / entry.path().filename(), error);
    fs::copy(bin / "skin", g_program / "skin", fs::copy_options::recursive, error);
    return !error;
}

// A loopback port nobody listens on now.
int FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // A folder of this run's own in the temporary folder the environment
    // names.
    std::string pattern = (fs::temp_directory_path() / "ovik_coldstart_XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        return 1;
    g_work = pattern;
    g_program = g_work / "program";
    if (!MakeProgramFolder(OVIK_BENCH_BIN_DIR)) {
        std::fprintf(stderr, "cold start: the programs are not built in %s\n", OVIK_BENCH_BIN_DIR);
        return 1;
    }
    // Everything per-user below the temporary folder; the service's ports
    // off their defaults, so a service that runs on this machine is left alone.
    fs::create_directories(g_work / "home" / "run");
    fs::permissions(g_work / "home" / "run", fs::perms::owner_all, fs::perm_options::replace);
    setenv("OVIK_HOME", (g_work / "home").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (g_work / "home" / "run").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const fs::path settings = g_work / "settings.ini";
    std::ofstream(settings) << "[service]\ncommand_port=" << FreePort() << "\nhttp_port=" << FreePort() << "\n";
    setenv("OVIK_SETTINGS", settings.c_str(), 1);

    benchsupport::CheckingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    StopServices();

    const auto& bare = g_samples["bare window"];
    std::vector<double> bareMs;
    for (const Sample& s : bare)
        bareMs.push_back(s.ms);
    const double bareMedian = Median(bareMs);
    std::printf("\ncold start to the first paint, offscreen, %d runs each:\n", kRuns);
    for (const char* name : {"bare window", "client, service running", "client starting the service"}) {
        const auto& samples = g_samples[name];
        if (samples.empty()) {
            std::printf("  %-28s no figures\n", name);
            benchsupport::NoFigure(std::string("cold start, ") + name + ": no figures");
            continue;
        }
        std::vector<double> ms, rss;
        for (const Sample& s : samples) {
            ms.push_back(s.ms);
            rss.push_back(static_cast<double>(s.rssKb) / 1024.0);
        }
        const double median = Median(ms);
        const double worst = *std::max_element(ms.begin(), ms.end());
        const double memory = Median(rss);
        std::printf("  %-28s median %7.1f ms  worst %7.1f ms  resident %6.1f MB", name, median, worst, memory);
        if (std::string(name) != "bare window" && bareMedian > 0)
            std::printf("  %.2fx the bare window (goal 3x: %s; memory goal 90 MB: %s)", median / bareMedian,
                        benchsupport::Missed(!(median <= 3 * bareMedian)) ? "missed" : "met",
                        benchsupport::Missed(!(memory < 90)) ? "missed" : "met");
        std::printf("\n");
    }
    std::error_code ignored;
    fs::remove_all(g_work, ignored);
    return benchsupport::ExitCode();
}
