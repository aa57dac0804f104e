// What a benchmark program's run came to. A figure it could not take (a
// benchmark that stopped with an error, a wait that ran out, nothing
// measured) makes the program end with exit code 1, so that scripts/bench
// lists it among the failed ones; the figures it did take are printed all
// the same. A goal a figure missed is marked on its line and said again at
// the end: the figure was taken, and what it measured on a busy machine is
// for people to read, not a failure of the run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace benchsupport {

struct Outcome {
    bool noFigure = false;
    bool missed = false;
};

inline Outcome& RunOutcome()
{
    static Outcome outcome;
    return outcome;
}

// Notes a figure that could not be taken, with why on standard error.
inline void NoFigure(const std::string& what)
{
    std::fflush(stdout);
    std::fprintf(stderr, "no figure: %s\n", what.c_str());
    std::fflush(stderr);
    RunOutcome().noFigure = true;
}

// Notes a missed goal when `missed` is true; returns `missed`, for the
// marker of the goal's line.
inline bool Missed(bool missed)
{
    if (missed)
        RunOutcome().missed = true;
    return missed;
}

// The program's exit code for what the run came to: 1 when a figure was not
// taken.
inline int ExitCode()
{
    const Outcome& outcome = RunOutcome();
    std::fflush(stdout);
    if (outcome.noFigure)
        std::fprintf(stderr, "benchmark failed: a figure was not taken\n");
    return outcome.noFigure ? 1 : 0;
}

// The console reporter, noting every benchmark that stopped with an error
// (SkipWithError) as a figure not taken.
class CheckingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.error_occurred)
                NoFigure(run.benchmark_name() + ": " + run.error_message);
    }
};

} // namespace benchsupport
