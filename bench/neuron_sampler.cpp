// The ray sampler's automatic run along a 2,000-voxel bright tube next to the
// rayburst alone in the same run: at every point the run kept, the baseline
// casts the rays the run casts there for each of its three candidate steps
// ("2D-radius-64", trilinear): once at the mean of background and point
// intensity, which sizes the sampling box, and once at the box's threshold.
// The ratio is what choosing the steps costs beyond the rays: the sampling
// boxes' two-class thresholds, the peak searches along z and the sample list.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/benchMain.h"
#include "neuron/ns/src/image/nssampler.h"
#include "neuron/ns/src/model/nsrayburst.h"

namespace {

constexpr int kW = 2048, kH = 32, kL = 16, kStart = 20, kEnd = 2020;

struct Tube {
    NsImage image;
    NsVoxelInfo info;
    Tube()
    {
        ns_image_construct(&image);
        ns_image_create(&image, NS_PIXEL_LUM_U8, kW, kH, kL, 1);
        NsVoxelAccess va;
        ns_voxel_access_init(&va, &image);
        for (int z = 0; z < kL; ++z)
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    const int d = (y - 16) * (y - 16) + (z - 8) * (z - 8);
                    va.set(&va, x, y, z, x >= kStart && x < kEnd && d <= 9 ? 200 : 10);
                }
        ns_voxel_info(&info, 1, 1, 1);
        ns_rayburst_init_kernels();
    }
};

Tube& tube()
{
    static Tube t;
    return t;
}

// One automatic run from a point sample at the tube's start; the samples stay
// in the sampler.
nssize trace(NsSampler* sampler)
{
    Tube& t = tube();
    ns_sampler_init(sampler, &t.info, &t.image, nullptr, nullptr, nullptr);
    const NsPoint3f start{kStart + 2, 16, 8}, toward{kStart + 12, 16, 8};
    const NsPoint3s jitter{0, 0, 0};
    const NsPoint3s roi[2] = {{0, 0, 0}, {kW - 1, kH - 1, kL - 1}};
    nsint created = 0;
    ns_sampler_run(sampler, &t.image, &start, &start, 0, 0, 50.0, 2.0f, 0, 0, 0, &t.info, &jitter, 0, 3, 0, nullptr,
                   nullptr, nullptr, &created);
    nsint64 made = 0;
    ns_sampler_trace(sampler, ns_sampler_last(sampler), &start, &toward, nullptr, &t.image, roi, 0,
                     NS_RAYBURST_KERNEL_2D_RADIUS_64, NS_RAYBURST_INTERP_TRILINEAR, &t.info, 50.0, &jitter, 0, 2.0f, 3,
                     0, 0, &made, nullptr, nullptr, nullptr);
    return ns_sampler_size(sampler);
}

void BM_samplerTrace(benchmark::State& state)
{
    nssize samples = 0;
    for (auto _ : state) {
        NsSampler sampler;
        ns_sampler_construct(&sampler);
        samples = trace(&sampler);
        ns_sampler_destruct(&sampler);
    }
    state.counters["samples"] = double(samples);
    state.SetItemsProcessed(state.iterations() * nsint64(samples));
}

void BM_rayburstAtTheRunsPoints(benchmark::State& state)
{
    Tube& t = tube();
    struct Point {
        NsPoint3f p;
        nsfloat first, threshold;
    };
    std::vector<Point> points;
    {
        NsSampler sampler;
        ns_sampler_construct(&sampler);
        trace(&sampler);
        for (nslistiter i = ns_list_begin(&sampler.samples); i != ns_list_end(&sampler.samples); i = ns_list_iter_next(i))
            points.push_back({ns_sample(i)->position, (50.0f + 200.0f) / 2, ns_sample(i)->threshold});
        ns_sampler_destruct(&sampler);
    }
    NsRayburst rb;
    ns_rayburst_construct(&rb, NS_RAYBURST_KERNEL_2D_RADIUS_64, 1, NS_RAYBURST_INTERP_TRILINEAR, &t.image, &t.info,
                          nullptr);
    for (auto _ : state) {
        nsfloat sum = 0;
        for (const Point& p : points)
            for (int candidate = 0; candidate < 3; ++candidate)
                for (nsfloat threshold : {p.first, p.threshold}) {
                    ns_rayburst_set_threshold(&rb, threshold);
                    ns_rayburst_run(&rb, &p.p);
                    sum += ns_rayburst_radius(&rb);
                }
        benchmark::DoNotOptimize(sum);
    }
    ns_rayburst_destruct(&rb);
    state.counters["samples"] = double(points.size());
    state.SetItemsProcessed(state.iterations() * nsint64(points.size()));
}

} // namespace

BENCHMARK(BM_samplerTrace)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_rayburstAtTheRunsPoints)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv,
                         "BM_rayburstAtTheRunsPoints: the rayburst alone, the run's six casts at every point it kept");
}
