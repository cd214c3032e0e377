// Reading a long EDF recording and drawing it.
//
// The file: 32 channels at 512 Hz in 3600 one-second records (about 118 MB),
// written once per run in the temporary folder. Figures:
//   EdfLayerReadEveryChannel    every data signal's digital values through the EDF layer
//                               (edf_read_digital into ints), one after another or one job each
//   EdfReadEveryChannel         every channel in full through EDFReader, one after another
//   EdfReadEveryChannelParallel the same with one job a channel, as the trace view reads
//   EdfLayerReadRecords         every data signal's digital values through the EDF layer in one
//                               walk of the records (edf_read_records_digital into ints), on one
//                               thread or one job per range of 16 records
//   EdfReadChannelsTogether     every channel in full through EDFReader::readChannels (one walk,
//                               one job per record range, into doubles), into the buffers of the
//                               pass before (fresh:0) or into new ones (fresh:1, as each redraw of
//                               the trace view reads: the first touch of their pages is counted)
//   PreadSameBytes              the data records read with pread, 1 MB a call
//   PreadSameBytesParallel      the same bytes with one pread job per range of 16 records, as the
//                               record walk's jobs
//   PreadIntoMemoryParallel     the same jobs, each reading its records into their place in one
//                               buffer of the file's size (made and touched before the timing)
//   PreadThenStoreParallel      the same jobs, each reading its records into a buffer of its own
//                               (in the cache) and then storing every sample into its place in
//                               memory as a 4-byte int (bytes:4) or an 8-byte double (bytes:8),
//                               past the cache in whole lines (buffer touched before the timing)
//   MappedThenStoreParallel     the same jobs reading their records through a mapping of the file,
//                               as the record walk reads them, and storing every sample in file
//                               order as a 4-byte int (bytes:4) or an 8-byte double (bytes:8), past
//                               the cache: the walk's work without the signals' layout and the clamp
//   StoreOnlyParallel           the same jobs storing as many ints (bytes:4) or doubles (bytes:8)
//                               past the cache, reading nothing: the output's stores alone
//
// What each moves through memory, for the file's B bytes (118 MB): every figure reads B from
// the page cache. The record walks then store every sample as the reader's output type: 2B as
// ints (EdfLayerReadRecords), 4B as doubles (EdfReadChannelsTogether). PreadSameBytes and
// PreadSameBytesParallel store nothing to memory (their buffer stays in the cache);
// PreadIntoMemoryParallel stores B. PreadThenStoreParallel stores 2B (bytes:4) or 4B (bytes:8)
// with the walk's own kind of store, and does nothing else: it is the like-for-like reference
// of the parallel walks (bytes:4 of EdfLayerReadRecords, bytes:8 of EdfReadChannelsTogether),
// the cost of any reader that reads these bytes and hands back every sample in that type, so
// its ratio is what the walk itself (the signals' layout, the range clamp, the mapping) adds.
// The walks read the page cache through a mapping, without pread's copy into a buffer, so they
// may come in under it. MappedThenStoreParallel reads and stores what the walk does (B, and 2B
// or 4B) with nothing else: it is the floor of a walk on this memory, and StoreOnlyParallel, the
// stores alone, the floor of any reader that hands back every sample in that type: beside
// PreadSameBytesParallel, which moves B only, they show how much of the walk's ratio to it is
// the output's own traffic.
// The goals of the record walk are set against PreadSameBytes (one thread) and
// PreadSameBytesParallel (the jobs), which leave out the output's stores.
//   TraceRedraw/<seconds>       one full redraw of 32 rows x 1200 points showing that many
//                               seconds, into the rows' buffers of the redraw before (as the
//                               trace view keeps them); counters give the path points per column
// The walks' counter minor_faults gives the page faults of a pass. Every buffer the samples are
// stored into is made as EDFReader::readChannels makes the channels' buffers (huge pages asked
// for, see makeOutput), the walks' and their references' alike.
// MNE's read_raw_edf(preload=True) on the same file is timed in Python when
// python3-mne is installed (the context line "mne" says the figure or why not).
#include <QImage>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "bench/benchEdf.h"
#include "bench/benchMain.h"
#include "eeg/EDFReader.h"
#include "eeg/EEGPlotView.h"
#include "eeg/EEGReader.h"
#include "eeg/edfFile.h"
#include "platform/dispatch.h"
#include "platform/memoryInfo.h"
#include "platform/qt/qtCanvas.h"

