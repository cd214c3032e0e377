// Opening volume files: a ".nii" of 64 MiB (its voxels stored) and one of 4
// GiB (sparse, so the disk does not hold it; the open maps the file and
// touches no voxel) against each other and against nibabel's load with its
// memory map; a ".nii.gz" against zlib's inflate of the same file to nowhere
// and against nibabel's load with get_fdata; a gzip NRRD against teem's "unu
// save -e raw" of the same file and against zlib alone; a raw NRRD against
// one pread of its bytes. Figures of one run, side by side; the outside programs time
// themselves (their start-up left out). The lazy opens (a map on both sides)
// are also timed with a read of every voxel after them (a sum of the 16-bit
// values on one thread on both sides), so that the pair compares the same
// work whatever each side defers.
#include <benchmark/benchmark.h>

#include "bench/benchMain.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/nifti/BioImageNii.h"
#include "formats/nifti/NiftiHeader.h"
#include "formats/nifti/NrrdVolume.h"

namespace {

constexpr int kW = 4096, kH = 4096;  // 16-bit planes of 32 MiB

std::filesystem::path folder()
{
    const char* t = std::getenv("TMPDIR");
    std::filesystem::path dir = std::filesystem::path(t && *t ? t : "/tmp") / "kd-bench-volume-open";
    std::filesystem::create_directories(dir);
    return dir;
}

NiftiHeaderValues header16(int planes)
{
    NiftiHeaderValues v;
    v.dim[0] = 3;
    v.dim[1] = kW;
    v.dim[2] = kH;
    v.dim[3] = planes;
    niftiDatatypeOfPixelType(2, v.datatype, v.bitpix);
    return v;
}

std::vector<std::uint8_t> voxels16(int planes);

// A ".nii" of planes 16-bit planes. The 4 GiB one (more than 2 planes), which
// is only opened and never read, is a hole of the file system; the smaller
// ones hold their voxels on disk (those of voxels16), so that every read of
// them reads stored data.
std::string niiFile(int planes)
{
    const bool stored = planes <= 2;
    const std::string path =
        (folder() / ((stored ? "stored" : "sparse") + std::to_string(planes) + ".nii")).string();
    if (!std::filesystem::exists(path)) {
        const std::string part = path + ".part";
        const auto h = nifti1HeaderBytes(header16(planes));
        const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, h.data(), h.size()) != ssize_t(h.size()))
            std::abort();
        if (stored) {
            const std::vector<std::uint8_t> v = voxels16(planes);
            for (std::size_t at = 0; at < v.size();) {
                const ssize_t n = ::write(fd, v.data() + at, v.size() - at);
                if (n <= 0)
                    std::abort();
                at += std::size_t(n);
            }
        } else if (::ftruncate(fd, off_t(h.size()) + off_t(planes) * kW * kH * 2) != 0) {
            std::abort();
        }
        ::close(fd);
        std::filesystem::rename(part, path);
    }
    return path;
}

// Voxels that compress as real images do, about 3 : 1.
std::vector<std::uint8_t> voxels16(int planes)
{
    std::vector<std::uint8_t> v(std::size_t(planes) * kW * kH * 2);
    std::uint32_t s = 1;
    for (std::size_t i = 0; i < v.size(); i += 2) {
        s = s * 1664525u + 1013904223u;
        const std::uint16_t x = std::uint16_t(1000 + (i / 2 % kW) / 8 + (s >> 28));
        v[i] = std::uint8_t(x);
        v[i + 1] = std::uint8_t(x >> 8);
    }
    return v;
}

std::string gzNii(int planes)
{
    const std::string path = (folder() / ("real" + std::to_string(planes) + ".nii.gz")).string();
    if (!std::filesystem::exists(path)) {
        const auto h = nifti1HeaderBytes(header16(planes));
        const std::vector<std::uint8_t> v = voxels16(planes);
        gzFile f = gzopen(path.c_str(), "wb");
        gzwrite(f, h.data(), unsigned(h.size()));
        for (std::size_t at = 0; at < v.size(); at += 1u << 30)
            gzwrite(f, v.data() + at, unsigned(std::min<std::size_t>(v.size() - at, 1u << 30)));
        gzclose(f);
    }
    return path;
}

