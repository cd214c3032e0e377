// Event ensembles: decoding a large ".events" document (200 cells x 2
// channels of 10^5-point traces, 20k events, about 160 MB) next to reading
// its bytes plus a memcpy of its data blocks, with the peak resident memory
// of the decode against the file size; mean waveforms of 10,000 waveforms of
// 1,000 points on all cores next to a scalar loop that interpolates and sums
// the same grid; histogramOfValues of 10^7 floats next to a memcpy of them.
#include "events/ensemble/EventEnsemble.h"
#include "events/ensemble/EventEnsembleWaveform.h"

#include "bench/benchMain.h"

#include <sys/resource.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "platform/fileIO.h"

namespace {

// Inputs are built lazily, each by a function whose local static runs on the first call and is
// then shared by every later caller. The benchmarks fetch them before their timed loops, so
// building is not measured. Peak memory can't be taken in this process, which also builds the
// document, so the program starts itself again with --decode-only and main answers that mode
// before any benchmark runs. The parent process deletes the document from the temporary directory
// once the benchmarks are over.
constexpr int kCells = 200, kChannels = 2, kPoints = 100000, kEventsPerCell = 100;

// Builds and saves the document on the first call, then returns the same path. All cells carry
// identical traces, so the content is the same in every run.
const std::string& documentPath()
{
    static const std::string path = [] {
        const std::string p = (std::filesystem::temp_directory_path() / "bench-ensemble.events").string();
        EventEnsemble e;
        auto x = std::make_unique<EventEnsembleExp>();
        x->name = "bench";
        x->totalDurationSec = kPoints * 0.001;
        std::vector<float> lapse(kPoints), trace(kPoints), base(kPoints, 0.0f);
        for (int i = 0; i < kPoints; ++i) {
            // One point per millisecond, which agrees with the total duration above: 100000 points
            // times 0.001 give 100 seconds.
            lapse[std::size_t(i)] = float(i) * 0.001f;
            trace[std::size_t(i)] = std::sin(float(i) * 0.01f);
        }
        x->dict = kv::Value::dictionaryOf({{"lapseArrayF32", dataOfFloats(lapse.data(), lapse.size())}});
        for (int c = 0; c < kCells; ++c) {
            auto cell = std::make_unique<EventEnsembleCell>();
            for (int k = 0; k < kChannels; ++k) {
                auto ch = std::make_unique<EventEnsembleChan>();
                const std::string id = k == 0 ? "ad" : "F2";
                ch->dict = kv::Value::dictionaryOf(
                    {{"dataTypeID", id}, {"name", id}, {"waveformF32", dataOfFloats(trace.data(), trace.size())}});
                // Only the first channel gets a detect set, so the document holds one baseline
                // block per cell besides the two traces.
                if (k == 0) {
                    auto s = std::make_unique<EventEnsembleDetectSet>();
                    s->name = "event detect set[1]";
                    s->dict = kv::Value::dictionaryOf(
                        {{"waveformF32_baseline", dataOfFloats(base.data(), base.size())}, {"setID", 0}});
                    for (int i = 0; i < kEventsPerCell; ++i) {
                        // The 990 step keeps all events inside the trace: the last one, i = 99,
                        // has f = 500 + 98010 = 98510 and ends at frame 98515, below 100000. A
                        // larger kEventsPerCell needs a smaller step.
                        const long long f = 500 + i * 990;
                        s->events.push_back(std::make_unique<EventEnsembleEvent>(kv::Value::dictionaryOf(
                            {{"lapseFrame", f}, {"lapseSec", f * 0.001}, {"peakVal", 1.5f}, {"baseVal", 0.0f},
                             {"startFrame", f - 5}, {"endFrame", f + 5}, {"startSec", (f - 5) * 0.001},
                             {"endSec", (f + 5) * 0.001}, {"slopePerMs", 0.1f}, {"halfWidthSec", 0.004},
                             {"areaUnderCurve", 0.01}})));
                    }
                    ch->detectSets.push_back(std::move(s));
                }
                cell->setChannel(id, std::move(ch));
            }
            x->cells.push_back(std::move(cell));
        }
        x->adopt();
        e.addExp(std::move(x));
        e.saveToFile(p);
        return p;
    }();
    return path;
}

// The peak resident memory (VmHWM) of a fresh process that only decodes the
// document, over the file size.
double decodePeakOverFile(const std::string& path)
{
    // The link is resolved here because /proc/self names whichever process opens it; the command
    // needs the path of this executable.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string out = commandOutput("'" + self + "' --decode-only '" + path + "'");
    // The child prints kilobytes, and stod skips the leading blanks and stops at the unit. A
    // printed 204800 kB is 209715200 bytes, which over a file of 104857600 bytes gives 2.0. Empty
    // output is reported as 0.
    return out.empty() ? 0.0 : std::stod(out) * 1024.0 / double(std::filesystem::file_size(path));
}

void BM_DecodeDocument(benchmark::State& state)
{
    const std::string& path = documentPath();
    const double fileBytes = double(std::filesystem::file_size(path));
    for (auto _ : state) {
        std::string err;
        // The decoded document is local to the iteration, so releasing it is timed along with
        // decoding it.
        auto e = EventEnsemble::readFile(path, err);
        benchmark::DoNotOptimize(e.get());
    }
    state.counters["fileMB"] = fileBytes / 1048576.0;
    // Taken after the loop, so the extra process does not add to the measured time.
    state.counters["peakRssOverFile"] = decodePeakOverFile(path);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(fileBytes));
}

