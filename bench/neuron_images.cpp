// The tracing library's image procedures next to their baselines in the same
// run: the maximum projections of a 2048 x 2048 x 256 16-bit stack against a
// memcpy of the same bytes, and the median multi-pass filter of a
// 512 x 512 x 128 8-bit stack on one worker and on every processor, beside
// plain arithmetic split the same way.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/benchMain.h"
#include "neuron/ns/src/image/nsimage.h"

namespace {

struct Library {
    NsProcDb db;
    Library()
    {
        ns_mutex_create(ns_value_db_mutex());
        ns_value_db_init();
        ns_value_db_register_std_types();
        ns_proc_db_construct(&db);
        ns_pixel_proc_db_register_std(&db);
    }
};

Library& library()
{
    static Library lib;
    return lib;
}

constexpr nssize kW = 2048, kH = 2048, kL = 256;

std::vector<nsuint16>& stack()
{
    static std::vector<nsuint16> s = [] {
        std::vector<nsuint16> v(kW * kH * kL);
        nsuint32 x = 12345;
        for (auto& p : v) {
            x = x * 1103515245u + 12345u;
            p = nsuint16(x >> 16);
        }
        return v;
    }();
    return s;
}

void BM_memcpyStack(benchmark::State& state)
{
    const auto& src = stack();
    std::vector<nsuint16> dest(src.size(), 1);
    for (auto _ : state) {
        std::memcpy(dest.data(), src.data(), src.size() * 2);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(src.size() * 2));
}

void BM_maxProjection(benchmark::State& state)
{
    Library& lib = library();
    auto& src = stack();
    std::vector<nsuint16> xy(kW * kH), zy(kL * kH), xz(kW * kL);
    for (auto _ : state) {
        std::fill(xy.begin(), xy.end(), 0);
        std::fill(zy.begin(), zy.end(), 0);
        std::fill(xz.begin(), xz.end(), 0);
        double mean = 0;
        nssize count = 0;
        ns_proc_db_run(&lib.db, "_ns_pixel_proc_ortho_project", nullptr, nullptr, NS_PIXEL_LUM_U16,
                       (const void*)src.data(), kW, kH, kL, nssize(1), nsenum(NS_PIXEL_PROC_ORTHO_PROJECT_MAX),
                       NS_PIXEL_LUM_U16, (void*)xy.data(), nssize(1), (void*)zy.data(), nssize(1), (void*)xz.data(),
                       nssize(1), (NsPixelRegion*)nullptr, (nssize*)nullptr, nssize(0), &mean, &count,
                       nsboolean(0), (void*)nullptr);
        benchmark::DoNotOptimize(mean);
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(src.size() * 2));
}

void BM_medianFilter(benchmark::State& state)
{
    Library& lib = library();
    const nssize w = 512, h = 512, l = 128;
    std::vector<nsuint8> image(w * h * l);
    nsuint32 x = 7;
    for (auto& p : image) {
        x = x * 1103515245u + 12345u;
        p = nsuint8(x >> 24);
    }
    const nssize workers = state.range(0) ? nssize(state.range(0)) : std::thread::hardware_concurrency();
    for (auto _ : state) {
        ns_proc_db_run(&lib.db, "_ns_pixel_proc_mp_filter", nullptr, nullptr, NS_PIXEL_LUM_U8, (void*)image.data(), w,
                       h, l, nssize(1), nsint(NS_PIXEL_PROC_MP_FILTER_MEDIAN), workers, (NsPixelRegion*)nullptr,
                       (NsProgress*)nullptr);
        benchmark::ClobberMemory();
    }
    state.counters["workers"] = double(workers);
    state.SetItemsProcessed(state.iterations() * std::int64_t(w * h * l));
}

// What the machine gives a parallel loop at this moment: the same amount of
// arithmetic split over one thread or over every processor, each thread
// working alone (no memory shared), so the median filter's speed-up can be
// read beside the speed-up a loop without any waiting gets in the same run.
void BM_parallelArithmetic(benchmark::State& state)
{
    const nssize workers = state.range(0) ? nssize(state.range(0)) : std::thread::hardware_concurrency();
    constexpr std::uint64_t kSteps = 1ull << 31;
    for (auto _ : state) {
        std::vector<std::thread> threads;
        std::vector<std::uint64_t> results(workers);
        for (nssize k = 0; k < workers; ++k)
            threads.emplace_back([&, k] {
                std::uint64_t x = k + 1;
                for (std::uint64_t i = 0; i < kSteps / workers; ++i)
                    x = x * 6364136223846793005ull + 1442695040888963407ull;
                results[k] = x;
            });
        for (std::thread& t : threads)
            t.join();
        benchmark::DoNotOptimize(results.data());
    }
    state.counters["workers"] = double(workers);
}

} // namespace

BENCHMARK(BM_memcpyStack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_maxProjection)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_medianFilter)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_parallelArithmetic)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv,
                         "a memcpy of the stack's bytes, and the median filter on one worker (Arg 1) against every "
                         "processor (Arg 0), beside the speed-up the same split gives plain arithmetic "
                         "(BM_parallelArithmetic) in the same run");
}