std::string nrrdFile(int planes, bool gzip)
{
    const std::string path = (folder() / ("vol" + std::to_string(planes) + (gzip ? "gz" : "raw") + ".nrrd")).string();
    if (!std::filesystem::exists(path)) {
        const std::int32_t sizes[4] = {kW, kH, planes, 1};
        const double spacing[3] = {1, 1, 1};
        const std::vector<std::uint8_t> v = voxels16(planes);
        if (writeNrrdFile(path, nrrdHeader<std::uint16_t>(sizes, gzip ? "gzip" : "raw", 0, spacing), v.data(),
                          std::int64_t(v.size()), gzip) != 0)
            std::abort();
    }
    return path;
}

// ---- the program

void BM_OpenNii(benchmark::State& state)
{
    const std::string path = niiFile(int(state.range(0)));
    for (auto _ : state) {
        BioImageNii im;
        if (im.openFile(path, nullptr) != 0)
            state.SkipWithError("the file does not open");
        benchmark::DoNotOptimize(im.pixelBase());
    }
    state.SetLabel(std::to_string(state.range(0) * 32) + " MiB");
}

// The open and a sum of every voxel it maps.
void BM_OpenNiiAndReadEveryVoxel(benchmark::State& state)
{
    const std::string path = niiFile(int(state.range(0)));
    const std::int64_t n = state.range(0) * std::int64_t(kW) * kH;
    for (auto _ : state) {
        BioImageNii im;
        if (im.openFile(path, nullptr) != 0 || !im.pixelBase()) {
            state.SkipWithError("the file does not open");
            return;
        }
        const auto* v = reinterpret_cast<const std::uint16_t*>(im.pixelBase());
        std::uint64_t sum = 0;
        for (std::int64_t i = 0; i < n; ++i)
            sum += v[i];
        benchmark::DoNotOptimize(sum);
    }
    state.SetLabel(std::to_string(state.range(0) * 32) + " MiB");
    state.SetBytesProcessed(state.iterations() * n * 2);
}

void BM_OpenNiiGz(benchmark::State& state)
{
    const std::string path = gzNii(int(state.range(0)));
    for (auto _ : state) {
        BioImageNii im;
        if (im.openFile(path, nullptr) != 0)
            state.SkipWithError("the file does not open");
        benchmark::DoNotOptimize(im.pixelBase());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * kW * kH * 2);
}

void BM_LoadNrrd(benchmark::State& state)
{
    const bool gzip = state.range(1) != 0;
    const std::string path = nrrdFile(int(state.range(0)), gzip);
    for (auto _ : state) {
        kvStatus st = -1;
        auto im = openNrrdImage(path, false, &st);
        if (!im)
            state.SkipWithError("the file does not load");
        benchmark::DoNotOptimize(im.get());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * kW * kH * 2);
    state.SetLabel(gzip ? "gzip" : "raw");
}

// ---- the baselines

// zlib's inflate of the whole file into one reused buffer.
void BM_ZlibInflateBaseline(benchmark::State& state)
{
    const bool nrrd = state.range(1) != 0;
    const std::string path = nrrd ? nrrdFile(int(state.range(0)), true) : gzNii(int(state.range(0)));
    std::vector<std::uint8_t> out(std::size_t(4) << 20);
    std::size_t skip = 0;
    if (nrrd) {  // the plain-text header ahead of the gzip member
        std::FILE* f = std::fopen(path.c_str(), "rb");
        char line[256];
        while (std::fgets(line, sizeof line, f) && line[0] != '\n')
            ;
        skip = std::size_t(std::ftell(f));
        std::fclose(f);
    }
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        ::lseek(fd, off_t(skip), SEEK_SET);
        gzFile g = gzdopen(fd, "rb");
        gzbuffer(g, 1u << 20);
        while (gzread(g, out.data(), unsigned(out.size())) > 0)
            benchmark::DoNotOptimize(out.data());
        gzclose(g);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * kW * kH * 2);
    state.SetLabel(nrrd ? "NRRD's member" : ".nii.gz");
}

// One pread of the raw NRRD's bytes into a buffer of their size.
void BM_PreadBaseline(benchmark::State& state)
{
    const std::string path = nrrdFile(int(state.range(0)), false);
    std::vector<std::uint8_t> out(std::filesystem::file_size(path));
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        std::size_t got = 0;
        while (got < out.size()) {
            const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, off_t(got));
            if (n <= 0)
                break;
            got += std::size_t(n);
        }
        ::close(fd);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(out.size()));
}