void BM_ReadBytesAndCopyBlocks(benchmark::State& state)
{
    const std::string& path = documentPath();
    // Counts the float blocks written by documentPath: 400 traces, 200 baselines and one block of
    // lapse times, 601 in all. It must follow any change to what is stored there.
    const std::size_t blocks = kCells * kChannels + kCells + 1;
    std::vector<float> dst(kPoints);
    for (auto _ : state) {
        kv::Bytes b;
        kv::readWholeFile(path, b, std::int64_t(1) << 40);
        // A memcpy of every data block from its place in the file's bytes.
        const std::size_t step = (b.size() - sizeof(float) * kPoints) / blocks;
        // The offsets are evenly spaced over the file rather than looked up. One block length is
        // taken off the size before dividing, so the last copy, starting at 600 steps, still ends
        // within the bytes. All copies land in the same buffer.
        for (std::size_t i = 0; i < blocks; ++i)
            std::memcpy(dst.data(), b.data() + i * step, sizeof(float) * kPoints);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(std::filesystem::file_size(path)));
}

EventEnsembleWaveformLists& waveforms()
{
    static EventEnsembleWaveformLists in = [] {
        EventEnsembleWaveformLists l(1);
        std::mt19937 rng(69);
        std::uniform_real_distribution<float> shift(-0.01f, 0.01f);
        for (int k = 0; k < 10000; ++k) {
            auto w = std::make_unique<EventEnsembleWaveformT>();
            // A separate shift for each waveform keeps their sample times from coinciding, so
            // averaging has to interpolate between samples.
            const float s = shift(rng);
            for (int i = 0; i < 1000; ++i) {
                w->times.push_back(s + float(i) * 0.001f - 0.5f);
                w->values.push_back(std::sin(float(i) * 0.02f));
            }
            l[0].push_back(std::move(w));
        }
        return l;
    }();
    return in;
}

void BM_AverageWaveforms(benchmark::State& state)
{
    const EventEnsembleWaveformLists& in = waveforms();
    for (auto _ : state) {
        EventEnsembleWaveformLists out;
        averageWaveforms(out, in, 1, nullptr);
        benchmark::DoNotOptimize(out[0][0]->values.data());
    }
    // Counts input samples, not grid points; the scalar loop uses the same figure, so the two
    // rates compare directly.
    state.SetItemsProcessed(std::int64_t(state.iterations()) * 10000 * 1000);
}

