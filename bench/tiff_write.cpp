// Writing a 1 GB 16-bit stack (512 frames of 1024 x 1024) as TIFF with the
// program's writer, next to a plain write() of the same pixel bytes to a file
// in the same folder in the same run. Files are removed after each pass.
#include <benchmark/benchmark.h>

#include "bench/benchMain.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/byteOrder.h"
#include "formats/tiffWriter.h"
#include "foundation/fileT.h"
#include "image/document/BioImage.h"
#include "platform/url.h"

namespace {

// Both benchmarks take their pixels from one shared image, filled on first use before either timed
// loop starts, so neither figure includes making the samples. Each pass writes a file in a folder
// under the temporary directory and deletes it with the clock stopped. The byte counts given to
// the library turn the times into throughputs that can be compared directly.
constexpr int kWidth = 1024, kHeight = 1024, kFrames = 512;

std::filesystem::path folder()
{
    const char* t = std::getenv("TMPDIR");
    std::filesystem::path dir = std::filesystem::path(t && *t ? t : "/tmp") / "kd-bench-tiff-write";
    std::filesystem::create_directories(dir);
    return dir;
}

BioImage& stack()
{
    // Built once by the first caller and never deleted, so the reference stays good until the
    // process ends.
    static BioImage* im = [] {
        auto* b = new BioImage(2);
        if (b->setupFormat({1, 1}, 2, kWidth, kHeight, 1, kFrames, 1) == 0)
            for (int f = 0; f < kFrames; ++f) {
                auto* p = static_cast<std::uint16_t*>(b->frameData(f, 0, 0, 0));
                // Values wrap at 65536: frame 1 starts at 31 and its pixel 65505 is 0 again. A
                // null frame pointer skips the fill of that frame.
                for (int k = 0; p && k < kWidth * kHeight; ++k)
                    p[k] = std::uint16_t(f * 31 + k);
            }
        return b;
    }();
    return *im;
}

void BM_TiffWriteNative16(benchmark::State& state)
{
    BioImage& im = stack();
    const std::string path = (folder() / "stack.tif").string();
    for (auto _ : state) {
        fileT target(kv::fileUrl(path));
        if (writeTiffFile(im, 0, false, target, 0, 0, kFrames - 1, 0, kv::fourCharCode("keLv"), false, false) != 0)
            state.SkipWithError("the TIFF write failed");
        state.PauseTiming();
        std::filesystem::remove(path);
        // Removing a file that does not exist only returns false, so this line does no harm when
        // there is no such companion.
        std::filesystem::remove(folder() / "._stack.tif");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(kWidth) * kHeight * 2 * kFrames);
}

void BM_PlainWriteBaseline(benchmark::State& state)
{
    BioImage& im = stack();
    const std::string path = (folder() / "plain.raw").string();
    // Widened to 64 bits before multiplying: 1024 * 1024 * 2 = 2,097,152 bytes a frame, 1 GiB over
    // 512 frames.
    const std::int64_t frameBytes = std::int64_t(kWidth) * kHeight * 2;
    for (auto _ : state) {
        const auto frame = [&im](std::int64_t f) { return im.frameData(f, 0, 0, 0); };
        if (!writeBlocksWithFsync(path, kFrames, frameBytes, frame))
            state.SkipWithError("the plain write failed");
        state.PauseTiming();
        std::filesystem::remove(path);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * frameBytes * kFrames);
}

} // namespace

// The count is fixed at one pass; otherwise the library would choose how often to repeat the 1 GiB
// write.
BENCHMARK(BM_PlainWriteBaseline)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TiffWriteNative16)->Unit(benchmark::kMillisecond)->Iterations(1);
int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv,
                         "a plain write() of the same pixel bytes on one thread from the same stack, "
                         "fsync included, into a new file");
}
