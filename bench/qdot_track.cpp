// The QDot tracker on a movie of 200 frames of 512 x 512 pixels with 1,000
// diffusing spots each: the whole run (detection and linking) on every core
// and on one thread (its speed-up is the figure: goal >= 8x on 15 cores), and
// the linking alone on the spots the run detected (reported as its share of
// the run: no outside program links these spots, so it has no reference of
// its own). Beside them, FFTW's forward and inverse complex transform of one
// padded 1024 x 1024 frame for each of the 200 frames, on the same threads as
// the run it faces (one job a frame on every core, or one thread), with
// measured plans made once before the timing (split arrays, as the tracker's
// workspace runs): the transforms alone, the floor of the detection's work.
//
// What is compared: the run and the FFTW pairs do the transforms of the same
// frames on the same number of threads; the tracker's transforms compute what
// FFTW's estimated 2-D plans compute (kept, so that a run repeats bit for bit),
// run as a row pass and a pass over gathered columns with the detection's
// element-wise steps fused into them: the padded frame made as the first row
// pass reads it, the products with the box and template spectra made in the
// column pass, and of the inverses of the local deviation and the matched
// filter only the frame's columns transformed down (five transforms a frame,
// two of them in part, on work matrices kept in column groups in one block a
// worker); the baseline's are measured 2-D plans, a forward and an inverse a
// frame. The run's counters: cores_busy, the CPU time of every thread over the
// wall time (below the thread count when threads wait or other programs take
// the cores); digest, of every track point, equal on one thread and on every
// core (and to the digest of the builds before the passes and before the
// fused passes: 696564631). The linking's counters: points_MB, the bytes of
// the chunks' points, and held_MB, what the chunks' lists hold for them.
// Then the analysis pass over a result of 500 verified random-walk tracks of
// 400 points with a synapse map (D method 1000), next to the full MSD curve of
// each of those tracks.
#include <fftw3.h>
#include <tbb/global_control.h>

#include <ctime>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "analysis/tracking/qdot/QDotEngine.h"
#include "analysis/tracking/qdot/QDotTracker.h"
#include "bench/benchMain.h"
#include "containers/matAllocate.h"
#include "image/sequence/SeqImageTracker.h"
#include "numeric/fftMagnitudes.h"
#include "platform/dispatch.h"

namespace {

constexpr int kSide = 512, kFrames = 200, kSpots = 1000, kPadded = 1024;

struct Movie {
    SeqImageTracker seq;
    Movie()
    {
        seq.setupFormat({1, 1}, kPixelU16, kSide, kSide, 1, kFrames, 1);
        std::mt19937 gen(1);
        std::uniform_real_distribution<double> where(8, kSide - 8);
        std::normal_distribution<double> step(0, 0.4);
        std::vector<double> x(kSpots), y(kSpots);
        for (int i = 0; i < kSpots; ++i)
            x[std::size_t(i)] = where(gen), y[std::size_t(i)] = where(gen);
        std::vector<double> img(std::size_t(kSide) * kSide);
        for (int f = 0; f < kFrames; ++f) {
            std::fill(img.begin(), img.end(), 100.0);
            for (int i = 0; i < kSpots; ++i) {
                double& sx = x[std::size_t(i)];
                double& sy = y[std::size_t(i)];
                sx = std::clamp(sx + step(gen), 4.0, kSide - 4.0);
                sy = std::clamp(sy + step(gen), 4.0, kSide - 4.0);
                for (int r = int(sy) - 3; r <= int(sy) + 3; ++r)
                    for (int c = int(sx) - 3; c <= int(sx) + 3; ++c) {
                        const double dx = c + 0.5 - sx, dy = r + 0.5 - sy;
                        img[std::size_t(r) * kSide + std::size_t(c)] += 500 * std::exp(-(dx * dx + dy * dy) / 2.4);
                    }
            }
            auto* p = static_cast<std::uint16_t*>(seq.frameData(f, 0, 0, 0));
            for (std::size_t k = 0; k < img.size(); ++k)
                p[k] = std::uint16_t(std::poisson_distribution<int>(img[k])(gen));
        }
    }
};

Movie& movie()
{
    static Movie m;
    return m;
}

// Argument 1: one thread; 0: every core.
std::unique_ptr<tbb::global_control> threadsOf(const benchmark::State& state)
{
    if (state.range(0) != 1)
        return nullptr;
    return std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, 1);
}