namespace {

constexpr int kChannels = 32, kRate = 512, kSeconds = 3600;

const std::string& recordingPath()
{
    static const std::string path = [] {
        const std::string p = (std::filesystem::temp_directory_path() /
                               ("kd_bench_eeg_" + std::to_string(::getpid()) + ".edf"))
                                  .string();
        writeBenchEdf(p, kChannels, kRate, kSeconds);
        return p;
    }();
    return path;
}

struct Cleanup {
    ~Cleanup()
    {
        std::error_code ec;
        std::filesystem::remove(recordingPath(), ec);
    }
};

// Minor page faults of this process so far.
double minorFaults()
{
    rusage r{};
    ::getrusage(RUSAGE_SELF, &r);
    return double(r.ru_minflt);
}

double checksum(const heapT<double>& b)
{
    double s = 0;
    for (std::int64_t i = 0; i < b.count(); i += 4096)
        s += b.data()[i];
    return s;
}

// count values on memory made as EDFReader::readChannels makes its channels'
// buffers (huge pages asked for), touched before the timing.
template <class T>
void makeOutput(heapT<T>& b, std::int64_t count, benchmark::State& state)
{
    if (b.allocate(count, false) != 0) {
        state.SkipWithError("no memory for the output");
        return;
    }
    const kv::LargePageBlock block{b.data(), count * std::int64_t(sizeof(T))};
    kv::adviseLargePages(std::span<const kv::LargePageBlock>(&block, 1), EDFReader::kChannelBufferForLargePages);
    std::memset(static_cast<void*>(b.data()), 1, std::size_t(block.bytes));
}

// The recording opened in the EDF layer for one benchmark, closed after it.
struct LayerFile {
    edf_hdr_struct* hdr = new edf_hdr_struct;
    bool open = false;
    explicit LayerFile(benchmark::State& state) : open(edf_open_read(recordingPath().c_str(), hdr) == 0)
    {
        if (!open)
            state.SkipWithError("the recording did not open");
    }
    ~LayerFile()
    {
        if (open)
            edf_close(hdr->handle);
        delete hdr;
    }
};

// The layer alone: every data signal's digital values into an int buffer.
void EdfLayerReadEveryChannel(benchmark::State& state)
{
    LayerFile file(state);
    if (!file.open)
        return;
    edf_hdr_struct* hdr = file.hdr;
    const bool parallel = state.range(0) != 0;
    const std::int64_t n = hdr->signalparam[0].smp_in_file;
    std::vector<std::vector<int>> bufs(std::size_t(kChannels), std::vector<int>(static_cast<std::size_t>(n)));
    std::int64_t bytes = 0;
    for (auto _ : state) {
        auto one = [&](std::size_t k) {
            edf_seek_samples(hdr->handle, int(k), 0);
            if (edf_read_digital(hdr->handle, int(k), int(n), bufs[k].data()) != n)
                state.SkipWithError("short read");
        };
        if (parallel)
            kv::dispatch::parallelFor(std::size_t(kChannels), one);
        else
            for (std::size_t k = 0; k < std::size_t(kChannels); ++k)
                one(k);
        benchmark::DoNotOptimize(bufs.data());
        bytes += std::int64_t(kChannels) * n * 2;
    }
    state.SetBytesProcessed(bytes);
}

void EdfReadEveryChannel(benchmark::State& state)
{
    EDFReader reader;
    if (reader.openFile(recordingPath()) != 0) {
        state.SkipWithError("the recording did not open");
        return;
    }
    std::int64_t bytes = 0;
    for (auto _ : state) {
        double sum = 0;
        for (const auto& c : reader.channels) {
            heapT<double> buf;
            c->readDataAt(0, c->sampleN(), &buf);
            sum += checksum(buf);
            bytes += c->sampleN() * 2;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(bytes);
}

void EdfReadEveryChannelParallel(benchmark::State& state)
{
    EDFReader reader;
    if (reader.openFile(recordingPath()) != 0) {
        state.SkipWithError("the recording did not open");
        return;
    }
    std::int64_t bytes = 0;
    for (auto _ : state) {
        std::vector<double> sums(reader.channels.size());
        kv::dispatch::parallelFor(reader.channels.size(), [&](std::size_t k) {
            heapT<double> buf;
            reader.channels[k]->readDataAt(0, reader.channels[k]->sampleN(), &buf);
            sums[k] = checksum(buf);
        });
        benchmark::DoNotOptimize(sums.data());
        bytes += std::int64_t(kChannels) * kRate * kSeconds * 2;
    }
    state.SetBytesProcessed(bytes);
}

// Records of one job of the parallel record walks and of their pread baseline.
constexpr int kJobRecords = 16;

// The layer's one walk of the records: every data signal into its int buffer.
void EdfLayerReadRecords(benchmark::State& state)
{
    LayerFile file(state);
    if (!file.open)
        return;
    edf_hdr_struct* hdr = file.hdr;
    const bool parallel = state.range(0) != 0;
    const std::int64_t n = hdr->signalparam[0].smp_in_file;
    std::vector<heapT<int>> bufs(static_cast<std::size_t>(kChannels));
    for (heapT<int>& b : bufs)
        makeOutput(b, n, state);
    std::int64_t bytes = 0;
    const double faults = minorFaults();
    for (auto _ : state) {
        auto range = [&](std::int64_t first, std::int64_t count) {
            int* at[kChannels];
            for (int k = 0; k < kChannels; ++k)
                at[k] = bufs[std::size_t(k)].data() + first * kRate;
            if (edf_read_records_digital(hdr->handle, first, count, at) != count)
                state.SkipWithError("short read");
        };
        if (parallel)
            kv::dispatch::parallelFor(std::size_t(kSeconds / kJobRecords),
                                      [&](std::size_t j) { range(std::int64_t(j) * kJobRecords, kJobRecords); });
        else
            range(0, kSeconds);
        benchmark::DoNotOptimize(bufs.data());
        bytes += std::int64_t(kChannels) * n * 2;
    }
    state.SetBytesProcessed(bytes);
    state.counters["minor_faults"] = benchmark::Counter((minorFaults() - faults) / double(state.iterations()));
}

void EdfReadChannelsTogether(benchmark::State& state)
{
    EDFReader reader;
    if (reader.openFile(recordingPath()) != 0) {
        state.SkipWithError("the recording did not open");
        return;
    }
    const bool fresh = state.range(0) != 0;
    std::int64_t bytes = 0;
    std::vector<heapT<double>> bufs(reader.channels.size());
    double faults = 0;
    for (auto _ : state) {
        if (fresh) {
            state.PauseTiming();
            bufs = std::vector<heapT<double>>(reader.channels.size());
            state.ResumeTiming();
        }
        const double before = minorFaults();
        std::vector<EEGChannelRead> reads;
        for (std::size_t k = 0; k < reader.channels.size(); ++k)
            reads.push_back(EEGChannelRead{std::int64_t(k), 0, reader.channels[k]->sampleN(), &bufs[k]});
        reader.readChannels(reads);
        faults += minorFaults() - before;
        double sum = 0;
        for (const auto& b : bufs)
            sum += checksum(b);
        benchmark::DoNotOptimize(sum);
        bytes += std::int64_t(kChannels) * kRate * kSeconds * 2;
    }
    state.SetBytesProcessed(bytes);
    state.counters["minor_faults"] = benchmark::Counter(faults / double(state.iterations()));
}

void PreadSameBytes(benchmark::State& state)
{
    const int fd = ::open(recordingPath().c_str(), O_RDONLY);
    const std::int64_t header = 256 * (kChannels + 1);
    const std::int64_t total = std::int64_t(kChannels) * kRate * 2 * kSeconds;
    std::vector<char> buf(1 << 20);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        for (std::int64_t at = 0; at < total; at += std::int64_t(buf.size())) {
            const std::size_t n = std::size_t(std::min<std::int64_t>(std::int64_t(buf.size()), total - at));
            if (::pread(fd, buf.data(), n, off_t(header + at)) != ssize_t(n))
                state.SkipWithError("short read");
        }
        benchmark::DoNotOptimize(buf.data());
        bytes += total;
    }
    ::close(fd);
    state.SetBytesProcessed(bytes);
}

void PreadSameBytesParallel(benchmark::State& state)
{
    const int fd = ::open(recordingPath().c_str(), O_RDONLY);
    const std::int64_t header = 256 * (kChannels + 1);
    const std::int64_t job = std::int64_t(kChannels) * kRate * 2 * kJobRecords;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        kv::dispatch::parallelFor(std::size_t(kSeconds / kJobRecords), [&](std::size_t j) {
            std::vector<char> buf(static_cast<std::size_t>(job));
            if (::pread(fd, buf.data(), buf.size(), off_t(header + std::int64_t(j) * job)) != ssize_t(job))
                state.SkipWithError("short read");
            benchmark::DoNotOptimize(buf.data());
        });
        bytes += job * (kSeconds / kJobRecords);
    }
    ::close(fd);
    state.SetBytesProcessed(bytes);
}

void PreadIntoMemoryParallel(benchmark::State& state)
{
    const int fd = ::open(recordingPath().c_str(), O_RDONLY);
    const std::int64_t header = 256 * (kChannels + 1);
    const std::int64_t job = std::int64_t(kChannels) * kRate * 2 * kJobRecords;
    const std::int64_t jobs = kSeconds / kJobRecords;
    heapT<char> file;
    makeOutput(file, job * jobs, state);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        kv::dispatch::parallelFor(std::size_t(jobs), [&](std::size_t j) {
            char* to = file.data() + std::int64_t(j) * job;
            if (::pread(fd, to, std::size_t(job), off_t(header + std::int64_t(j) * job)) != ssize_t(job))
                state.SkipWithError("short read");
        });
        benchmark::DoNotOptimize(file.data());
        bytes += job * jobs;
    }
    ::close(fd);
    state.SetBytesProcessed(bytes);
}

