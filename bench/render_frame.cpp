// Rendering a 16-bit frame into the 1-byte display buffer, and a three-channel
// merge into RGB0 words, each next to a memcpy of the same source bytes in the
// same run. First argument: 1 runs on one thread, 0 on all cores; second: the
// frame's side, 2048 (fits in a large last-level cache) and 8192 (128 MB a
// channel, larger than any last-level cache). The frame renderings step between
// two frames of one kind (third argument, in the order of microscopeframes::kAllKinds): 0 neighbours a
// fixed step apart, so the pairs of neighbours the histogram is counted by
// fall into few counters of many rows of the table of pairs; 1 uncorrelated
// noise, whose pairs spread over the whole table (so that the program counts
// eight of every nine frames one sample at a time); 2 a smooth field; 3 a
// camera's dark frame (offset 100, read noise of 3 counts); 4 a camera frame
// (smooth background, bright blobs, shot noise); 5 and 6 the test file
// tiff/minisblack-1c-16b.tiff (157 x 151) repeated over the frame and
// enlarged over it (bilinear, a smooth picture). In 2 to 6 neighbours mostly
// share a bin: runs of the same pair of bins one after another. Fourth
// argument: 0 with the utility panel closed (the panel histogram is not
// counted), 1 with it open on the image (counted while rendering over the
// type's nominal range, 256 values a bin), 2 open with the histogram over
// 100..60000 (234 values a bin, as a range fitted to the pixels).
// BM_countFrame is the reference for what the histogram alone costs: the
// cheapest exact count of the same frames (third argument as above) into the
// panel's 256 bins of the nominal range (the high byte; the range's top value
// outside), one sample at a time into eight interleaved sets of 256 counters
// that stay in the first-level cache, in the row jobs of the conversion, on
// the same threads, compiled like the kernels (-O3); its bins are checked
// against the program's count of each frame before timing. Beside the closed
// rendering it bounds what counting within the rendering can cost: a count
// alone of more than half the closed rendering puts an open panel within 1.5
// times the closed one out of reach. BM_renderFrameNewDisplayRange is the drag
// of a display limit with the panel open: one frame rendered again and again,
// each time with another display range (arguments as BM_renderFrame's, the
// panel's ranges those of the fourth argument 1 and 2); the pixels and the
// histogram's range stay, so the counts of the first rendering stay with them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <tbb/global_control.h>

#include <tiffio.h>

#include "bench/benchMain.h"
#include "image/display/DisplayRangeRecord.h"
#include "image/display/ImageKernels.h"
#include "image/document/BioImage.h"
#include "image/tests/MicroscopeFrames.h"
#include "platform/dispatch.h"

namespace {

int sideOf(const benchmark::State& state)
{
    return int(state.range(1));
}

std::size_t pixelsOf(const benchmark::State& state)
{
    return std::size_t(sideOf(state)) * std::size_t(sideOf(state));
}

std::unique_ptr<tbb::global_control> threads(const benchmark::State& state)
{
    const int n = state.range(0) == 1 ? 1 : kv::dispatch::concurrency();
    return std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, std::size_t(n));
}

using microscopeframes::Kind;

constexpr const Kind* kFrameKinds = microscopeframes::kAllKinds;

// The test file the picture frames are made of (its one page), or none.
const microscopeframes::Picture* picture()
{
    static const microscopeframes::Picture p = [] {
        microscopeframes::Picture q;
        TIFF* t = TIFFOpen((benchTestdata() + "/tiff/minisblack-1c-16b.tiff").c_str(), "r");
        if (!t)
            return q;
        std::uint32_t w = 0, h = 0;
        std::uint16_t bits = 0, channels = 1;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &channels);
        if (bits == 16 && channels == 1 && w > 0 && h > 0 && std::size_t(TIFFScanlineSize(t)) == 2 * std::size_t(w)) {
            q.samples.resize(std::size_t(w) * h);
            bool ok = true;
            for (std::uint32_t y = 0; ok && y < h; ++y)
                ok = TIFFReadScanline(t, q.samples.data() + std::size_t(y) * w, y) == 1;
            if (ok) {
                q.w = int(w);
                q.h = int(h);
            } else {
                q.samples.clear();
            }
        }
        TIFFClose(t);
        return q;
    }();
    return p.w > 0 ? &p : nullptr;
}

