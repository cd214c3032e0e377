// Converting CZI files to NIfTI: four synthetic Zstd-compressed CZI files
// converted at once (one task each, as File > Convert does) against the same
// four one after another, in the same run. Each file is bound by its gzip at
// zlib's default level.
#include <benchmark/benchmark.h>

#include "bench/benchMain.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "formats/czi/CziContainer.h"
#include "formats/czi/CziToNifti.h"
#include "platform/dispatch.h"

namespace {

constexpr int kW = 1024, kH = 1024, kPlanes = 24;  // 48 MiB of 16-bit voxels a file

std::filesystem::path folder()
{
    const char* t = std::getenv("TMPDIR");
    std::filesystem::path dir = std::filesystem::path(t && *t ? t : "/tmp") / "kd-bench-czi-convert";
    std::filesystem::create_directories(dir);
    return dir;
}

const std::vector<std::string>& sources()
{
    static const std::vector<std::string> files = [] {
        std::vector<std::string> out;
        for (int f = 0; f < 4; ++f) {
            const std::string path = (folder() / ("stack" + std::to_string(f) + ".czi")).string();
            czi::Writer w;
            if (w.create(path) != 0)
                std::abort();
            std::uint32_t s = std::uint32_t(f + 1);
            for (int z = 0; z < kPlanes; ++z) {
                czi::Bitmap b;
                b.pixelType = czi::PixelType::Gray16;
                b.width = kW;
                b.height = kH;
                b.stride = kW * 2;
                b.data.resize(std::size_t(kW) * kH * 2);
                for (std::size_t i = 0; i < b.data.size(); i += 2) {
                    s = s * 1664525u + 1013904223u;
                    const std::uint16_t v = std::uint16_t(800 + (i / 2 % kW) / 4 + z * 10 + (s >> 28));
                    b.data[i] = std::uint8_t(v);
                    b.data[i + 1] = std::uint8_t(v >> 8);
                }
                std::vector<std::uint8_t> packed;
                if (czi::compressZstd(czi::CompressionMode::Zstd1, b, packed) != 0)
                    std::abort();
                czi::SubBlockInfo i;
                i.rawCompression = czi::compressionModeToCompressionIdentifier(czi::CompressionMode::Zstd1);
                i.pixelType = czi::PixelType::Gray16;
                i.logicalRect = {0, 0, kW, kH};
                i.physicalWidth = kW;
                i.physicalHeight = kH;
                i.dimensions = {{'Z', z, 1, 1, 0}};
                if (w.addSubBlock(i, packed) != 0)
                    std::abort();
            }
            if (w.close() != 0)
                std::abort();
            out.push_back(path);
        }
        return out;
    }();
    return files;
}

void check(benchmark::State& state, const std::vector<CziNiftiResult>& results)
{
    for (const CziNiftiResult& r : results)
        if (r.status != 0)
            state.SkipWithError(r.reason.c_str());
}

void BM_ConvertFourAtOnce(benchmark::State& state)
{
    const std::vector<std::string>& files = sources();
    for (auto _ : state) {
        // The run goes on off the main thread, as the command's does: the
        // images' notices at their end are served by the main thread here.
        std::vector<CziNiftiResult> results;
        std::atomic<bool> done{false};
        std::thread run([&] {
            results = convertCziFilesToNifti(files, {}, nullptr, {});
            done = true;
        });
        while (!done) {
            kv::dispatch::drainMainQueue();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        run.join();
        kv::dispatch::drainMainQueue();
        check(state, results);
    }
    state.SetBytesProcessed(state.iterations() * 4 * std::int64_t(kW) * kH * kPlanes * 2);
}

void BM_ConvertOneAfterAnotherBaseline(benchmark::State& state)
{
    const std::vector<std::string>& files = sources();
    for (auto _ : state) {
        std::vector<CziNiftiResult> results;
        for (const std::string& f : files)
            results.push_back(convertCziToNifti(f, {}, nullptr, {}));
        check(state, results);
    }
    state.SetBytesProcessed(state.iterations() * 4 * std::int64_t(kW) * kH * kPlanes * 2);
}

BENCHMARK(BM_ConvertFourAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertOneAfterAnotherBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    const int st = runBenchmarks(argc, argv, "four files at once against the same four one after another");
    std::error_code ec;
    std::filesystem::remove_all(folder(), ec);
    return st;
}
