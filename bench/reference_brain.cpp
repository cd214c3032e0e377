// The atlas region lookup and overlay against their baselines in the same run:
// codeAt for every voxel of a 1024 x 1024 x 100 host through a 128 x 128 x 100
// displacement field (bin 8) into a 1024 x 1024 x 100 annotation, on all
// cores, against numpy's vectorised lookup of the same arrays (one plane of
// indices at a time; its own timing of the lookup alone is reported); and the
// overlay mask of one 2048 x 2048 plane against a memcpy of the annotation
// plane. The volumes are files of the user's temporary folder, removed at the end.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/benchMain.h"

#include "formats/atlas/ReferenceBrain.h"
#include "formats/nifti/NiftiHeader.h"
#include "image/pixels/pixelType.h"
#include "image/sequence/SeqImageOffline.h"
#include "platform/byteOrder.h"
#include "platform/dispatch.h"
#include "platform/tempFolder.h"

namespace {

// Times atlas region lookups and overlay masks on synthetic NIfTI volumes and reports them beside
// numpy and memcpy. The first benchmark to run builds one shared Fixture, which writes three files
// and opens them through ReferenceBrain; the numpy benchmark hands two of the same files to a
// Python script. The lookup pair reports voxels as items and the overlay pair reports annotation
// bytes, so rates compare directly within each pair.
constexpr int HW = 1024, HD = 100, WW = 128, MW = 2048;

// Members are initialised in declaration order, so folder must stay ahead of the paths built from
// it. brain gets the volume and the warp; overlay gets only the single plane.
struct Fixture {
    std::string folder = kv::createUniqueTemporaryFolder("referenceBrainBench");
    std::string annotation = folder + "/annotation.nii", warp = folder + "/warp.nii",
                plane = folder + "/plane.nii";
    ReferenceBrain brain, overlay;
    SeqImageOffline host{false};

    // Voxels follow the header bytes without a gap. The numpy script maps both files at offset
    // 352, so it depends on this layout.
    static void write(const std::string& path, const NiftiHeaderValues& v, std::int16_t intent, const void* voxels,
                      std::size_t bytes)
    {
        auto h = nifti1HeaderBytes(v);
        // Byte 68 of a NIfTI-1 header holds the 16-bit intent code, patched in after the header is
        // built.
        kv::storeLE16(&h[68], std::uint16_t(intent));
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(h.data()), std::streamsize(h.size()));
        out.write(static_cast<const char*>(voxels), std::streamsize(bytes));
    }