// Where the store figures read their samples from.
enum class Samples { preadThenStore, mappedThenStore, storeOnly };

#if defined(__x86_64__)
// n two-byte samples from in stored as T at out (on a 64-byte line), eight
// at a time past the cache, as the record walk stores its values.
__attribute__((target("avx2"))) void storeSamples(const char* in, std::int64_t n, int* out)
{
    for (std::int64_t i = 0; i < n; i += 8)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i))));
}

__attribute__((target("avx2"))) void storeSamples(const char* in, std::int64_t n, double* out)
{
    for (std::int64_t i = 0; i < n; i += 8) {
        const __m256i v = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i)));
        _mm256_stream_pd(out + i, _mm256_cvtepi32_pd(_mm256_castsi256_si128(v)));
        _mm256_stream_pd(out + i + 4, _mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1)));
    }
}

// n two-byte samples from the mapped in stored as T at out (on a 64-byte
// line), as storeSamples, asking for the bytes 8 KiB ahead as the record walk
// does (the processor's own prefetch stops at each 4 KiB page).
template <class T>
__attribute__((target("avx2"))) void storeMappedSamples(const char* in, std::int64_t n, T* out)
{
    constexpr std::int64_t block = 2048;  // samples: 4 KiB of the file
    for (std::int64_t i = 0; i < n; i += block) {
        const std::int64_t m = std::min(block, n - i);
        for (std::int64_t p = 0; p < 2 * m; p += 64)
            _mm_prefetch(in + 2 * i + p + (8 << 10), _MM_HINT_T0);
        storeSamples(in + 2 * i, m, out + i);
    }
}

