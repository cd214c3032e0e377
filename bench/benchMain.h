#pragma once
// The main of a benchmark program: states what its figures are measured
// against (threads, page size, buffer reuse) in the context printed before
// the table, then runs the benchmarks given on the command line.
#include <benchmark/benchmark.h>

inline int runBenchmarks(int argc, char** argv, const char* baseline)
{
    benchmark::AddCustomContext("baseline", baseline);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
