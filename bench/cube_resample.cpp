// Cube resampling through a 4x4 transform against a plain copy of the same
// bytes in the same run: a 256 x 256 x 64 float volume written into a float
// and an unsigned 16-bit volume, by whole voxels (a flip along x) and by
// trilinear sampling (a small rotation about z).
#include <cmath>
#include <cstring>

#include <benchmark/benchmark.h>

#include "bench/benchMain.h"

#include "containers/cubeResample.h"

namespace {

constexpr std::int64_t W = 256, H = 256, D = 64;

cubeTb<float>& source()
{
    static cubeTb<float> c = [] {
        cubeTb<float> s(W, H, D, false);
        for (std::int64_t i = 0; i < s.count(); ++i)
            s[i] = float(i % 4093);
        return s;
    }();
    return c;
}

ReshapeTransform flipX()
{
    ReshapeTransform t;
    t.m[0] = -1;
    t.m[12] = float(W - 1);
    return t;
}

ReshapeTransform turnZ()
{
    ReshapeTransform t;
    const float a = 0.1f, c = std::cos(a), s = std::sin(a);
    t.m[0] = c;
    t.m[1] = s;
    t.m[4] = -s;
    t.m[5] = c;
    t.interpolate = 1;
    return t;
}

void BM_memcpySameBytes(benchmark::State& state)
{
    cubeTb<float>& src = source();
    cubeTb<float> dst(W, H, D, true);
    const std::size_t bytes = std::size_t(src.count()) * sizeof(float);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}
BENCHMARK(BM_memcpySameBytes)->Unit(benchmark::kMillisecond);

template <class T, bool interpolate, bool add>
void BM_resample(benchmark::State& state)
{
    cubeTb<float>& src = source();
    cubeTb<T> dst(W, H, D, true);
    const ReshapeTransform t = interpolate ? turnZ() : flipX();
    for (auto _ : state) {
        if (add)
            rotateCubeAdd(t, src, dst);
        else
            rotateCubeSet(t, src, dst);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    // Bytes of the source read, as for the copy above.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * src.count() * std::int64_t(sizeof(float)));
}
BENCHMARK(BM_resample<float, false, false>)->Name("rotateCubeSet/float/wholeVoxels")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_resample<unsigned short, false, false>)->Name("rotateCubeSet/uint16/wholeVoxels")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_resample<unsigned short, false, true>)->Name("rotateCubeAdd/uint16/wholeVoxels")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_resample<float, true, false>)->Name("rotateCubeSet/float/trilinear")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_resample<unsigned short, true, false>)->Name("rotateCubeSet/uint16/trilinear")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_resample<unsigned short, true, true>)->Name("rotateCubeAdd/uint16/trilinear")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv,
                         "a memcpy of the same float volume on one thread, source written and "
                         "destination reused and touched (16 MiB blocks, 4 KiB pages)");
}