// n values of T at out (on a 64-byte line) stored past the cache, read from nowhere.
__attribute__((target("avx2"))) void storeOnly(std::int64_t n, int* out)
{
    const __m256i v = _mm256_set1_epi32(1);
    for (std::int64_t i = 0; i < n; i += 8)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(out + i), v);
}

__attribute__((target("avx2"))) void storeOnly(std::int64_t n, double* out)
{
    const __m256d v = _mm256_set1_pd(1);
    for (std::int64_t i = 0; i < n; i += 4)
        _mm256_stream_pd(out + i, v);
}

// The jobs of PreadSameBytesParallel storing every sample as T past the cache:
// read with pread into a buffer of the job's own (in the cache), read through
// a mapping of the file (as the walk reads it), or read from nowhere.
template <class T>
void storeOnJobs(benchmark::State& state, Samples kind)
{
    const int fd = ::open(recordingPath().c_str(), O_RDONLY);
    const std::int64_t header = 256 * (kChannels + 1);
    const std::int64_t job = std::int64_t(kChannels) * kRate * 2 * kJobRecords;
    const std::int64_t jobs = kSeconds / kJobRecords;
    const std::int64_t samples = job / 2 * jobs;
    const std::size_t mapBytes = std::size_t(header + job * jobs);
    void* map = kind == Samples::mappedThenStore ? ::mmap(nullptr, mapBytes, PROT_READ, MAP_SHARED, fd, 0) : nullptr;
    if (map == MAP_FAILED) {
        ::close(fd);
        state.SkipWithError("the recording could not be mapped");
        return;
    }
    const char* data = map ? static_cast<const char*>(map) + header : nullptr;
    heapT<T> memory;
    makeOutput(memory, samples + 64 / std::int64_t(sizeof(T)), state);
    T* const values = memory.data() + (64 - reinterpret_cast<std::uintptr_t>(memory.data()) % 64) % 64 / sizeof(T);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        kv::dispatch::parallelFor(std::size_t(jobs), [&](std::size_t j) {
            T* const out = values + std::int64_t(j) * (job / 2);
            if (kind == Samples::preadThenStore) {
                thread_local std::vector<char> buf;
                buf.resize(static_cast<std::size_t>(job));
                if (::pread(fd, buf.data(), buf.size(), off_t(header + std::int64_t(j) * job)) != ssize_t(job))
                    state.SkipWithError("short read");
                storeSamples(buf.data(), job / 2, out);
            } else if (kind == Samples::mappedThenStore) {
                storeMappedSamples(data + std::int64_t(j) * job, job / 2, out);
            } else {
                storeOnly(job / 2, out);
            }
            _mm_sfence();
        });
        benchmark::DoNotOptimize(values);
        bytes += job * jobs;
    }
    if (map)
        ::munmap(map, mapBytes);
    ::close(fd);
    state.SetBytesProcessed(bytes);
}
#endif