// The process's CPU time in seconds (every thread).
double processSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double wallSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A digest of the tracks: every point's place and frame in the result's order,
// so that runs on one thread and on every core (and builds) can be compared.
double tracksDigest(const QDotTrackerT& r)
{
    std::uint32_t h = 2166136261u;
    auto mix = [&h](const void* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            h = (h ^ static_cast<const unsigned char*>(p)[i]) * 16777619u;
    };
    for (auto* n = r.spots.head; n; n = n->next)
        for (auto* c = n->value.chunks.head; c; c = c->next)
            for (std::int64_t i = 0; i < c->value.points.count(); ++i) {
                const CoordT& q = *c->value.points.at(i);
                mix(&q.x, sizeof q.x);
                mix(&q.y, sizeof q.y);
                mix(&q.frame, sizeof q.frame);
            }
    return double(h);
}

// The bytes of the tracks' chunk points, and the bytes their lists hold for them.
std::pair<double, double> chunkBytes(const QDotTrackerT& r)
{
    double points = 0, held = 0;
    for (auto* n = r.spots.head; n; n = n->next)
        for (auto* c = n->value.chunks.head; c; c = c->next) {
            points += double(c->value.points.count()) * sizeof(CoordT);
            held += double(c->value.points.listH.count()) * sizeof(CoordT);
        }
    return {points, held};
}

void BM_QdotTrack(benchmark::State& state)
{
    Movie& m = movie();
    const auto threads = threadsOf(state);
    std::int64_t tracks = 0;
    double cpu = 0, wall = 0, digest = 0;
    for (auto _ : state) {
        const double c0 = processSeconds(), w0 = wallSeconds();
        QDotTrackerT result(&m.seq);
        QDotEngineT engine;
        benchmark::DoNotOptimize(engine.track(m.seq, result));
        tracks = result.spots.count();
        cpu += processSeconds() - c0;
        wall += wallSeconds() - w0;
        digest = tracksDigest(result);
    }
    state.counters["tracks"] = double(tracks);
    state.counters["digest"] = digest;
    // the cores the run kept busy on average (CPU time of every thread over wall time)
    state.counters["cores_busy"] = wall > 0 ? cpu / wall : 0;
}