// Two frames (seeds 1 and 2) of a kind, made on all cores; none when the
// picture they need is missing.
std::vector<std::vector<std::uint16_t>> framesOf(Kind kind, int side)
{
    const bool pictured = kind == Kind::pictureTiled || kind == Kind::pictureZoomed;
    if (pictured && !picture())
        return {};
    std::vector<std::vector<std::uint16_t>> frames;
    for (unsigned seed = 1; seed <= 2; ++seed) {
        const microscopeframes::FrameMaker maker(kind, side, side, seed, picture());
        std::vector<std::uint16_t> v(std::size_t(side) * std::size_t(side));
        constexpr int kRows = 64;
        kv::dispatch::parallelFor(std::size_t((side + kRows - 1) / kRows), [&](std::size_t j) {
            const int y0 = int(j) * kRows, y1 = std::min(side, y0 + kRows);
            maker.rows(y0, y1, v.data() + std::size_t(y0) * std::size_t(side));
        });
        frames.push_back(std::move(v));
    }
    return frames;
}

std::vector<std::uint16_t> ramp(std::uint16_t seed, std::size_t pixels)
{
    std::vector<std::uint16_t> v(pixels);
    microscopeframes::FrameMaker(Kind::steps, int(pixels), 1, seed).rows(0, 1, v.data());
    return v;
}

// The jobs the single-channel conversion splits a frame into.
std::size_t frameJobs(std::size_t pixels)
{
    return std::min(std::max<std::size_t>(1, pixels / 65536), 16 * std::size_t(kv::dispatch::concurrency()));
}

// The same bytes copied in the same row jobs as the kernels use.
void copyRows(unsigned char* to, const unsigned char* from, std::size_t bytes, std::size_t jobs)
{
    const std::size_t chunk = (bytes + jobs - 1) / jobs;
    kv::dispatch::parallelFor(jobs, [&](std::size_t j) {
        const std::size_t a = j * chunk, b = std::min(bytes, a + chunk);
        if (a < b)
            std::memcpy(to + a, from + a, b - a);
    });
}

void BM_memcpyFrame(benchmark::State& state)
{
    auto limit = threads(state);
    const std::size_t kPixels = pixelsOf(state);
    std::vector<std::uint16_t> src = ramp(1, kPixels), dst(kPixels);
    for (auto _ : state) {
        copyRows(reinterpret_cast<unsigned char*>(dst.data()), reinterpret_cast<const unsigned char*>(src.data()),
                 kPixels * 2, frameJobs(kPixels));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kPixels * 2));
}

void BM_convertFrameToIndices(benchmark::State& state)
{
    auto limit = threads(state);
    const int kSide = sideOf(state);
    const std::size_t kPixels = pixelsOf(state);
    std::vector<std::uint16_t> src = ramp(1, kPixels);
    std::vector<unsigned char> out(kPixels);
    KernelGeometry g;
    g.dest = out.data();
    g.stride = kSide;
    g.w = g.h = kSide;
    g.rowLength = kSide;
    for (auto _ : state) {
        benchmark::DoNotOptimize(convertValuesToIndices<std::uint16_t>(g, src.data(), 100, 60000, false));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kPixels * 2));
}

// Counts the 256 bins of 0..65535 of samples a..b into eight sets: the bin is
// the sample's high byte, read as a byte, and the samples of the top value,
// which the range leaves out, are counted in blocks still in the cache and
// taken out of the last bin.
void countNominal(const std::uint16_t* samples, std::size_t a, std::size_t b, std::uint32_t (*sets)[256])
{
    const unsigned char* high = reinterpret_cast<const unsigned char*>(samples) + 1;  // little-endian
    std::uint32_t tops = 0;
    constexpr std::size_t kBlock = 4096;
    for (std::size_t at = a; at < b; at += kBlock) {
        const std::size_t end = std::min(b, at + kBlock);
        std::size_t i = at;
        for (; i + 8 <= end; i += 8)
            for (std::size_t k = 0; k < 8; ++k)
                ++sets[k][high[2 * (i + k)]];
        for (; i < end; ++i)
            ++sets[0][high[2 * i]];
        for (std::size_t j = at; j < end; ++j)
            tops += samples[j] == 65535;
    }
    sets[0][255] -= tops;
}

