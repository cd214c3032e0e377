// Saving and loading a 1 GB stack of 16-bit frames in the program's own image
// file, plain and compressed (frame records coded in parallel, loaded in the
// background), next to a plain write() and read() of the same bytes. The files
// live in the temporary folder and are removed at the end; reads are warm.
#include "image/document/BioImage.h"
#include "platform/dispatch.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kWidth = 1024, kHeight = 1024, kFrames = 512; // 1 GiB of pixels

std::string tempPath(const char* name)
{
    return (std::filesystem::temp_directory_path() / (std::string("kd-bench-") + name + "-" + std::to_string(::getpid())))
        .string();
}

// A stack as a microscope gives it: a smooth background with shot noise.
BioImage& source()
{
    static BioImage* im = [] {
        auto* b = new BioImage(2);
        if (b->setupFormat({1, 1}, 2, kWidth, kHeight, 1, kFrames, 1) != 0)
            std::abort();
        b->exp_time = 1700000000;
        b->dataIdString("BENCH_0001", false);
        auto* p = reinterpret_cast<std::uint16_t*>(b->pixelBase());
        std::uint32_t x = 1;
        const std::int64_t n = std::int64_t(kWidth) * kHeight * kFrames;
        for (std::int64_t i = 0; i < n; ++i) {
            x = x * 1664525u + 1013904223u;
            const int xx = int(i % kWidth), yy = int(i / kWidth % kHeight);
            p[i] = std::uint16_t(800 + ((xx * 3 + yy * 2) & 511) + (x >> 27));
        }
        return b;
    }();
    return *im;
}

std::int64_t pixelBytes() { return source().pixelDataBytes(); }

void saveImage(benchmark::State& state, bool compress, const std::string& path)
{
    BioImage& im = source();
    BioImage::globalCompressOnSave = compress;
    for (auto _ : state) {
        std::filesystem::remove(path);
        ElOpFile(path).create();
        im.setFilePath(path);
        if (im.saveToDataFile(2) != 0)
            state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(state.iterations() * pixelBytes());
    state.counters["file_MB"] = double(std::filesystem::file_size(path)) / 1e6;
}

void loadImage(benchmark::State& state, const std::string& path)
{
    for (auto _ : state) {
        BioImage in(1);
        in.setFilePath(path);
        if (in.loadRecord(0, 0, false) != 0)
            state.SkipWithError("load failed");
        while (in.loadedFrames.load() >= 0 && in.loadedFrames.load() < in.frameCount() && !in.loadFailed.load())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    state.SetBytesProcessed(state.iterations() * pixelBytes());
}

const std::string& plainFile()
{
    static std::string p = tempPath("plain.dts");
    return p;
}
const std::string& compressedFile()
{
    static std::string p = tempPath("compressed.dts");
    return p;
}
const std::string& rawFile()
{
    static std::string p = tempPath("raw");
    return p;
}

void BM_write_baseline(benchmark::State& state)
{
    const auto* data = source().pixelBase();
    for (auto _ : state) {
        int fd = ::open(rawFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::int64_t done = 0;
        while (done < pixelBytes()) {
            const ssize_t w = ::write(fd, data + done, std::size_t(std::min<std::int64_t>(pixelBytes() - done, 1 << 30)));
            if (w <= 0)
                break;
            done += w;
        }
        ::fsync(fd);
        ::close(fd);
    }
    state.SetBytesProcessed(state.iterations() * pixelBytes());
}

void BM_read_baseline(benchmark::State& state)
{
    static std::vector<std::uint8_t> buffer(static_cast<std::size_t>(pixelBytes()));
    for (auto _ : state) {
        int fd = ::open(rawFile().c_str(), O_RDONLY);
        std::int64_t done = 0;
        while (done < pixelBytes()) {
            const ssize_t r = ::read(fd, buffer.data() + done, std::size_t(std::min<std::int64_t>(pixelBytes() - done, 1 << 24)));
            if (r <= 0)
                break;
            done += r;
        }
        ::close(fd);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * pixelBytes());
}

void BM_save_plain(benchmark::State& state) { saveImage(state, false, plainFile()); }
void BM_save_compressed(benchmark::State& state) { saveImage(state, true, compressedFile()); }
void BM_load_plain(benchmark::State& state) { loadImage(state, plainFile()); }
void BM_load_compressed(benchmark::State& state) { loadImage(state, compressedFile()); }

} // namespace

BENCHMARK(BM_write_baseline)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_save_plain)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_save_compressed)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_read_baseline)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_load_plain)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_load_compressed)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv)
{
    kv::dispatch::setMainThread(); // the images' messages are delivered here
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const std::string* p : {&plainFile(), &compressedFile(), &rawFile()}) {
        std::filesystem::remove(*p);
        std::filesystem::remove(*p + "_BENCH_0001.kvprm");
    }
    return 0;
}