void BM_QdotLinkingAlone(benchmark::State& state)
{
    Movie& m = movie();
    // the spots of every frame, detected once
    QDotTrackerT result(&m.seq);
    QDotEngineT engine;
    engine.parameters = &result.param;
    engine.setup(m.seq, result);
    std::vector<std::unique_ptr<PlanT>> plans;
    std::vector<PlanT*> at;
    for (int f = 0; f < kFrames; ++f) {
        readFrameAsFloat(m.seq, engine.frame, f, 0, 0, 0);
        plans.push_back(std::make_unique<PlanT>());
        engine.detectSpots(result.param.threshold, f, *plans.back());
        at.push_back(plans.back().get());
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(qdotLinkTracks(at, kSide, kSide, result));
    state.counters["tracks"] = double(result.spots.count());
    // the memory of the chunks' points, and what their lists hold for them
    const auto [points, held] = chunkBytes(result);
    state.counters["points_MB"] = points / 1e6;
    state.counters["held_MB"] = held / 1e6;
}

// One frame's split arrays and the measured forward and inverse plans made on them.
struct PaddedFrame {
    std::vector<float> ri, ii, ro, io;
    fftwf_plan forward = nullptr, inverse = nullptr;
    PaddedFrame()
    {
        const std::size_t n = std::size_t(kPadded) * kPadded;
        ri.resize(n), ii.resize(n), ro.resize(n), io.resize(n);
        std::lock_guard<std::mutex> hold(fftwPlannerLock());
        fftwf_iodim dims[2] = {{kPadded, kPadded, kPadded}, {kPadded, 1, 1}};
        forward = fftwf_plan_guru_split_dft(2, dims, 0, nullptr, ri.data(), ii.data(), ro.data(), io.data(),
                                            FFTW_MEASURE);
        inverse = fftwf_plan_guru_split_dft(2, dims, 0, nullptr, io.data(), ro.data(), ii.data(), ri.data(),
                                            FFTW_MEASURE);
        for (std::size_t k = 0; k < n; ++k)
            ri[k] = float(k % 977), ii[k] = 0;  // measuring overwrote them
    }
    ~PaddedFrame()
    {
        std::lock_guard<std::mutex> hold(fftwPlannerLock());
        fftwf_destroy_plan(forward);
        fftwf_destroy_plan(inverse);
    }
};

void BM_FftwPaddedFramePairs(benchmark::State& state)
{
    const auto threads = threadsOf(state);
    // one workspace a thread, made before the timing
    const int workers = state.range(0) == 1 ? 1 : kv::dispatch::concurrency();
    std::vector<std::unique_ptr<PaddedFrame>> frames;
    for (int k = 0; k < workers; ++k)
        frames.push_back(std::make_unique<PaddedFrame>());
    std::mutex poolLock;
    std::vector<PaddedFrame*> pool;
    for (auto& f : frames)
        pool.push_back(f.get());
    for (auto _ : state) {
        kv::dispatch::parallelFor(std::size_t(kFrames), [&](std::size_t) {
            PaddedFrame* w;
            {
                std::lock_guard<std::mutex> hold(poolLock);
                w = pool.back();
                pool.pop_back();
            }
            fftwf_execute(w->forward);
            fftwf_execute(w->inverse);
            benchmark::DoNotOptimize(w->ri.data());
            std::lock_guard<std::mutex> hold(poolLock);
            pool.push_back(w);
        });
    }
}

constexpr int kTracks = 500, kTrackPoints = 400, kMapSide = 64;

// The result of the analysis benchmark: every track one chunk of frames
// 0 .. 399 inside the map, whose left half holds the synaptic value and right
// half a band value (synaptic in mode 0), so that each track makes one stretch.
struct AnalysedResult {
    SeqImageTracker seq;
    std::unique_ptr<QDotTrackerT> tracker;
    std::vector<std::vector<CoordT>> tracks;
    AnalysedResult()
    {
        seq.setupFormat({1, 1}, kPixelU16, kMapSide, kMapSide, 1, kTrackPoints, 1);
        tracker = std::make_unique<QDotTrackerT>(&seq);
        QDotTrackerT& t = *tracker;
        t.param.dMethod = 1000;
        t.param.synapseMode = 0;
        allocateMatrix(t.synapseMap, kMapSide, kMapSide, false);
        for (int y = 0; y < kMapSide; ++y)
            for (int x = 0; x < kMapSide; ++x)
                t.synapseMap.data()[y * kMapSide + x] =
                    std::uint8_t(x < kMapSide / 2 ? t.param.synCol.synapticValue : 50);
        std::mt19937 gen(7);
        std::uniform_real_distribution<float> where(8, kMapSide - 8);
        std::normal_distribution<float> step(0, 0.3f);
        for (int k = 0; k < kTracks; ++k) {
            std::vector<CoordT> track;
            float x = where(gen), y = where(gen);
            for (int f = 0; f < kTrackPoints; ++f) {
                x = std::clamp(x + step(gen), 1.0f, kMapSide - 1.0f);
                y = std::clamp(y + step(gen), 1.0f, kMapSide - 1.0f);
                track.push_back(CoordT{x, y, f, 0});
            }
            spotT* spot = QDotTrackerT::appendSpot(t.spots);
            spot->verified = true;
            segmentT* chunk = QDotTrackerT::appendSegment(spot->chunks);
            for (const CoordT& q : track)
                chunk->points.appendCopy(q);
            tracks.push_back(std::move(track));
        }
    }
};

AnalysedResult& analysedResult()
{
    static AnalysedResult r;
    return r;
}

// The MSD curve and pair counts left in the parameters by the last computation.
std::pair<std::vector<float>, std::vector<int>> lastMsd(const QdotTrackerParamT& p)
{
    std::pair<std::vector<float>, std::vector<int>> out;
    for (std::int64_t i = 0; i < p.msd.count(); ++i) {
        out.first.push_back(*p.msd.at(i));
        out.second.push_back(*p.pairs.at(i));
    }
    return out;
}

// The full MSD curve of every track; answers the last track's.
std::pair<std::vector<float>, std::vector<int>> msdOfEveryTrack(QdotTrackerParamT& p,
                                                                const std::vector<std::vector<CoordT>>& tracks)
{
    for (const auto& track : tracks)
        p.computeMsd(track.data(), std::int64_t(track.size()), std::int64_t(track.size()), true);
    return lastMsd(p);
}

// The analysis must have covered each track with one stretch of all its points
// and left the last track's full MSD curve: the same numbers as the baseline's.
void checkAnalysisMatchesBaseline(AnalysedResult& r, const std::pair<std::vector<float>, std::vector<int>>& msd)
{
    for (auto* n = r.tracker->spots.head; n; n = n->next)
        if (n->value.stretches.count() != 1 || n->value.stretches.head->value.points.count() != kTrackPoints) {
            std::fprintf(stderr, "analysis: a track is not one stretch of %d points\n", kTrackPoints);
            std::abort();
        }
    const auto left = lastMsd(r.tracker->param);
    if (left.second != msd.second ||
        !std::equal(left.first.begin(), left.first.end(), msd.first.begin(), msd.first.end(),
                    [](float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); })) {
        std::fprintf(stderr, "analysis: its MSD differs from the tracks' MSD\n");
        std::abort();
    }
}