// Seconds an outside program reports for its own work, once per iteration.
void outsideSeconds(benchmark::State& state, const std::string& command, const char* missing)
{
    for (auto _ : state) {
        const std::string out = commandOutput(command);
        if (out.empty()) {
            state.SkipWithError(missing);
            return;
        }
        state.SetIterationTime(std::atof(out.c_str()));
    }
}

// nibabel's load with its memory map (mmap=True, the default): the header
// read and the array proxy, no voxel touched.
void BM_NibabelLoadBaseline(benchmark::State& state)
{
    const std::string path = niiFile(int(state.range(0)));
    outsideSeconds(state,
                   "/usr/bin/python3 -c \"import time, nibabel; t = time.perf_counter(); im = nibabel.load('" + path +
                       "'); d = im.dataobj; print(time.perf_counter() - t)\" 2>/dev/null",
                   "nibabel is not installed");
    state.SetLabel(std::to_string(state.range(0) * 32) + " MiB");
}

// nibabel's load with its memory map and a sum of every voxel in their own type.
void BM_NibabelLoadAndReadEveryVoxelBaseline(benchmark::State& state)
{
    const std::string path = niiFile(int(state.range(0)));
    outsideSeconds(state,
                   "/usr/bin/python3 -c \"import time, numpy, nibabel; t = time.perf_counter(); im = nibabel.load('" +
                       path +
                       "'); s = numpy.asarray(im.dataobj).sum(dtype=numpy.uint64); "
                       "print(time.perf_counter() - t)\" 2>/dev/null",
                   "nibabel is not installed");
    state.SetLabel(std::to_string(state.range(0) * 32) + " MiB");
    state.SetBytesProcessed(state.iterations() * state.range(0) * kW * kH * 2);
}

// nibabel's load of the ".nii.gz" with get_fdata (its voxels as float64).
void BM_NibabelFdataBaseline(benchmark::State& state)
{
    const std::string path = gzNii(int(state.range(0)));
    outsideSeconds(state,
                   "/usr/bin/python3 -c \"import time, nibabel; t = time.perf_counter(); d = nibabel.load('" + path +
                       "').get_fdata(); print(time.perf_counter() - t)\" 2>/dev/null",
                   "nibabel is not installed");
    state.SetBytesProcessed(state.iterations() * state.range(0) * kW * kH * 2);
}

// teem's unu writing the gzip NRRD's voxels out raw, to /dev/null.
void BM_UnuSaveRawBaseline(benchmark::State& state)
{
    const std::string path = nrrdFile(int(state.range(0)), true);
    outsideSeconds(state,
                   "/usr/bin/python3 -c \"import time, subprocess; t = time.perf_counter(); "
                   "subprocess.run(['teem-unu', 'save', '-i', '" + path +
                       "', '-f', 'nrrd', '-e', 'raw', '-o', '/dev/null'], check=True); "
                       "print(time.perf_counter() - t)\" 2>/dev/null",
                   "teem-unu (teem-apps) is not installed");
    state.SetBytesProcessed(state.iterations() * state.range(0) * kW * kH * 2);
}

// The 4 GiB file is a hole of the file system; the others are written once, their voxels stored.
BENCHMARK(BM_OpenNii)->Arg(2)->Arg(128)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NibabelLoadBaseline)->Arg(2)->Arg(128)->UseManualTime()->Iterations(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenNiiAndReadEveryVoxel)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NibabelLoadAndReadEveryVoxelBaseline)->Arg(2)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenNiiGz)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflateBaseline)->Args({2, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NibabelFdataBaseline)->Arg(2)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadNrrd)->Args({2, 1})->Args({2, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflateBaseline)->Args({2, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnuSaveRawBaseline)->Arg(2)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreadBaseline)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    const int st = runBenchmarks(argc, argv,
                                 "NIfTI opens against each other and nibabel's load; .nii.gz against zlib's inflate "
                                 "and nibabel's get_fdata; gzip NRRD against unu save -e raw and zlib; raw NRRD "
                                 "against one pread");
    std::error_code ec;
    std::filesystem::remove_all(folder(), ec);
    return st;
}