// The same grid, interpolation and sums in one scalar loop on one core.
void BM_ScalarAverageLoop(benchmark::State& state)
{
    const EventEnsembleWaveformLists& in = waveforms();
    const std::size_t g = 5000;
    float start = in[0][0]->times.front(), end = start;
    // The grid spans from the earliest first time to the latest last time of all the waveforms.
    for (const auto& w : in[0]) {
        start = std::min(start, w->times.front());
        end = std::max(end, w->times.back());
    }
    for (auto _ : state) {
        std::vector<double> s(g, 0), q(g, 0);
        std::vector<std::int64_t> n(g, 0);
        for (const auto& w : in[0]) {
            // Grid times rise with i, so j only moves forward within a waveform and the search
            // takes one pass over its samples. It must restart at 0 for the next one.
            std::size_t j = 0;
            for (std::size_t i = 0; i < g; ++i) {
                const float t = float(double(start) + double(i) * (double(end) - double(start)) / double(g));
                // Waveforms don't cover the whole grid, so points outside are skipped and n counts
                // the contributors at each point.
                if (t < w->times.front() || t > w->times.back())
                    continue;
                while (j + 1 < w->times.size() && w->times[j + 1] < t)
                    ++j;
                const std::size_t k = std::min(j + 1, w->times.size() - 1);
                // Linear interpolation, with f = 0 when both times are equal to avoid dividing by
                // zero. For times 0.010 and 0.011 and t = 0.0102, f is 0.2, so values 1 and 2 give
                // 1.2.
                const double f = w->times[k] == w->times[j] ? 0 : (t - w->times[j]) / (w->times[k] - w->times[j]);
                const double v = w->values[j] + f * (w->values[k] - w->values[j]);
                s[i] += v;
                q[i] += v * v;
                ++n[i];
            }
        }
        benchmark::DoNotOptimize(s.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * 10000 * 1000);
}

const std::vector<float>& values()
{
    static const std::vector<float> v = [] {
        std::vector<float> r(10'000'000);
        std::mt19937 rng(7);
        // With mean 0.5 and deviation 0.3, roughly 5 percent of the values fall below 0 and as
        // many above 1.
        std::normal_distribution<float> d(0.5f, 0.3f);
        for (float& x : r)
            x = d(rng);
        return r;
    }();
    return v;
}

void BM_HistogramOfValues(benchmark::State& state)
{
    const std::vector<float>& v = values();
    std::vector<double> out;
    HistogramOutside o;
    for (auto _ : state) {
        histogramOfValues(v.data(), std::int64_t(v.size()), out, true, true, &o, 0.05f, 0.0f, 1.0f);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(v.size() * sizeof(float)));
}

void BM_MemcpyValues(benchmark::State& state)
{
    const std::vector<float>& v = values();
    // Allocated and zeroed before the loop, so the timing covers the copy alone.
    std::vector<float> dst(v.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), v.data(), v.size() * sizeof(float));
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(v.size() * sizeof(float)));
}

} // namespace

BENCHMARK(BM_DecodeDocument)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadBytesAndCopyBlocks)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AverageWaveforms)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScalarAverageLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistogramOfValues)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyValues)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--decode-only") {
        std::string err;
        // The result is dropped at once, which does no harm: VmHWM is a high-water mark and keeps
        // the peak after memory is freed. A failed decode exits without printing a figure.
        if (!EventEnsemble::readFile(argv[2], err))
            return 1;
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmHWM:", 0) == 0)
                std::printf("%s\n", line.substr(6).c_str());  // kB
        return 0;
    }
    const int r = runBenchmarks(argc, argv,
                                "decode: read + memcpy of the blocks; mean waveforms: a scalar loop on one core; "
                                "histogram: a memcpy of the values");
    // Must come after the run, since both document benchmarks read this file.
    std::filesystem::remove(documentPath());
    return r;
}