void BM_countFrame(benchmark::State& state)
{
    const int kSide = sideOf(state);
    const std::size_t kPixels = pixelsOf(state);
    const Kind kind = kFrameKinds[state.range(2)];
    const std::vector<std::vector<std::uint16_t>> frames = framesOf(kind, kSide);
    if (frames.empty()) {
        state.SkipWithError("no test picture");
        return;
    }
    auto limit = threads(state);
    const std::size_t jobs = frameJobs(kPixels), rows = (std::size_t(kSide) + jobs - 1) / jobs;
    std::mutex lock;
    std::vector<int> bins(256);
    auto count = [&](const std::uint16_t* samples) {
        std::fill(bins.begin(), bins.end(), 0);
        kv::dispatch::parallelFor(jobs, [&](std::size_t j) {
            const std::size_t a = std::min(kPixels, j * rows * std::size_t(kSide));
            const std::size_t b = std::min(kPixels, (j + 1) * rows * std::size_t(kSide));
            std::uint32_t sets[8][256] = {};
            countNominal(samples, a, b, sets);
            std::lock_guard guard(lock);
            for (int v = 0; v < 256; ++v)
                for (const auto& set : sets)
                    bins[std::size_t(v)] += int(set[v]);
        });
    };
    // The program's count of each frame, converting it for the panel's nominal range.
    for (const auto& f : frames) {
        std::vector<unsigned char> out(kPixels);
        std::vector<int> expected(256, 0);
        KernelGeometry g;
        g.dest = out.data();
        g.stride = kSide;
        g.w = g.h = kSide;
        g.rowLength = kSide;
        HistogramCount h;
        h.bins = expected.data();
        h.binCount = 256;
        h.pixelCount = std::int64_t(kPixels);
        h.low = 0;
        h.high = 65535;
        convertValuesToIndices<std::uint16_t>(g, f.data(), 100, 60000, false, &h);
        count(f.data());
        if (!h.counted || bins != expected) {
            state.SkipWithError("the count differs from the program's");
            return;
        }
    }
    std::size_t frame = 0;
    for (auto _ : state) {
        frame ^= 1;
        count(frames[frame].data());
        benchmark::DoNotOptimize(bins.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::string("count alone, ") + microscopeframes::kindName(kind));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kPixels * 2));
}

// Renders the frames of a kind: the two frames in turn, or with newRange the
// first frame again and again, the display range moved each time.
void renderFrames(benchmark::State& state, bool newRange)
{
    const int kSide = sideOf(state);
    const std::size_t kPixels = pixelsOf(state);
    const Kind kind = kFrameKinds[state.range(2)];
    const bool panelOpen = state.range(3) != 0;
    std::vector<std::vector<std::uint16_t>> frames = framesOf(kind, kSide);
    if (frames.empty()) {
        state.SkipWithError("no test picture");
        return;
    }
    auto limit = threads(state);
    auto kept = BioImage::histogramsShown;
    BioImage::histogramsShown = [panelOpen](const BioImage&) { return panelOpen; };
    {
        BioImage im(2);
        if (im.setupFormat({1, 1}, 2, kSide, kSide, 1, 2, 1) != 0) {
            state.SkipWithError("no image");
            BioImage::histogramsShown = kept;
            return;
        }
        for (int f = 0; f < 2; ++f)
            std::memcpy(im.frameData(f, 0, 0, 0), frames[std::size_t(f)].data(), kPixels * 2);
        frames.clear();
        im.displayRanges[0].setDisplayRange(100, 60000);
        if (state.range(3) == 2) {
            im.displayRanges[0].rangeMin = 100;
            im.displayRanges[0].rangeMax = 60000;
        }
        // The display buffer is made by the first rendering and reused by the next.
        im.renderFrame(0);
        kv::dispatch::drainMainQueue();
        std::int64_t frame = 0;
        int step = 0;
        for (auto _ : state) {
            if (newRange) {
                step ^= 1;
                im.displayRanges[0].setDisplayRange(100 + 50 * step, 60000 - 100 * step);
                im.needsRender.redraw();  // as the drag of a display limit asks
            } else {
                frame ^= 1;
            }
            benchmark::DoNotOptimize(im.renderFrame(frame));
            kv::dispatch::drainMainQueue();
        }
    }
    BioImage::histogramsShown = kept;
    const char* panels[] = {"panel closed", "panel open, nominal range", "panel open, fitted range"};
    state.SetLabel(std::string(microscopeframes::kindName(kind)) + ", " + panels[state.range(3)] +
                   (newRange ? ", new display range" : ""));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kPixels * 2));
}

