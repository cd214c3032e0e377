// A new window's place among many open ones: 60 and 600 small windows
// scattered over the left half of a 1280 x 775 screen, a 700 x 500 window
// placed beside its owner or as a window of its own. The place costs about in
// proportion to the windows open (ten times the windows, about ten times the
// time, not a hundred). Beside them the plain reference of the same windows:
// one scan of their rectangles, each tested against the new window's frame.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "bench/benchMain.h"
#include "platform/tests/crowdedScreen.h"
#include "platform/windowPlacement.h"

namespace {

using kv::host::PlacementContext;
using kv::host::Rect;

const Rect screen{0, 0, 1280, 775};

void place(benchmark::State& state, bool owned)
{
    const PlacementContext c = crowdedScreen(int(state.range(0)), owned, screen);
    for (auto _ : state) {
        const Rect f = kv::host::placeNewFrame({0, 0, 700, 500}, c, false);
        benchmark::DoNotOptimize(f);
    }
}

void BM_PlaceBesideItsOwner(benchmark::State& state) { place(state, true); }
void BM_PlaceAWindowOfItsOwn(benchmark::State& state) { place(state, false); }
BENCHMARK(BM_PlaceBesideItsOwner)->Arg(60)->Arg(600)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlaceAWindowOfItsOwn)->Arg(60)->Arg(600)->Unit(benchmark::kMicrosecond);

// The reference: the area of the new frame that each open window covers,
// summed over one linear scan of their rectangles.
void BM_ScanTheWindowsRectangles(benchmark::State& state)
{
    const PlacementContext c = crowdedScreen(int(state.range(0)), true, screen);
    const Rect frame{0, 0, 700, 500};
    for (auto _ : state) {
        double covered = 0;
        for (const Rect& r : c.others) {
            const double w = std::min(r.maxX(), frame.maxX()) - std::max(r.minX(), frame.minX());
            const double h = std::min(r.maxY(), frame.maxY()) - std::max(r.minY(), frame.minY());
            if (w > 0 && h > 0)
                covered += w * h;
        }
        benchmark::DoNotOptimize(covered);
    }
}
BENCHMARK(BM_ScanTheWindowsRectangles)->Arg(60)->Arg(600)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv, "each placement among 600 windows vs the same among 60 (target <= 15x); each "
                                     "placement beside BM_ScanTheWindowsRectangles of as many windows, one "
                                     "linear scan of their rectangles (a reference of scale: no target)");
}