// The store figures on the jobs, ints (bytes:4) or doubles (bytes:8).
void storeFigure(benchmark::State& state, Samples kind)
{
#if defined(__x86_64__)
    if (!__builtin_cpu_supports("avx2")) {
        state.SkipWithError("needs AVX2, as the walk's stores past the cache");
        return;
    }
    const bool ints = state.range(0) == 4;
    ints ? storeOnJobs<int>(state, kind) : storeOnJobs<double>(state, kind);
#else
    (void)kind;
    state.SkipWithError("the stores past the cache are written for x86-64");
#endif
}

void PreadThenStoreParallel(benchmark::State& state)
{
    storeFigure(state, Samples::preadThenStore);
}

void MappedThenStoreParallel(benchmark::State& state)
{
    storeFigure(state, Samples::mappedThenStore);
}

void StoreOnlyParallel(benchmark::State& state)
{
    storeFigure(state, Samples::storeOnly);
}

struct Counting : kv::QtImageCanvas {
    using QtImageCanvas::QtImageCanvas;
    void strokePath(const kv::CanvasPath& p) override
    {
        points += p.elements().size();
        ++paths;
        QtImageCanvas::strokePath(p);
    }
    std::size_t points = 0, paths = 0;
};

void TraceRedraw(benchmark::State& state)
{
    std::unique_ptr<EEGReader> ctl;
    if (EEGReader::openRecording(recordingPath(), ctl) != 0) {
        state.SkipWithError("the recording did not open");
        return;
    }
    constexpr double width = 1200;
    ctl->xRangeValue = double(state.range(0)) / width;
    ctl->yIntervalValue = 30;
    const vec2<double> size = ctl->frameSize();
    QImage image(int(width), int(size.y), QImage::Format_ARGB32_Premultiplied);
    std::size_t points = 0, paths = 0;
    EEGPlotView::RowBuffers rows;  // kept from one redraw to the next, as the trace view keeps them
    for (auto _ : state) {
        image.fill(Qt::white);
        Counting canvas(image, true);
        EEGPlotView::drawRect(canvas, *ctl, {0, 0, size.x, size.y}, {0, 0, width, size.y}, kv::Color::black(),
                              nullptr, &rows);
        points = canvas.points;
        paths = canvas.paths;
    }
    state.counters["paths"] = double(paths);
    state.counters["points_per_column"] = paths ? double(points) / double(paths) / width : 0;
}