    Fixture()
    {
        // The fixed seed gives the same displacements in every run, which keeps timings
        // comparable.
        std::mt19937 rng(3);
        {
            // The block scope frees this buffer of about 210 MB before the next volume is built.
            std::vector<std::uint16_t> a(std::size_t(HW) * HW * HD);
            for (std::size_t i = 0; i < a.size(); ++i)
                a[i] = std::uint16_t(1 + (i / 4096) % 700);  // regions of a few rows each
            NiftiHeaderValues v;
            v.datatype = 512, v.bitpix = 16;
            v.dim[0] = 3, v.dim[1] = HW, v.dim[2] = HW, v.dim[3] = HD;
            write(annotation, v, 0, a.data(), a.size() * 2);
        }
        {
            // The three components are stored as whole volumes one after another, in the order x,
            // y, z in which the script adds them.
            std::vector<float> w(std::size_t(WW) * WW * HD * 3);
            // The script scales x and y displacements by the bin of 8, so they reach 16 voxels,
            // while z moves by up to 2 planes. Voxels near the border can therefore land outside
            // the annotation.
            std::uniform_real_distribution<float> d(-2.0f, 2.0f);
            for (float& x : w)
                x = d(rng);
            NiftiHeaderValues v;
            v.datatype = 16, v.bitpix = 32;
            // The components belong in the fifth dimension; the fourth stays 1.
            v.dim[0] = 5, v.dim[1] = WW, v.dim[2] = WW, v.dim[3] = HD, v.dim[4] = 1, v.dim[5] = 3;
            write(warp, v, 1007, w.data(), w.size() * 4);
        }
        {
            std::vector<std::uint16_t> a(std::size_t(MW) * MW);
            // Codes change every 512 pixels, four to a row, and repeat after 900 x 512 pixels,
            // which is 225 rows.
            for (std::size_t i = 0; i < a.size(); ++i)
                a[i] = std::uint16_t(1 + (i / 512) % 900);
            NiftiHeaderValues v;
            v.datatype = 512, v.bitpix = 16;
            v.dim[0] = 2, v.dim[1] = MW, v.dim[2] = MW;
            write(plane, v, 0, a.data(), a.size() * 2);
        }
        brain.openAnnotationImage(annotation);
        brain.openWarpFile(warp);
        overlay.openAnnotationImage(plane);
        overlay.regionRows = kv::Value::array();
        // Selects codes 1, 4, ... 898, which is 300 of the plane's 900, so one selected run is
        // followed by two unselected ones. The selected row number is size() - 1 because the row
        // has just been appended.
        for (int c = 1; c <= 900; c += 3) {
            overlay.regionRows.append(kv::Value::dictionaryOf({{"index", kv::Value(c)}}));
            overlay.selectedRows.push_back(overlay.regionRows.size() - 1);
        }
        host.setupFormat({1, 1}, kPixelU16, MW, MW, 1, 1, 1);
    }
    ~Fixture()
    {
        // With the error code overload, a file that can't be removed doesn't raise an exception
        // out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

// Built on the first call and destroyed at program exit, so setup falls outside the timed loops
// and the volumes are written once.
Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_codeAtEveryVoxel(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        std::atomic<std::int64_t> total{0};
        // Each job is one row of the host: row 2050 gives z = 2, y = 2. Summing into a local first
        // means one atomic addition per row instead of one per voxel.
        kv::dispatch::parallelFor(std::size_t(HD) * HW, [&](std::size_t row) {
            const int z = int(row / HW), y = int(row % HW);
            std::int64_t s = 0;
            for (int x = 0; x < HW; ++x)
                s += f.brain.codeAt(x, y, z);
            total += s;
        });
        benchmark::DoNotOptimize(total.load());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * HW * HW * HD);
}
// Wall time is needed because the work is spread over threads, which the calling thread's CPU time
// would miss.
BENCHMARK(BM_codeAtEveryVoxel)->Unit(benchmark::kMillisecond)->UseRealTime();

// numpy's lookup of the same arrays: the seconds its own clock gives for the lookup alone.
void BM_numpyLookup(benchmark::State& state)
{
    Fixture& f = fixture();
    // The clock starts after the import and the index grids, so interpreter startup is not
    // counted. Outside positions are replaced by index 0 to keep the indexing legal, then dropped
    // by the final [ok].
    const std::string script = R"PY(
import sys, time, numpy as np
a = np.memmap(sys.argv[1], dtype='<u2', mode='r', offset=352, shape=(100, 1024, 1024))
w = np.memmap(sys.argv[2], dtype='<f4', mode='r', offset=352, shape=(3, 100, 128, 128))
y, x = np.meshgrid(np.arange(1024, dtype=np.int64), np.arange(1024, dtype=np.int64), indexing='ij')
t = time.perf_counter(); total = 0
for z in range(100):
    xi, yi = x // 8, y // 8
    xs = (x + np.float32(8) * w[0, z, yi, xi]).astype(np.int64)
    ys = (y + np.float32(8) * w[1, z, yi, xi]).astype(np.int64)
    zs = (z + w[2, z, yi, xi]).astype(np.int64)
    ok = (xs >= 0) & (xs < 1024) & (ys >= 0) & (ys < 1024) & (zs >= 0) & (zs < 100)
    total += int(a[np.where(ok, zs, 0), np.where(ok, ys, 0), np.where(ok, xs, 0)][ok].sum())
print(time.perf_counter() - t)
)PY";
    const std::string path = f.folder + "/lookup.py";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before Python opens it.
    std::ofstream(path) << script;
    for (auto _ : state) {
        const std::string out = commandOutput("/usr/bin/python3 '" + path + "' '" + f.annotation + "' '" + f.warp + "'");
        if (out.empty()) {
            state.SkipWithError("numpy is not installed");
            return;
        }
        // Reports the seconds the script printed; UseManualTime below makes them the measured time
        // in place of the process's duration.
        state.SetIterationTime(std::stod(out));
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * HW * HW * HD);
}
BENCHMARK(BM_numpyLookup)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

void BM_overlayMask2048(benchmark::State& state)
{
    Fixture& f = fixture();
    std::vector<std::uint8_t> mask;
    for (auto _ : state) {
        f.overlay.regionMask(f.host, MW, MW, mask);
        benchmark::DoNotOptimize(mask.data());
    }
    // Counts the two bytes per annotation pixel, not the mask's one, to match the memcpy baseline.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * MW * MW * 2);
}
BENCHMARK(BM_overlayMask2048)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_memcpyAnnotationPlane(benchmark::State& state)
{
    Fixture& f = fixture();
    const void* src = f.overlay.annotation()->frameData(0, 0, 0, 0);
    std::vector<std::uint16_t> dst(std::size_t(MW) * MW);
    for (auto _ : state) {
        std::memcpy(dst.data(), src, dst.size() * 2);
        benchmark::DoNotOptimize(dst.data());
        // Makes the compiler treat the copied bytes as observed, so the repeated memcpy can't be
        // dropped.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * MW * MW * 2);
}
BENCHMARK(BM_memcpyAnnotationPlane)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv,
                         "BM_numpyLookup: numpy's vectorised lookup of the same arrays (its own clock); "
                         "BM_memcpyAnnotationPlane: one memcpy of the 2048 x 2048 annotation plane");
}
