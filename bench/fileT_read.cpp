// fileT's chunked, cancellable read of a 1 GB file against a plain read() loop of
// the same file into the same buffer. The file is made once in the temporary
// folder and removed at the end; both are measured warm (the file in the page cache).
#include "foundation/fileT.h"

#include "platform/url.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::int64_t kSize = 1LL << 30;

const std::string& benchFile()
{
    static std::string path = [] {
        std::string p = (std::filesystem::temp_directory_path() / ("kd-bench-fileT-" + std::to_string(::getpid()))).string();
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char> block(16 << 20);
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 31);
        for (std::int64_t done = 0; done < kSize; done += static_cast<std::int64_t>(block.size()))
            if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
                std::abort();
        ::close(fd);
        return p;
    }();
    return path;
}

std::vector<char>& buffer()
{
    static std::vector<char> b(kSize);
    return b;
}

void BM_fileT_read(benchmark::State& state)
{
    const std::string& path = benchFile();
    for (auto _ : state) {
        fileT f(kv::fileUrl(path));
        if (f.openRead() != 0 || f.read(kSize, buffer().data()) != 0)
            state.SkipWithError("read failed");
        f.close();
        benchmark::DoNotOptimize(buffer().data());
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}

void BM_plain_read_loop(benchmark::State& state)
{
    const std::string& path = benchFile();
    for (auto _ : state) {
        int fd = ::open(path.c_str(), O_RDONLY);
        std::int64_t done = 0;
        while (done < kSize) {
            ssize_t n = ::read(fd, buffer().data() + done, static_cast<std::size_t>(kSize - done));
            if (n <= 0)
                break;
            done += n;
        }
        ::close(fd);
        if (done != kSize)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(buffer().data());
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}

BENCHMARK(BM_plain_read_loop)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_fileT_read)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    benchmark::AddCustomContext("baseline",
                                "a plain read() loop on one thread into the same 1 GB buffer, reused "
                                "and written (4 KiB pages); warm cache");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(benchFile().c_str());
    return 0;
}