std::string mneFigure()
{
    // Debian's interpreter, which has python3-mne, whatever python3 comes first on the search path.
    const std::string probe = commandOutput("/usr/bin/python3 -c 'import mne' 2>&1 && echo yes");
    if (probe.find("yes") == std::string::npos)
        return "not timed: python3-mne is not installed";
    const std::string out = commandOutput(
        "/usr/bin/python3 -c \"import time, mne; mne.set_log_level('ERROR'); t=time.perf_counter(); "
        "mne.io.read_raw_edf('" +
        recordingPath() + "', preload=True); print('%.1f ms' % ((time.perf_counter()-t)*1e3))\"");
    return out.empty() ? std::string("failed") : "read_raw_edf(preload=True) " + out.substr(0, out.find('\n'));
}

} // namespace

BENCHMARK(EdfLayerReadEveryChannel)->Arg(0)->Arg(1)->ArgName("parallel")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EdfReadEveryChannel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EdfReadEveryChannelParallel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EdfLayerReadRecords)->Arg(0)->Arg(1)->ArgName("parallel")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EdfReadChannelsTogether)->Arg(0)->Arg(1)->ArgName("fresh")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PreadSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PreadSameBytesParallel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PreadIntoMemoryParallel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PreadThenStoreParallel)->Arg(4)->Arg(8)->ArgName("bytes")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MappedThenStoreParallel)->Arg(4)->Arg(8)->ArgName("bytes")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StoreOnlyParallel)->Arg(4)->Arg(8)->ArgName("bytes")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TraceRedraw)->Arg(10)->Arg(3600)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    Cleanup cleanup;
    recordingPath();
    benchmark::AddCustomContext("mne", mneFigure());
    return runBenchmarks(argc, argv,
                         "PreadSameBytes: the data records of the same file read with pread in 1 MB calls "
                         "(page cache warm after the first pass), on one thread against the one-thread reads; "
                         "PreadSameBytesParallel: one pread job per 16 records, against the parallel reads "
                         "(goals: EdfLayerReadRecords <= 3x PreadSameBytes on one thread, <= 1.5x "
                         "PreadSameBytesParallel with one job per record range; neither stores the samples to "
                         "memory); PreadIntoMemoryParallel: the same jobs reading into one buffer of the file's "
                         "size, the parallel read whose bytes land in memory; PreadThenStoreParallel: the same "
                         "jobs storing every sample to memory as a 4-byte int or an 8-byte double, the "
                         "like-for-like reference of EdfLayerReadRecords (bytes:4) and EdfReadChannelsTogether "
                         "(bytes:8) on their jobs; MappedThenStoreParallel: the same jobs reading the records through a mapping and "
                         "storing every sample, the walk's floor; StoreOnlyParallel: the stores alone");
}
