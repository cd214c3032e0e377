// Segmentation figures, each next to its reference library on the same data in
// the same run: labelling a 1024 x 1024 x 64 8-bit volume with half its voxels
// set against scipy.ndimage.label (6-connectivity); the watershed of a 2048 x
// 2048 16-bit plane against scikit-image's watershed on the same plane and the
// same markers (its regional maxima); the adaptive threshold with boxes of 11
// and 101 pixels (its cost must not grow with the box). The references run in
// Debian's python3-scipy and python3-skimage on files written to a temporary
// folder; their figures are the time of the call alone, taken by the script.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "analysis/ParticleEngine.h"
#include "analysis/watershed.h"
#include "bench/benchMain.h"
#include "foundation/Pref.h"
#include "image/sequence/SeqImageOffline.h"
#include "numeric/ParticleAnalysis.h"

namespace {

constexpr int kVw = 1024, kVh = 1024, kVd = 64, kP = 2048;

struct Data {
    std::filesystem::path dir;
    std::vector<unsigned char> volume;
    std::vector<unsigned short> plane;
    bool written = false;
};

Data& data()
{
    static Data d = [] {
        Data r;
        std::mt19937 rng(76);
        r.volume.resize(std::size_t(kVw) * kVh * kVd);
        for (auto& v : r.volume)
            v = (rng() & 1) ? 1 : 0;
        // a smooth plane of many blobs, a little noise to break ties
        r.plane.assign(std::size_t(kP) * kP, 0);
        std::vector<double> acc(r.plane.size(), 0);
        for (int k = 0; k < 3000; ++k) {
            const double cx = rng() % kP, cy = rng() % kP, a = 2000 + rng() % 20000, s = 6 + rng() % 10;
            const int r0 = int(3 * s);
            for (int y = std::max(0, int(cy) - r0); y < std::min(kP, int(cy) + r0); ++y)
                for (int x = std::max(0, int(cx) - r0); x < std::min(kP, int(cx) + r0); ++x)
                    acc[std::size_t(y) * kP + x] += a * std::exp(-((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (2 * s * s));
        }
        for (std::size_t i = 0; i < acc.size(); ++i)
            r.plane[i] = static_cast<unsigned short>(std::min(65535.0, acc[i] + (rng() % 4)));
        const char* t = std::getenv("TMPDIR");
        std::string tmpl = std::string(t && *t ? t : "/tmp") + "/kd_seg_bench_XXXXXX";
        if (!mkdtemp(tmpl.data()))
            return r;
        r.dir = tmpl;
        std::ofstream(r.dir / "volume.raw", std::ios::binary)
            .write(reinterpret_cast<const char*>(r.volume.data()), std::streamsize(r.volume.size()));
        std::ofstream(r.dir / "plane.raw", std::ios::binary)
            .write(reinterpret_cast<const char*>(r.plane.data()), std::streamsize(r.plane.size() * 2));
        r.written = true;
        return r;
    }();
    return d;
}

// The program's figures are the mean of three rounds: the reference call is
// timed in three runs of its script too.
constexpr int kRounds = 3;

// Seconds of the reference call in each round, measured by the script; empty when it failed.
std::vector<double> referenceSeconds(const std::string& body)
{
    Data& d = data();
    if (!d.written)
        return {};
    const std::string script = (d.dir / "ref.py").string();
    std::ofstream(script) << "import sys, time, numpy as np\n" << body;
    std::vector<double> rounds;
    for (int i = 0; i < kRounds; ++i) {
        const std::string out = commandOutput("/usr/bin/python3 '" + script + "' '" + d.dir.string() + "'");
        if (out.empty())
            return {};
        rounds.push_back(std::atof(out.c_str()));
    }
    return rounds;
}

void reportManual(benchmark::State& state, const std::vector<double>& rounds)
{
    if (rounds.empty()) {
        state.SkipWithError("the reference could not run (python3-scipy, python3-skimage?)");
        return;
    }
    std::size_t i = 0;
    for (auto _ : state)
        state.SetIterationTime(rounds[i++ % rounds.size()]);
}

void BM_KelvDesk_Label3D(benchmark::State& state)
{
    Data& d = data();
    ParticleAnalysis pa(kVw, kVh, kVd);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(pa.volume.data(), d.volume.data(), d.volume.size());
        state.ResumeTiming();
        if (pa.labelParticles(1, 2) != 0)
            state.SkipWithError("labelling failed");
    }
    state.counters["particles"] = double(pa.particles.count());
}

void BM_Scipy_Label3D(benchmark::State& state)
{
    // run again in every repetition, beside the program's figure of the same repetition
    const std::vector<double> s = referenceSeconds(
        "from scipy import ndimage\n"
        "v = np.fromfile(sys.argv[1] + '/volume.raw', dtype=np.uint8).reshape(64, 1024, 1024)\n"
        "st = ndimage.generate_binary_structure(3, 1)\n"
        "t = time.perf_counter(); lab, n = ndimage.label(v, structure=st); t = time.perf_counter() - t\n"
        "print(t)\n");
    reportManual(state, s);
}

void BM_KelvDesk_Watershed(benchmark::State& state)
{
    Data& d = data();
    ParticleAnalysis pa;
    for (auto _ : state)
        if (watershedParticleAnalysis(matT<unsigned short>(d.plane.data(), kP, kP), &pa, false, 0, 0.95, 4) != 0)
            state.SkipWithError("watershed failed");
    state.counters["particles"] = double(pa.particles.count());
}

// The ROI particle analysis' watershed: neighbouring regions merged by the default rules.
void BM_KelvDesk_WatershedMerged(benchmark::State& state)
{
    Data& d = data();
    ParticleAnalysis pa;
    for (auto _ : state)
        if (watershedParticleAnalysis(matT<unsigned short>(d.plane.data(), kP, kP), &pa, true, 0, 0.95, 4) != 0)
            state.SkipWithError("watershed failed");
    state.counters["particles"] = double(pa.particles.count());
}

// The floor of a flooding in sorted order: pointers to the plane's pixels sorted by value alone.
void BM_SortPixelPointers(benchmark::State& state)
{
    Data& d = data();
    std::vector<const unsigned short*> order(d.plane.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = &d.plane[i];
        std::sort(order.begin(), order.end(), [](const unsigned short* a, const unsigned short* b) { return *a > *b; });
        benchmark::DoNotOptimize(order.data());
    }
}

void BM_Skimage_Watershed(benchmark::State& state)
{
    // run again in every repetition, beside the program's figure of the same repetition
    const std::vector<double> s = referenceSeconds(
        "from skimage.measure import label\n"
        "from skimage.morphology import local_maxima\n"
        "from skimage.segmentation import watershed\n"
        "p = np.fromfile(sys.argv[1] + '/plane.raw', dtype=np.uint16).reshape(2048, 2048)\n"
        "m = label(local_maxima(p, connectivity=2), connectivity=2)\n"
        "n = -p.astype(np.int32)\n"
        "t = time.perf_counter(); w = watershed(n, m, connectivity=2, watershed_line=True); "
        "t = time.perf_counter() - t\n"
        "print(t)\n");
    reportManual(state, s);
}

void BM_KelvDesk_AdaptiveThreshold(benchmark::State& state)
{
    PrefStore store;
    PrefStore* shared = PrefStore::current();
    PrefStore::setCurrent(&store);
    kv::Value settings = kv::Value::dictionary();
    settings.set("thresMethod", kv::Value(std::int64_t(6)));
    settings.set("adaptiveThres_blocksize", kv::Value(double(state.range(0))));
    settings.set("adaptiveThres_thres", kv::Value(10.0));
    Pref(kv::Value("SeqImageParticleAnalysis")).setValue(settings);
    SeqImageOffline seq(false);
    Data& d = data();
    std::vector<unsigned char> map(std::size_t(kP) * kP);
    for (auto _ : state)
        binarizeRegion<unsigned short>(seq.particleAnalysis, kP, kP, kP, d.plane.data(), 0, map.data(), 0, 0,
                                       nullptr, nullptr);
    state.SetItemsProcessed(state.iterations() * std::int64_t(kP) * kP);
    PrefStore::setCurrent(shared);
}

} // namespace

BENCHMARK(BM_KelvDesk_Label3D)->Unit(benchmark::kMillisecond)->Iterations(kRounds);
BENCHMARK(BM_Scipy_Label3D)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kRounds);
BENCHMARK(BM_KelvDesk_Watershed)->Unit(benchmark::kMillisecond)->Iterations(kRounds);
BENCHMARK(BM_Skimage_Watershed)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kRounds);
BENCHMARK(BM_KelvDesk_WatershedMerged)->Unit(benchmark::kMillisecond)->Iterations(kRounds);
BENCHMARK(BM_SortPixelPointers)->Unit(benchmark::kMillisecond)->Iterations(kRounds);
BENCHMARK(BM_KelvDesk_AdaptiveThreshold)->Arg(11)->Arg(101)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    const int st = runBenchmarks(argc, argv,
                                 "scipy.ndimage.label and scikit-image's watershed on the same data, "
                                 "timed inside their script");
    if (!data().dir.empty())
        std::filesystem::remove_all(data().dir);
    return st;
}
