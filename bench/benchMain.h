#pragma once
// The main of a benchmark program: states what its figures are measured
// against (threads, page size, buffer reuse) in the context printed before
// the table, then runs the benchmarks given on the command line.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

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

// Runs a command and answers its output ("" when it failed).
inline std::string commandOutput(const std::string& command)
{
    std::string out;
    std::FILE* p = ::popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p))
        out += buf;
    return ::pclose(p) == 0 ? out : std::string();
}
