#pragma once

// The end of every benchmark program's main.

#include <benchmark/benchmark.h>

namespace vesk::bench {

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
