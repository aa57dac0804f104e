// Runs the registered benchmarks and prints how one figure compares with a
// baseline measured in the same run: "<label>: 0.93". Each side's time per
// iteration is the fastest repetition when there are repetitions (other work
// on the machine only ever slows a run down), else the single run.
#pragma once

#include "outcome.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <time.h>

namespace benchsupport {

inline double fastest(const std::vector<double>& values)
{
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

// Benchmarks that stopped with an error are noted (see outcome.h).
class RatioReporter : public CheckingReporter {
public:
    explicit RatioReporter(bool realTime)
        : m_realTime(realTime)
    {
    }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        CheckingReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const std::string& name = run.run_name.function_name;
            double seconds = m_realTime ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min") {
                m_seconds[name] = seconds;
                m_fromMin.insert(name);
            } else if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !m_fromMin.count(name)) {
                m_seconds[name] = seconds;
            }
        }
    }
    std::map<std::string, double> m_seconds;

private:
    bool m_realTime;
    std::set<std::string> m_fromMin;
};

// Runs the benchmarks the command line selects, reporting through
// `reporter`; false when the command line has arguments it does not know.
inline bool RunBenchmarks(int& argc, char** argv, RatioReporter& reporter)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return false;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return true;
}

// "<label>: <ratio> (goal >= <goal>)", with ", missed" when the ratio falls
// short (noted as a missed goal); a goal of 0: none is set.
inline void PrintRatio(const char* label, double ratio, double goal)
{
    if (goal > 0)
        std::printf("%s: %.2f (goal >= %.2f%s)\n", label, ratio, goal, Missed(!(ratio >= goal)) ? ", missed" : "");
    else
        std::printf("%s: %.2f (no goal set)\n", label, ratio);
}

// Throughput of `measured` relative to `baseline` (both do the same work per
// iteration): baseline time / measured time. Prints the line with the goal
// and whether it is reached (a goal of 0: none is set); a side without a
// time is a figure not taken. False when the command line has arguments it
// does not know.
inline bool RunAndPrintRatio(int argc, char** argv, const char* measured, const char* baseline, const char* label,
                             double goal, bool realTime = false)
{
    RatioReporter reporter(realTime);
    if (!RunBenchmarks(argc, argv, reporter))
        return false;
    auto m = reporter.m_seconds.find(measured);
    auto b = reporter.m_seconds.find(baseline);
    if (m != reporter.m_seconds.end() && b != reporter.m_seconds.end() && m->second > 0)
        PrintRatio(label, b->second / m->second, goal);
    else
        NoFigure(std::string(label) + ": no time for " + measured + " or " + baseline);
    return true;
}

// The calling thread's CPU time in seconds.
inline double ThreadSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The thread CPU time `calls` calls of `pass` take.
template <typename Pass>
double SliceSeconds(Pass pass, int calls)
{
    const double start = ThreadSeconds();
    for (int i = 0; i < calls; ++i)
        pass();
    return ThreadSeconds() - start;
}

// Throughput of `measured` relative to `baseline` (both do the same work per
// call): short slices of `callsPerSlice` calls of each side are taken in
// turn for `rounds` rounds, and the fastest slice of each side counts. Other
// work on a shared machine only ever slows a slice down, and taking turns
// exposes both sides to the same conditions, where runs of one side after
// the other meet whatever load each run happens to meet.
template <typename Measured, typename Baseline>
double InterleavedRatio(Measured measured, Baseline baseline, int rounds, int callsPerSlice)
{
    double measuredSeconds = 1e9, baselineSeconds = 1e9;
    for (int round = 0; round < rounds; ++round) {
        measuredSeconds = std::min(measuredSeconds, SliceSeconds(measured, callsPerSlice));
        baselineSeconds = std::min(baselineSeconds, SliceSeconds(baseline, callsPerSlice));
    }
    return baselineSeconds / measuredSeconds;
}

} // namespace benchsupport
