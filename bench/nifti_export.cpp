// The NIfTI export: the binning kernel (one job per output row on every core)
// against memcpy (d = 1) and against a plain loop of the same summation order
// (d = 2, 4), both on every core as the kernel; exporting a 1 GiB 16-bit
// stack to ".nii" against one write of the same bytes (fsync included, as the
// export's rename needs) and against nibabel's to_filename of the same array
// followed by an fsync of its file (the same durability on both sides); ".nii.gz" of a 256 MiB stack against zlib's gzwrite of the
// same bytes alone; a quarter turn about x through the volume driver against
// a memcpy of the volume. Figures of one run, side by side.
#include <benchmark/benchmark.h>

#include "bench/benchMain.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "formats/nifti/NiftiExportJob.h"
#include "formats/nifti/niftiKernels.h"
#include "image/document/BioImage.h"

namespace {

constexpr int kPlaneW = 4096, kPlaneH = 4096;

std::filesystem::path folder()
{
    // An unset and an empty TMPDIR both lead to /tmp. Creating a folder that already exists is no
    // error.
    const char* t = std::getenv("TMPDIR");
    std::filesystem::path dir = std::filesystem::path(t && *t ? t : "/tmp") / "kd-bench-nifti";
    std::filesystem::create_directories(dir);
    return dir;
}

const std::vector<std::uint16_t>& plane()
{
    static const std::vector<std::uint16_t> p = [] {
        std::vector<std::uint16_t> v(std::size_t(kPlaneW) * kPlaneH);
        // The product is formed before the shift, and the cast keeps the low 16 bits of what
        // remains, so neighbouring pixels differ widely and the values are the same in each run.
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = std::uint16_t(i * 2654435761u >> 7);
        return v;
    }();
    return p;
}

void BM_BinPlane(benchmark::State& state)
{
    const int d = int(state.range(0));
    const auto& src = plane();
    // The factors registered below (1, 2 and 4) divide 4096 evenly, so no row or column is left
    // over; d = 4 gives 1024 x 1024.
    std::vector<std::uint16_t> out(std::size_t(kPlaneW / d) * (kPlaneH / d));
    for (auto _ : state) {
        binPlaneForNifti<std::uint16_t, std::uint16_t>(0, out.data(), src.data(), packPlaneSize(kPlaneW, kPlaneH), d,
                                                       0, 0, 0);
        benchmark::DoNotOptimize(out.data());
    }
    // Counts the bytes read, not those written, so the rates for different d and for the memcpy
    // share one basis: 33,554,432 bytes a round.
    state.SetBytesProcessed(state.iterations() * std::int64_t(src.size()) * 2);
}

void BM_MemcpyPlaneBaseline(benchmark::State& state)
{
    const auto& src = plane();
    std::vector<std::uint16_t> out(src.size());
    for (auto _ : state) {
        benchParallelCopy(out.data(), src.data(), src.size() * 2);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(src.size()) * 2);
}

// One job per output row on every core, block by block, each block summed row
// by row in double precision.
void BM_ScalarBinBaseline(benchmark::State& state)
{
    const int d = int(state.range(0));
    const auto& src = plane();
    const int Wb = kPlaneW / d, Hb = kPlaneH / d;
    std::vector<std::uint16_t> out(std::size_t(Wb) * Hb);
    const double scale = 1.0 / (d * d);
    for (auto _ : state) {
        // Each job writes its own output row and only reads the source, so the jobs need no lock.
        kv::dispatch::parallelFor(std::size_t(Hb), [&](std::size_t row) {
            const int a = int(row);
            for (int i = 0; i < Wb; ++i) {
                double s = 0;
                // With d = 2, row 1 and i = 3 the block covers source rows 2 and 3 and columns 6
                // and 7.
                for (int r = 0; r < d; ++r)
                    for (int k = 0; k < d; ++k)
                        s += double(src[std::size_t(a * d + r) * kPlaneW + std::size_t(i * d + k)]);
                // The cast cuts the fraction off: a 2 x 2 block with sum 7 gives 7 * 0.25 = 1.75
                // and is stored as 1.
                out[std::size_t(a) * Wb + std::size_t(i)] = std::uint16_t(std::int32_t(s * scale));
            }
        });
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(src.size()) * 2);
}

// A 16-bit stack of 1024 x 1024 planes.
BioImage& stack(int planes)
{
    // One image for each plane count, kept until the process ends, so benchmarks with equal counts
    // share the same pixels. The callers fetch it before their loops, which keeps the filling out
    // of the timing.
    static std::map<int, BioImage*> made;
    BioImage*& im = made[planes];
    if (!im) {
        im = new BioImage(2);
        if (im->setupFormat({1, 1}, 2, 1024, 1024, 1, 1, planes) == 0)
            for (int z = 0; z < planes; ++z) {
                auto* p = static_cast<std::uint16_t*>(im->frameData(0, 0, 0, z));
                // The same formula is written in Python in BM_NibabelToFilenameBaseline, so change
                // both together. Pixel 0 of plane 1 is 977.
                for (int k = 0; p && k < 1024 * 1024; ++k)
                    p[k] = std::uint16_t((k ^ (z * 977)) & 0x0FFF);
            }
    }
    return *im;
}

// Widened before multiplying: 512 planes make 1,073,741,824 bytes, and four times as many would no
// longer fit an int.
std::int64_t stackBytes(int planes) { return std::int64_t(planes) * 1024 * 1024 * 2; }

void BM_ExportNifti(benchmark::State& state)
{
    const int planes = int(state.range(0));
    const bool gz = state.range(1) != 0;
    BioImage& im = stack(planes);
    // The two cases make the same export call and differ only in the path, so the ending of the
    // name selects the compression.
    const std::string path = (folder() / (gz ? "stack.nii.gz" : "stack.nii")).string();
    for (auto _ : state) {
        if (BioImage::exportNiftiForImage(im, &path, nullptr, 1, true, nullptr, false, false, false) != 0)
            state.SkipWithError("the export failed");
        // Deleting the file is kept off the clock, and the next round again starts without an
        // existing file.
        state.PauseTiming();
        std::filesystem::remove(path);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * stackBytes(planes));
}

void BM_PlainWriteBaseline(benchmark::State& state)
{
    const int planes = int(state.range(0));
    BioImage& im = stack(planes);
    const std::string path = (folder() / "plain.raw").string();
    for (auto _ : state) {
        // Hands over one plane at a time, 2,097,152 bytes each, straight from the image, so no
        // copy is added to the write.
        const auto plane = [&im](std::int64_t z) { return im.frameData(0, 0, 0, z); };
        if (!writeBlocksWithFsync(path, planes, 1024 * 1024 * 2, plane))
            state.SkipWithError("the plain write failed");
        state.PauseTiming();
        std::filesystem::remove(path);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * stackBytes(planes));
}

void BM_GzwriteBaseline(benchmark::State& state)
{
    const int planes = int(state.range(0));
    BioImage& im = stack(planes);
    const std::string path = (folder() / "plain.gz").string();
    for (auto _ : state) {
        gzFile gz = gzopen(path.c_str(), "wb");
        for (int z = 0; gz && z < planes; ++z)
            gzwrite(gz, im.frameData(0, 0, 0, z), 1024 * 1024 * 2);
        if (gz)
            gzclose(gz);
        state.PauseTiming();
        std::filesystem::remove(path);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * stackBytes(planes));
}

// nibabel writes the same values as an array of the same shape; its
// to_filename and an fsync of the file are timed (in Python), the array is
// made before.
void BM_NibabelToFilenameBaseline(benchmark::State& state)
{
    const int planes = int(state.range(0));
    const std::string path = (folder() / "nibabel.nii").string();
    // The array is computed as (z, y, x) and transposed to (x, y, z), the axis order of NIfTI. As
    // nibabel writes the first axis fastest, the pixels reach the file in the stack's own order.
    const std::string command =
        "/usr/bin/python3 -c \"import os, time, numpy, nibabel; z = numpy.arange(" + std::to_string(planes) +
        ", dtype=numpy.int64).reshape(-1, 1, 1) * 977; k = numpy.arange(1024 * 1024, dtype=numpy.int64).reshape(1, "
        "1024, 1024); a = ((k ^ z) & 0x0FFF).astype(numpy.uint16).transpose(2, 1, 0); im = "
        "nibabel.Nifti1Image(a, None); t = time.perf_counter(); im.to_filename('" +
        path + "'); fd = os.open('" + path + "', os.O_RDONLY); os.fsync(fd); os.close(fd); "
        "print(time.perf_counter() - t)\" 2>/dev/null";
    for (auto _ : state) {
        const std::string out = commandOutput(command);
        // Error text goes to /dev/null, so a failed import or write shows up as empty output.
        if (out.empty()) {
            state.SkipWithError("nibabel is not installed");
            break;
        }
        // Only the seconds printed by the script count; starting Python and making the array do
        // not.
        state.SetIterationTime(std::atof(out.c_str()));
        std::filesystem::remove(path);
    }
    state.SetBytesProcessed(state.iterations() * stackBytes(planes));
}

void BM_TurnAboutXByVolume(benchmark::State& state)
{
    const int planes = int(state.range(0));
    BioImage& im = stack(planes);
    const BioImage::PlaneProvider own = [&im](std::int64_t f, int c, std::int64_t z) -> const void* {
        return im.frameData(f, c, 0, z);
    };
    // The job is set up once outside the loop, so the figure covers the turning alone.
    const NiftiExportJob job = NiftiExportJob::make(im, own, nullptr, 1, false, 0, 1);
    std::int64_t seen = 0;
    // The sink adds up the sizes and drops the data, so no disk is involved; returning 0 reports
    // success to the driver.
    const NiftiSink count = [&seen](std::int64_t n, const void*) -> kvStatus {
        seen += n;
        return 0;
    };
    for (auto _ : state)
        if (job.writeFramesByVolume(0, count) != 0)
            state.SkipWithError("the volume driver failed");
    benchmark::DoNotOptimize(seen);
    state.SetBytesProcessed(state.iterations() * stackBytes(planes));
}

void BM_MemcpyVolumeBaseline(benchmark::State& state)
{
    const int planes = int(state.range(0));
    BioImage& im = stack(planes);
    std::vector<std::uint8_t> out(std::size_t(stackBytes(planes)));
    for (auto _ : state) {
        // One copy from the start of plane 0 over the whole size, which relies on the planes lying
        // one after another in memory.
        std::memcpy(out.data(), im.frameData(0, 0, 0, 0), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * stackBytes(planes));
}

} // namespace

// Benchmarks run in the order of registration, which puts each baseline beside the code it is
// compared with.
BENCHMARK(BM_MemcpyPlaneBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinPlane)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScalarBinBaseline)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinPlane)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
// The round count is fixed because a single round already writes 1 GiB.
BENCHMARK(BM_PlainWriteBaseline)->Arg(512)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExportNifti)->Args({512, 0})->Unit(benchmark::kMillisecond)->Iterations(3);
// Manual time makes the library report the seconds passed to SetIterationTime and not the run of
// the whole Python process.
BENCHMARK(BM_NibabelToFilenameBaseline)->Arg(512)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
// 128 planes are 256 MiB, the same amount as the compressed export below.
BENCHMARK(BM_GzwriteBaseline)->Arg(128)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ExportNifti)->Args({128, 1})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MemcpyVolumeBaseline)->Arg(128)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TurnAboutXByVolume)->Arg(128)->Unit(benchmark::kMillisecond)->Iterations(3);
int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv,
                         "memcpy of the same bytes on every core; a plain loop of the same summation order on every "
                         "core; one write() of the same bytes with fsync; nibabel's to_filename of the same array "
                         "with fsync; zlib's "
                         "gzwrite at the default level alone; memcpy of the volume");
}
