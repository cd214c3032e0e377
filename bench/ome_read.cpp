// Opening a 1 GB 16-bit OME-TIFF and a 1 GB 16-bit ImageJ hyperstack and
// reading every plane (the background load included, until its last frame),
// next to tifffile's imread of the same files in the same run. The files are
// written by tifffile (python3-tifffile) in a temporary folder and removed at
// the end. tifffile's figure is the time of imread alone, taken by the script,
// without the interpreter's start.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "bench/benchMain.h"
#include "formats/BioImageTiffMultiFrame.h"
#include "formats/BioImageTiffOME.h"

namespace {

// 16 frames x 2 channels x 16 planes of 1024 x 1024 16-bit pixels: 1 GiB.
constexpr int kT = 16, kC = 2, kZ = 16, kW = 1024, kH = 1024;

struct Files {
    std::filesystem::path dir, ome, imagej;
    bool ok = false;
};

std::string python() { return "/usr/bin/python3"; }


Files& files()
{
    static Files f = [] {
        Files r;
        const char* t = std::getenv("TMPDIR");
        std::string tmpl = std::string(t && *t ? t : "/tmp") + "/kd_ome_bench_XXXXXX";
        if (!mkdtemp(tmpl.data()))
            return r;
        r.dir = tmpl;
        r.ome = r.dir / "stack.ome.tif";
        r.imagej = r.dir / "stack_imagej.tif";
        const std::string script = (r.dir / "make.py").string();
        std::ofstream(script) << "import sys, numpy as np, tifffile\n"
                                 "T, C, Z, H, W = " << kT << ", " << kC << ", " << kZ << ", " << kH << ", " << kW << "\n"
                                 "rng = np.random.default_rng(1)\n"
                                 "def planes():\n"
                                 "    for i in range(T * C * Z):\n"
                                 "        yield rng.integers(0, 4096, (H, W), dtype=np.uint16)\n"
                                 "tifffile.imwrite(sys.argv[1], planes(), shape=(T, C, Z, H, W), dtype='uint16', "
                                 "ome=True, metadata={'axes': 'TCZYX'})\n"
                                 "tifffile.imwrite(sys.argv[2], planes(), shape=(T, Z, C, H, W), dtype='uint16', "
                                 "imagej=True, metadata={'axes': 'TZCYX'})\n"
                                 "print('ok')\n";
        r.ok = commandOutput(python() + " '" + script + "' '" + r.ome.string() + "' '" + r.imagej.string() + "'") == "ok\n";
        return r;
    }();
    return f;
}

class Done {
public:
    std::function<void()> completion()
    {
        return [this] {
            std::lock_guard<std::mutex> l(m_);
            done_ = true;
            cv_.notify_all();
        };
    }
    void wait()
    {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait(l, [this] { return done_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
};

constexpr std::int64_t kBytes = std::int64_t(kT) * kC * kZ * kW * kH * 2;

// Opens and loads the OME-TIFF into a new image; false when that fails.
bool loadOmeTiff()
{
    BioImageTiffOME image;
    Done done;
    if (image.open(files().ome.string(), false, done.completion()) != 0)
        return false;
    done.wait();
    return !image.loadFailed.load() && image.loadedFrameCount() == kT;
}

void BM_KelvDesk_OmeTiff(benchmark::State& state)
{
    if (!files().ok) {
        state.SkipWithError("the files could not be made (python3-tifffile?)");
        return;
    }
    for (auto _ : state)
        if (!loadOmeTiff()) {
            state.SkipWithError("open or load failed");
            return;
        }
    state.SetBytesProcessed(state.iterations() * kBytes);
}

void BM_KelvDesk_ImageJHyperstack(benchmark::State& state)
{
    if (!files().ok) {
        state.SkipWithError("the files could not be made (python3-tifffile?)");
        return;
    }
    for (auto _ : state) {
        BioImageTiffMultiFrame image;
        if (image.tiff.open(files().imagej.string()) != 0 || image.setupFormat({1, 1}, 2, kW, kH, kC, kT, kZ) != 0) {
            state.SkipWithError("open failed");
            return;
        }
        auto status = std::make_shared<std::atomic<int>>(0);
        Done done;
        loadSequentialFrames(image, status, done.completion());
        done.wait();
        if (status->load() != 0) {
            state.SkipWithError("load failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}

void tifffileImread(benchmark::State& state, const std::filesystem::path& path)
{
    if (!files().ok) {
        state.SkipWithError("the files could not be made (python3-tifffile?)");
        return;
    }
    const std::string command = python() +
                                " -c 'import sys, time, tifffile\n"
                                "t = time.perf_counter(); a = tifffile.imread(sys.argv[1]); "
                                "print(time.perf_counter() - t, a.nbytes)' '" +
                                path.string() + "'";
    for (auto _ : state) {
        const std::string out = commandOutput(command);
        double seconds = 0;
        long long bytes = 0;
        if (std::sscanf(out.c_str(), "%lf %lld", &seconds, &bytes) != 2 || bytes != kBytes) {
            state.SkipWithError("tifffile failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}

void BM_tifffile_imread_OmeTiff(benchmark::State& s) { tifffileImread(s, files().ome); }
void BM_tifffile_imread_ImageJHyperstack(benchmark::State& s) { tifffileImread(s, files().imagej); }

BENCHMARK(BM_KelvDesk_OmeTiff)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_tifffile_imread_OmeTiff)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_KelvDesk_ImageJHyperstack)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_tifffile_imread_ImageJHyperstack)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::AddCustomContext("baseline",
                                "tifffile's imread of the same files (its own threads), timed inside "
                                "Python; the program into a new image each round");
    benchmark::Initialize(&argc, argv);
    // One load before any figure, so that the first one timed does not pay
    // alone for the process's first gigabyte of memory and the files' first read.
    if (files().ok)
        loadOmeTiff();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!files().dir.empty())
        std::filesystem::remove_all(files().dir);
    return 0;
}
