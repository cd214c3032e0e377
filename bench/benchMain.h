#pragma once
// The main of a benchmark program: states what its figures are measured
// against (threads, page size, buffer reuse) in the context printed before
// the table, then runs the benchmarks given on the command line.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "platform/dispatch.h"

// The folder of the real test files: KD_TESTDATA, else the one the build
// found (beside the checkout or beside a worktree's folder), else
// ../shared/testdata from the current folder.
inline std::string benchTestdata()
{
    const char* t = std::getenv("KD_TESTDATA");
    if (t && *t)
        return t;
#ifdef KD_BENCH_TESTDATA
    if (::access(KD_BENCH_TESTDATA, F_OK) == 0)
        return KD_BENCH_TESTDATA;
#endif
    return "../shared/testdata";
}

// A scratch file name of this process in the temporary folder.
inline std::string benchTempFile(const char* what)
{
    const char* t = std::getenv("TMPDIR");
    return std::string(t && *t ? t : "/tmp") + "/bench_" + what + "_" + std::to_string(::getpid());
}

// Resident memory of this process: now ("VmRSS:"), or its peak since the
// last benchResetPeak ("VmHWM:").
inline double benchResidentBytes(const char* field)
{
    std::ifstream f("/proc/self/status");
    for (std::string line; std::getline(f, line);)
        if (line.rfind(field, 0) == 0)
            return std::atof(line.c_str() + std::strlen(field)) * 1024;
    return 0;
}

inline void benchResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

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

// A memcpy of bytes on the threads a parallel loop may use: one job per MiB,
// the baseline of kernels that run on every core (under a thread limit, on
// as many threads as the kernel it faces).
inline void benchParallelCopy(void* to, const void* from, std::size_t bytes)
{
    constexpr std::size_t chunk = std::size_t(1) << 20;
    kv::dispatch::parallelFor((bytes + chunk - 1) / chunk, [&](std::size_t j) {
        const std::size_t a = j * chunk, n = std::min(chunk, bytes - a);
        std::memcpy(static_cast<char*>(to) + a, static_cast<const char*>(from) + a, n);
    });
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

// The plain-write baseline of the writers: count blocks of blockBytes (block(i)
// gives block i) written one after another with write() into a new file at
// path, then fsync. False when the file cannot be made or a write fails.
inline bool writeBlocksWithFsync(const std::string& path, std::int64_t count, std::int64_t blockBytes,
                                 const std::function<const void*(std::int64_t)>& block)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    bool ok = true;
    for (std::int64_t i = 0; ok && i < count; ++i) {
        const char* p = static_cast<const char*>(block(i));
        for (std::int64_t done = 0; ok && done < blockBytes;) {
            const ssize_t n = ::write(fd, p + done, std::size_t(blockBytes - done));
            ok = n > 0;
            done += n;
        }
    }
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    return ok;
}
