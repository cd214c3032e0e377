// The reshape's exact-area down-sampling of a 16-bit stack by 2 and by 3 on
// every axis (downsampleCube, all cores) against one memcpy pass over the
// source's bytes and against ITK's BinShrinkImageFilter (all cores, reading
// the same voxels in place, writing float means as ours) in the same run. The
// stack is 512 MiB (1024 x 1024 x 256), half the size asked of the figure so
// that a run stays under the 2 GB it may use; both sides scale with the bytes
// read.
//
// What is compared: at k = 2 both sides average the same 2 x 2 x 2 blocks of
// every voxel; at k = 3 the work differs: the sides are not multiples of 3, so
// the exact-area down-sampling weighs the voxels a block boundary cuts by the
// part of them inside each output voxel (sources shared by neighbours), while
// BinShrink averages whole 3 x 3 x 3 blocks and leaves the remainder out. Both
// write into an output made before the timing (ITK's filter is made and run
// once first, so that its later runs reuse its output), and the memcpy pass
// runs on all cores as they do.
//
// Per core: at k = 2 both sides also run on one thread (/2/1: a thread limit
// on ours, one work unit and one thread for ITK's filter).
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <itkBinShrinkImageFilter.h>
#include <itkImage.h>

#include "bench/itkImport.h"

#include "bench/benchMain.h"

#include "containers/cubeT.h"
#include "formats/reshape/reshapeResample.h"

namespace {

constexpr std::int64_t W = 1024, H = 1024, D = 256;

cubeTb<std::uint16_t>& source()
{
    static cubeTb<std::uint16_t> c = [] {
        cubeTb<std::uint16_t> s(W, H, D, false);
        for (std::int64_t i = 0; i < s.count(); ++i)
            s[i] = std::uint16_t((i * 2654435761u) >> 20);
        return s;
    }();
    return c;
}

void BM_memcpySourceOnce(benchmark::State& state)
{
    cubeTb<std::uint16_t>& src = source();
    std::vector<std::uint16_t> dst(std::size_t(src.count()));
    const std::size_t bytes = std::size_t(src.count()) * sizeof(std::uint16_t);
    for (auto _ : state) {
        benchParallelCopy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}
BENCHMARK(BM_memcpySourceOnce)->Unit(benchmark::kMillisecond)->UseRealTime();

// The second argument: 1 for one thread, 0 for every core.
std::unique_ptr<tbb::global_control> threadsOf(const benchmark::State& state)
{
    if (state.range(1) <= 0)
        return nullptr;
    return std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                 std::size_t(state.range(1)));
}

void BM_downsampleCube(benchmark::State& state)
{
    const std::int64_t k = state.range(0);
    const auto threads = threadsOf(state);
    cubeTb<std::uint16_t>& src = source();
    cubeTb<float> dst(W / k, H / k, D / k, true);
    for (auto _ : state) {
        state.PauseTiming();
        dst.fill(0.0f);
        state.ResumeTiming();
        downsampleCube<std::uint16_t>(src, dst);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * src.count() * std::int64_t(sizeof(std::uint16_t)));
}
BENCHMARK(BM_downsampleCube)->Args({2, 0})->Args({3, 0})->Args({2, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

// ITK's mean of each k x k x k block, into float voxels as ours.
void BM_itkBinShrinkBaseline(benchmark::State& state)
{
    using ShortImage = itk::Image<std::uint16_t, 3>;
    using FloatImage = itk::Image<float, 3>;
    using Shrink = itk::BinShrinkImageFilter<ShortImage, FloatImage>;
    const unsigned k = unsigned(state.range(0));
    cubeTb<std::uint16_t>& src = source();
    const ShortImage::Pointer input = itkImageOver(src);
    Shrink::Pointer shrink = Shrink::New();
    shrink->SetInput(input);
    shrink->SetShrinkFactors(k);
    if (state.range(1) == 1) {
        shrink->SetNumberOfWorkUnits(1);
        shrink->GetMultiThreader()->SetMaximumNumberOfThreads(1);
    }
    shrink->Update();  // its output allocated here, as ours is before the loop
    for (auto _ : state) {
        shrink->Modified();
        shrink->Update();
        benchmark::DoNotOptimize(shrink->GetOutput()->GetBufferPointer());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * src.count() * std::int64_t(sizeof(std::uint16_t)));
}
BENCHMARK(BM_itkBinShrinkBaseline)->Args({2, 0})->Args({3, 0})->Args({2, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv,
                         "BM_memcpySourceOnce: one memcpy of the 512 MiB source on all cores; BM_itkBinShrinkBaseline: "
                         "ITK's BinShrinkImageFilter of the same voxels, every processor, its output made before "
                         "the timing (k = 2 the same work; k = 3 different work, see the source); /2/1: one thread each");
}