void BM_QdotAnalyseWithSynapseMap(benchmark::State& state)
{
    AnalysedResult& r = analysedResult();
    QdotTrackerParamT baseline;
    const auto msd = msdOfEveryTrack(baseline, r.tracks);
    for (auto _ : state)
        benchmark::DoNotOptimize(r.tracker->analyse());
    checkAnalysisMatchesBaseline(r, msd);
}

void BM_MsdOfEveryTrack(benchmark::State& state)
{
    AnalysedResult& r = analysedResult();
    QdotTrackerParamT p;
    std::pair<std::vector<float>, std::vector<int>> msd;
    for (auto _ : state)
        benchmark::DoNotOptimize(msd = msdOfEveryTrack(p, r.tracks));
    r.tracker->analyse();
    checkAnalysisMatchesBaseline(r, msd);
}

}  // namespace

BENCHMARK(BM_QdotTrack)->Arg(0)->Arg(1)->ArgName("one_thread")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_QdotLinkingAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FftwPaddedFramePairs)->Arg(0)->Arg(1)->ArgName("one_thread")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_QdotAnalyseWithSynapseMap)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_MsdOfEveryTrack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv,
                         "the run on one thread (goal: every core >= 8x faster on 15 cores); FFTW's forward and "
                         "inverse split-complex transform (measured plans) of one padded 1024 x 1024 frame for "
                         "each of the 200 frames on the same threads as the run (one_thread 0: one job a frame on "
                         "every core); the linking alone as its share of the run; the full MSD curve of 500 tracks "
                         "of 400 points (goal: their analysis with a synapse map <= 2x)");
}
