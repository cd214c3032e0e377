// The reshape's kernels against ITK on the same volumes in the same run, all
// cores on both sides: the exact-area down-sampling by 2 and by 3 of a 16-bit
// stack (downsampleCube) against ITK's BinShrinkImageFilter, and a 45-degree
// trilinear turn about z of a float stack (rotateCubeSet through the
// reshape's transform) against ITK's ResampleImageFilter with linear
// interpolation and the same mapping. ITK reads our buffers in place
// (ImportImageFilter), so neither side copies its input. The 16-bit stack is
// 512 MiB (1024 x 1024 x 256), the turned one 256 MiB of floats
// (512 x 512 x 256), so that a run stays under 2 GB.
#include <array>
#include <cstring>

#include <benchmark/benchmark.h>

#include <itkAffineTransform.h>
#include <itkBinShrinkImageFilter.h>
#include <itkImage.h>
#include <itkImportImageFilter.h>
#include <itkLinearInterpolateImageFunction.h>
#include <itkResampleImageFilter.h>

#include "bench/benchMain.h"

#include "containers/cubeResample.h"
#include "containers/cubeT.h"
#include "containers/matrix4x4.h"
#include "formats/reshape/reshapeGeometry.h"
#include "formats/reshape/reshapeResample.h"

namespace {

constexpr std::int64_t W = 1024, H = 1024, D = 256;
constexpr std::int64_t TW = 512, TH = 512, TD = 256;

using ShortImage = itk::Image<std::uint16_t, 3>;
using FloatImage = itk::Image<float, 3>;

cubeTb<std::uint16_t>& shortStack()
{
    static cubeTb<std::uint16_t> c = [] {
        cubeTb<std::uint16_t> s(W, H, D, false);
        for (std::int64_t i = 0; i < s.count(); ++i)
            s[i] = std::uint16_t((i * 2654435761u) >> 20);
        return s;
    }();
    return c;
}

cubeTb<float>& floatStack()
{
    static cubeTb<float> c = [] {
        cubeTb<float> s(TW, TH, TD, false);
        for (std::int64_t i = 0; i < s.count(); ++i)
            s[i] = float((i * 2654435761u) >> 20);
        return s;
    }();
    return c;
}

// An ITK image over our voxels, x fastest, unit spacing, origin 0.
template <class T>
typename itk::Image<T, 3>::Pointer wrap(cubeTb<T>& cube)
{
    using Import = itk::ImportImageFilter<T, 3>;
    typename Import::Pointer import = Import::New();
    typename Import::SizeType size;
    size[0] = itk::SizeValueType(cube.w_), size[1] = itk::SizeValueType(cube.h_);
    size[2] = itk::SizeValueType(cube.d_);
    typename Import::IndexType start;
    start.Fill(0);
    typename Import::RegionType region;
    region.SetIndex(start);
    region.SetSize(size);
    import->SetRegion(region);
    const double origin[3] = {0, 0, 0}, spacing[3] = {1, 1, 1};
    import->SetOrigin(origin);
    import->SetSpacing(spacing);
    import->SetImportPointer(cube.data(), itk::SizeValueType(cube.count()), false);
    import->Update();
    typename itk::Image<T, 3>::Pointer image = import->GetOutput();
    image->DisconnectPipeline();
    return image;
}

void BM_downsampleCube(benchmark::State& state)
{
    const std::int64_t k = state.range(0);
    cubeTb<std::uint16_t>& src = shortStack();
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

// ITK's mean of each k x k x k block, into float voxels as ours.
void BM_itkBinShrinkBaseline(benchmark::State& state)
{
    const unsigned k = unsigned(state.range(0));
    const ShortImage::Pointer input = wrap(shortStack());
    using Shrink = itk::BinShrinkImageFilter<ShortImage, FloatImage>;
    for (auto _ : state) {
        Shrink::Pointer shrink = Shrink::New();
        shrink->SetInput(input);
        shrink->SetShrinkFactors(k);
        shrink->Update();
        benchmark::DoNotOptimize(shrink->GetOutput()->GetBufferPointer());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * shortStack().count() *
                            std::int64_t(sizeof(std::uint16_t)));
}

ReshapeTransform turn45()
{
    ReshapeTransform t;
    makeReshapeTransform(t, std::int32_t(TW), std::int32_t(TH), std::int32_t(TD), 0, 0, 0, 45);
    return t;
}

void BM_rotateCubeSet45(benchmark::State& state)
{
    cubeTb<float>& src = floatStack();
    const ReshapeTransform t = turn45();
    cubeTb<float> dst(t.width, t.height, t.depth, true);
    for (auto _ : state) {
        rotateCubeSet(t, src, dst);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * src.count() * std::int64_t(sizeof(float)));
    state.SetLabel(std::to_string(t.width) + " x " + std::to_string(t.height) + " x " + std::to_string(t.depth));
}

// ITK maps each output point through its transform into the input: the
// inverse of the reshape's matrix, with the same output size.
void BM_itkResampleLinear45Baseline(benchmark::State& state)
{
    const FloatImage::Pointer input = wrap(floatStack());
    const ReshapeTransform t = turn45();
    float inverse[16];
    invertMatrix4x4(inverse, t.m);
    using Affine = itk::AffineTransform<double, 3>;
    Affine::Pointer back = Affine::New();
    Affine::MatrixType matrix;
    Affine::OutputVectorType offset;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            matrix(r, c) = inverse[4 * c + r];
        offset[r] = inverse[12 + r];
    }
    back->SetMatrix(matrix);
    back->SetOffset(offset);
    using Resample = itk::ResampleImageFilter<FloatImage, FloatImage, double>;
    using Linear = itk::LinearInterpolateImageFunction<FloatImage, double>;
    FloatImage::SizeType size;
    size[0] = itk::SizeValueType(t.width), size[1] = itk::SizeValueType(t.height);
    size[2] = itk::SizeValueType(t.depth);
    for (auto _ : state) {
        Resample::Pointer resample = Resample::New();
        resample->SetInput(input);
        resample->SetTransform(back);
        resample->SetInterpolator(Linear::New());
        resample->SetSize(size);
        resample->SetOutputOrigin(input->GetOrigin());
        resample->SetOutputSpacing(input->GetSpacing());
        resample->SetOutputDirection(input->GetDirection());
        resample->SetDefaultPixelValue(0);
        resample->Update();
        benchmark::DoNotOptimize(resample->GetOutput()->GetBufferPointer());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * floatStack().count() * std::int64_t(sizeof(float)));
}

} // namespace

BENCHMARK(BM_itkBinShrinkBaseline)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_downsampleCube)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_itkResampleLinear45Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_rotateCubeSet45)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv,
                         "ITK's BinShrinkImageFilter and its ResampleImageFilter with linear interpolation on the "
                         "same voxels (read in place), every processor on both sides");
}
