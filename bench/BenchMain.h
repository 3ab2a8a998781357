#pragma once

// The end of every benchmark program's main.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace vesk::bench {

// The smallest of a benchmark's repetitions, for ComputeStatistics("min",
// smallest); 0 when there is none.
inline double smallest(const std::vector<double> &values)
{
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

// Runs the benchmarks the command line asks for; 1 for an argument the
// benchmark library does not know.
inline int runBenchmarks(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace vesk::bench