void BM_renderFrame(benchmark::State& state)
{
    renderFrames(state, false);
}

void BM_renderFrameNewDisplayRange(benchmark::State& state)
{
    renderFrames(state, true);
}

void BM_memcpyThreeChannels(benchmark::State& state)
{
    auto limit = threads(state);
    const std::size_t kPixels = pixelsOf(state);
    std::vector<std::uint16_t> src(3 * kPixels, 7), dst(3 * kPixels);
    const std::size_t jobs = 2 * std::size_t(kv::dispatch::concurrency());
    for (auto _ : state) {
        copyRows(reinterpret_cast<unsigned char*>(dst.data()), reinterpret_cast<const unsigned char*>(src.data()),
                 3 * kPixels * 2, jobs);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(3 * kPixels * 2));
}

void BM_mergeThreeChannels(benchmark::State& state)
{
    auto limit = threads(state);
    const int kSide = sideOf(state);
    const std::size_t kPixels = pixelsOf(state);
    std::vector<std::uint16_t> a = ramp(1, kPixels), b = ramp(2, kPixels), c = ramp(3, kPixels);
    std::vector<unsigned char> out(kPixels * 4);
    DisplayRangeRecord r0, r1, r2;
    r0.dispMin = r1.dispMin = r2.dispMin = 0;
    r0.dispMax = r1.dispMax = r2.dispMax = 65535;
    DisplayRangeRecord* records[3] = {&r0, &r1, &r2};
    KernelGeometry g;
    g.dest = out.data();
    g.stride = 4 * kSide;
    g.w = g.h = kSide;
    g.rowLength = kSide;
    for (auto _ : state) {
        mergeThreeChannels<std::uint16_t>(g, a.data(), b.data(), c.data(), records);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(3 * kPixels * 2));
}

} // namespace

BENCHMARK(BM_memcpyFrame)->ArgsProduct({{1, 0}, {2048, 8192}})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_convertFrameToIndices)->ArgsProduct({{1, 0}, {2048, 8192}})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_renderFrame)
    ->ArgsProduct({{1, 0}, {2048, 8192}, {0, 1, 2, 3, 4, 5, 6}, {0, 1, 2}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_renderFrameNewDisplayRange)
    ->ArgsProduct({{1, 0}, {8192}, {0, 1, 2, 3, 4, 5, 6}, {1, 2}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_countFrame)
    ->ArgsProduct({{1, 0}, {2048, 8192}, {0, 1, 2, 3, 4, 5, 6}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_memcpyThreeChannels)->ArgsProduct({{1, 0}, {2048, 8192}})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mergeThreeChannels)->ArgsProduct({{1, 0}, {2048, 8192}})->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv,
                         "memcpy of the same 16-bit source bytes into a written buffer of their size, in the row jobs "
                         "the kernel splits the frame into, on the same threads (first argument 1: one thread, 0: all "
                         "cores); sources written before timing; frame renderings step between two frames of one image");
}
