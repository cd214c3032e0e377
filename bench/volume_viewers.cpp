// The CPU ray cast of an 800 x 600 view through a 512 x 512 x 100 volume of
// 16-bit texels, step 0.005 (about 200 samples a ray; maximum intensity, so
// that every sample is taken), next to a loop on one thread that takes the
// same trilinear samples along the same rays in order; and the shining-dot
// pass of that stack (800 x 600 output) next to a memcpy of its slices, in the
// same run. The targets: the parallel cast at most 0.25 times the one-thread
// loop; the pass at most 20 times the copy.
#include <benchmark/benchmark.h>

#include "bench/benchMain.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "containers/matrix4x4.h"
#include "image/sequence/SeqImage.h"
#include "platform/dispatch.h"
#include "volume/display/Display3DstructSkelton.h"
#include "volume/display/Raycast3D.h"
#include "volume/display/ShiningDot3D.h"

namespace {

constexpr int kW = 512, kH = 512, kD = 100, kViewW = 800, kViewH = 600;
constexpr float kStep = 0.005f;

// A fixed hash of the position, so the texels are the same in each run. The products wrap modulo
// 2^32 and the remainder leaves 0 to 4095: value(1, 0, 0) is 73856093 % 4096 = 1117.
std::uint16_t value(int x, int y, int z)
{
    const std::uint32_t h = std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u ^ std::uint32_t(z) * 83492791u;
    return std::uint16_t(h % 4096);
}

// Built on the first call and shared after that. The benchmarks call it before their timed loops,
// so filling 26 million texels is not measured.
std::shared_ptr<RaycastVolume> volume()
{
    static std::shared_ptr<RaycastVolume> v = [] {
        auto m = std::make_shared<RaycastVolume>();
        m->width = kW;
        m->height = kH;
        m->depth = kD;
        m->texels.allocate(std::int64_t(kW) * kH * kD, false);
        // Times 16 spreads the values over the 16-bit range; the largest, 4095 * 16 = 65520, still
        // fits.
        for (int z = 0; z < kD; ++z)
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x)
                    m->slice(z)[std::int64_t(y) * kW + x] = std::uint16_t(value(x, y, z) * 16);
        return m;
    }();
    return v;
}

// A camera 1.8 in front of the unit cube, which fills about two thirds of the view.
RaycastUniforms uniforms()
{
    float P[16], V[16], PV[16];
    perspectiveMatrix(45, float(kViewW) / kViewH, 0.01f, 100, P);
    const float eye[3] = {0.5f, 0.5f, 2.3f}, centre[3] = {0.5f, 0.5f, 0.5f}, up[3] = {0, 1, 0};
    lookAtMatrix(eye, centre, up, V);
    // The product takes volume coordinates to clip space, so its inverse takes a pixel's position
    // in the view back into the volume.
    matrixMultiply4x4(PV, P, V);
    RaycastUniforms u{};
    invertMatrix4x4(u.inverseMVP, PV);
    u.stepSize = kStep;
    u.densityScale = 20;
    u.renderMode = 1;
    u.channelCount = 1;
    u.channels[0] = {{1, 1, 1, 1}, {0, 1}, {0, 0}};
    return u;
}

// The trilinear sample of the volume at texture coordinates, the texel centres at (i + 0.5) / n.
float sample(const RaycastVolume& v, float u, float w, float s)
{
    // The half texel puts whole numbers at texel centres. With 512 texels, u = 0.5 gives x =
    // 255.5, an even mix of texels 255 and 256. At u = 0, x is -0.5: floor gives -1 and a weight
    // of 0.5, where a plain cast to int would give 0 and a negative weight.
    const float x = u * v.width - 0.5f, y = w * v.height - 0.5f, z = s * v.depth - 0.5f;
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y)), z0 = int(std::floor(z));
    const float ax = x - float(x0), ay = y - float(y0), az = z - float(z0);
    // Clamping repeats the edge texel outside the volume: neighbours -1 and 0 both read texel 0,
    // so a blend of them is just that texel.
    auto at = [&](int i, int j, int k) {
        i = std::clamp(i, 0, v.width - 1);
        j = std::clamp(j, 0, v.height - 1);
        k = std::clamp(k, 0, v.depth - 1);
        return float(v.slice(k)[std::int64_t(j) * v.width + i]);
    };
    // Four blends along x, two along y, one along z. In c10 the first digit is the step in y, the
    // second the step in z.
    const float c00 = at(x0, y0, z0) + ax * (at(x0 + 1, y0, z0) - at(x0, y0, z0));
    const float c10 = at(x0, y0 + 1, z0) + ax * (at(x0 + 1, y0 + 1, z0) - at(x0, y0 + 1, z0));
    const float c01 = at(x0, y0, z0 + 1) + ax * (at(x0 + 1, y0, z0 + 1) - at(x0, y0, z0 + 1));
    const float c11 = at(x0, y0 + 1, z0 + 1) + ax * (at(x0 + 1, y0 + 1, z0 + 1) - at(x0, y0 + 1, z0 + 1));
    const float c0 = c00 + ay * (c10 - c00), c1 = c01 + ay * (c11 - c01);
    return c0 + az * (c1 - c0);
}

