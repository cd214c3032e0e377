// A new window's place among many open ones: 60 and 600 small windows
// scattered over the left half of a 1280 x 775 screen, a 700 x 500 window
// placed beside its owner or as a window of its own. The place costs about in
// proportion to the windows open (ten times the windows, about ten times the
// time, not a hundred).
#include <benchmark/benchmark.h>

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

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv, "each placement among 600 windows vs the same among 60 (target <= 15x)");
}
