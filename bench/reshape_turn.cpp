// The reshape's 45-degree trilinear turn about z of a float stack
// (rotateCubeSet through the reshape's transform, all cores) against ITK's
// ResampleImageFilter with linear interpolation and the same mapping (all
// cores, reading the same voxels in place) in the same run. The stack is
// 256 MiB of floats (512 x 512 x 256), so that a run stays under 2 GB.
#include <benchmark/benchmark.h>

#include <itkAffineTransform.h>
#include <itkImage.h>
#include <itkLinearInterpolateImageFunction.h>
#include <itkResampleImageFilter.h>

#include "bench/benchMain.h"
#include "bench/itkImport.h"

#include "containers/cubeResample.h"
#include "containers/cubeT.h"
#include "containers/matrix4x4.h"
#include "formats/reshape/reshapeGeometry.h"

namespace {

constexpr std::int64_t TW = 512, TH = 512, TD = 256;

using FloatImage = itk::Image<float, 3>;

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
    const FloatImage::Pointer input = itkImageOver(floatStack());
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

BENCHMARK(BM_itkResampleLinear45Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_rotateCubeSet45)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv,
                         "ITK's ResampleImageFilter with linear interpolation on the same voxels (read in "
                         "place), every processor on both sides");
}