void BM_raycastView(benchmark::State& state)
{
    const RaycastUniforms u = uniforms();
    const std::array<RaycastVolumeRef, 4> bound{volume(), raycastPlaceholderVolume(), raycastPlaceholderVolume(),
                                                raycastPlaceholderVolume()};
    std::vector<std::uint8_t> rgba;
    for (auto _ : state) {
        volumeRaycastKernel(u, bound, nullptr, kViewW, kViewH, rgba);
        benchmark::DoNotOptimize(rgba.data());
    }
}

void BM_trilinearSamplesOneThread(benchmark::State& state)
{
    const RaycastUniforms u = uniforms();
    const RaycastVolume& v = *volume();
    // The matrix is stored by columns, and the division by w undoes the perspective.
    auto point = [&](float nx, float ny, float nz) {
        const float* m = u.inverseMVP;
        const float w = m[3] * nx + m[7] * ny + m[11] * nz + m[15];
        return std::array<float, 3>{(m[0] * nx + m[4] * ny + m[8] * nz + m[12]) / w,
                                    (m[1] * nx + m[5] * ny + m[9] * nz + m[13]) / w,
                                    (m[2] * nx + m[6] * ny + m[10] * nz + m[14]) / w};
    };
    std::int64_t samples = 0;
    for (auto _ : state) {
        float sum = 0;
        samples = 0;
        for (int row = 0; row < kViewH; ++row)
            for (int px = 0; px < kViewW; ++px) {
                // Pixel centres mapped to -1 to 1, with row 0 at the top: px = 0 gives 0.5 * 2 /
                // 800 - 1 = -0.99875.
                const float nx = (px + 0.5f) * 2 / kViewW - 1, ny = 1 - (row + 0.5f) * 2 / kViewH;
                const auto a = point(nx, ny, -1), b = point(nx, ny, 1);
                float d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
                const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                // With a unit direction, t is a distance in volume units and can be divided by
                // kStep.
                for (float& c : d)
                    c /= len;
                float t0, t1;
                if (!rayThroughUnitCube(a.data(), d, len, t0, t1))
                    continue;
                // Rounding up keeps the spacing within kStep: a path of 0.512 takes ceil(102.4) =
                // 103 samples, about 0.00497 apart. The minimum of 1 keeps h from dividing by zero
                // on a path of no length.
                const int n = std::max(1, int(std::ceil((t1 - t0) / kStep)));
                const float h = (t1 - t0) / float(n);
                for (int s = 0; s < n; ++s) {
                    const float t = t0 + (s + 0.5f) * h;
                    sum = std::max(sum, sample(v, a[0] + t * d[0], a[1] + t * d[1], a[2] + t * d[2]));
                }
                samples += n;
            }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["samples_per_view"] = double(samples);
}

// The stack as an image, its display minimum leaving about one voxel in twenty to splat.
SeqImage& stack()
{
    static SeqImage* seq = [] {
        auto* s = new SeqImage;
        s->setupFormat({1, 1}, 2, kW, kH, 1, 1, kD);
        for (int z = 0; z < kD; ++z) {
            auto* p = static_cast<std::uint16_t*>(s->frameData(0, 0, 0, z));
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x)
                    p[std::int64_t(y) * kW + x] = value(x, y, z);
        }
        s->setLoaded(true);
        // The range applies to the plain values, not to the times-16 texels of volume(): 3890 to
        // 4095 is 206 of 4096 values, about 5 percent.
        s->displayRangeRecord(0)->setDisplayRange(3890, 4095);
        return s;
    }();
    return *seq;
}

struct Pass : ShiningDot3D {
    Pass() : ShiningDot3D(&stack(), nullptr) { setViewBounds(rectT<double>(0, 0, kViewW, kViewH)); }
    ~Pass() override
    {
        setDisposing(true);
        abortCalcSync();
    }
    // This thread is held here until the pass ends, so the loop itself has to run what is queued
    // for the main thread. The sleep can add a delay of its own order to a measured pass.
    void wait()
    {
        while (calcRunning()) {
            kv::dispatch::drainMainQueue();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
};

void BM_shiningDotPass(benchmark::State& state)
{
    Pass p;
    p.setUIeye({0, 0, 250});
    p.awakeFromNib();
    // What awakeFromNib() sets going ends here, before the timing starts.
    p.wait();
    for (auto _ : state) {
        p.calc();
        p.wait();
    }
    // 52,428,800 bytes an iteration, the same figure as for the memcpy, so the two rates compare
    // directly. The cast comes first because 41 iterations would already overflow a 32-bit int.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kW * kH * kD * 2);
}

void BM_memcpyStackSlices(benchmark::State& state)
{
    SeqImage& s = stack();
    std::vector<std::uint8_t> to(std::size_t(kW) * kH * 2);
    for (auto _ : state) {
        for (int z = 0; z < kD; ++z)
            std::memcpy(to.data(), s.frameData(0, 0, 0, z), to.size());
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kW * kH * kD * 2);
}

} // namespace

// Real time, because work on other threads and the sleeps in wait() do not show in this thread's
// CPU time.
BENCHMARK(BM_raycastView)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_trilinearSamplesOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_shiningDotPass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_memcpyStackSlices)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // Set before the benchmarks run, since wait() drains the main queue from this thread.
    kv::dispatch::setMainThread();
    return runBenchmarks(argc, argv,
                         "BM_trilinearSamplesOneThread: the same trilinear samples along the same rays on one thread; "
                         "BM_memcpyStackSlices: a memcpy of the stack's slices");
}
