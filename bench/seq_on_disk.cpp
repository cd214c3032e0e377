// Random frame access of a sequence whose frames stay on disk: a 1 GB own
// image file of 512 frames of 1024 x 1024 16-bit pixels, each request for
// another frame than the last, next to a plain pread() of the same frame bytes
// in the same order. The file lives in the temporary folder and is removed at
// the end; reads are warm (the file was just written).
#include "image/document/ImageOptions.h"
#include "image/sequence/SeqImageOffline.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kWidth = 1024, kHeight = 1024, kFrames = 512; // 1 GiB of pixels
constexpr std::int64_t kFrameBytes = std::int64_t(kWidth) * kHeight * 2;

const std::string& filePath()
{
    static const std::string path = [] {
        const std::string p =
            (std::filesystem::temp_directory_path() / ("kd-bench-ondisk-" + std::to_string(::getpid()) + ".dts"))
                .string();
        BioImage im(2);
        if (im.setupFormat({1, 1}, 2, kWidth, kHeight, 1, kFrames, 1) != 0)
            std::abort();
        auto* px = reinterpret_cast<std::uint16_t*>(im.pixelBase());
        for (std::int64_t i = 0; i < kFrameBytes / 2 * kFrames; ++i)
            px[i] = std::uint16_t(i * 2654435761u >> 20);
        ElOpFile(p).create();
        im.setFilePath(p);
        if (im.saveToDataFile(2) != 0)
            std::abort();
        // One pass over the file, so both figures read from a warm cache.
        std::vector<unsigned char> chunk(std::size_t(1) << 24);
        const int fd = ::open(p.c_str(), O_RDONLY);
        while (::read(fd, chunk.data(), chunk.size()) > 0) {
        }
        ::close(fd);
        return p;
    }();
    return path;
}

// The frames asked for: every request another frame than the one before.
std::int64_t nextFrame(std::uint32_t& x)
{
    x = x * 1664525u + 1013904223u;
    return 2 + std::int64_t(x >> 8) % (kFrames - 2);
}

void framesOnDisk(benchmark::State& state)
{
    ImageOptions::framesMayStayOnDisk = true;
    SeqImageOffline seq(false);
    seq.setFilePath(filePath());
    if (seq.loadRecord(0, 0, false) != 0 || !seq.framesOnDisk)
        std::abort();
    std::uint32_t x = 7;
    for (auto _ : state) {
        std::int64_t f = nextFrame(x);
        if (f == seq.cachedFrameIndex)
            f = f + 1 < kFrames ? f + 1 : 2;
        void* p = seq.frameData(f, 0, 0, 0);
        benchmark::DoNotOptimize(p);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kFrameBytes);
}

void plainPread(benchmark::State& state)
{
    // The offsets the sequence reads: the record's header and time table, then the frames.
    SeqImageOffline probe(false);
    probe.setFilePath(filePath());
    ImageOptions::framesMayStayOnDisk = true;
    if (probe.loadRecord(0, 0, false) != 0)
        std::abort();
    const std::int64_t start = probe.fpos + probe.headersize + 4 * kFrames;
    probe.releaseData();
    const int fd = ::open(filePath().c_str(), O_RDONLY);
    std::vector<unsigned char> frame(static_cast<std::size_t>(kFrameBytes));
    std::uint32_t x = 7;
    std::int64_t last = -1;
    for (auto _ : state) {
        std::int64_t f = nextFrame(x);
        if (f == last)
            f = f + 1 < kFrames ? f + 1 : 2;
        last = f;
        if (::pread(fd, frame.data(), frame.size(), off_t(start + f * kFrameBytes)) != kFrameBytes)
            std::abort();
        benchmark::DoNotOptimize(frame.data());
    }
    ::close(fd);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kFrameBytes);
}

BENCHMARK(plainPread)->Unit(benchmark::kMicrosecond);
BENCHMARK(framesOnDisk)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::AddCustomContext("baseline",
                                "a plain pread() on one thread of the same frame bytes in the same "
                                "order into one reused, written frame buffer");
    benchmark::Initialize(&argc, argv);
    filePath();
    benchmark::RunSpecifiedBenchmarks();
    std::filesystem::remove(filePath());
    return 0;
}
