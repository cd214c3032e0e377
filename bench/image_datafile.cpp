// Saving and loading a 1 GB stack of 16-bit frames in the program's own image
// file, plain and compressed (frame records coded in parallel, loaded in the
// background), next to a plain write() and read() of the same bytes, and the
// plain loads (read in 6 MiB pieces on every core) next to a pread of the
// same bytes on every core; with 4 KiB pages only, the first reload of a new
// image next to the same reads into a buffer read into once before. The files
// live in the temporary folder and are removed at the end.
//
// Loads and the read() baseline fill the same kind of buffer: "fresh" makes a
// new image (a new, untouched buffer) for each load and reads into a new buffer
// too; "reused" loads into one image again, whose buffer stays, and reads into
// one touched buffer. "warm" reads the file once before timing (a save drops its
// pages from the cache, so without that the first load would read the disk);
// "cold" drops the file's pages before each round. The read() buffers come
// from the program's own heap (containers/heapT), which asks for 2 MiB pages on
// blocks of 32 MiB and more, so baseline and load pay for the same pages. Each
// benchmark makes the files it needs itself, so any one of them can run alone.
#include "bench/benchMain.h"
#include "containers/heapT.h"
#include "image/document/BioImage.h"
#include "platform/dispatch.h"
#include "platform/memoryInfo.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

constexpr int kWidth = 1024, kHeight = 1024, kFrames = 512; // 1 GiB of pixels

std::string tempPath(const char* name)
{
    return (std::filesystem::temp_directory_path() / (std::string("kd-bench-") + name + "-" + std::to_string(::getpid())))
        .string();
}

// A stack as a microscope gives it: a smooth background with shot noise.
BioImage& source()
{
    static BioImage* im = [] {
        auto* b = new BioImage(2);
        if (b->setupFormat({1, 1}, 2, kWidth, kHeight, 1, kFrames, 1) != 0)
            std::abort();
        b->exp_time = 1700000000;
        b->dataIdString("BENCH_0001", false);
        auto* p = reinterpret_cast<std::uint16_t*>(b->pixelBase());
        std::uint32_t x = 1;
        const std::int64_t n = std::int64_t(kWidth) * kHeight * kFrames;
        for (std::int64_t i = 0; i < n; ++i) {
            x = x * 1664525u + 1013904223u;
            const int xx = int(i % kWidth), yy = int(i / kWidth % kHeight);
            p[i] = std::uint16_t(800 + ((xx * 3 + yy * 2) & 511) + (x >> 27));
        }
        return b;
    }();
    return *im;
}

std::int64_t pixelBytes() { return source().pixelDataBytes(); }

void saveImage(benchmark::State& state, bool compress, const std::string& path)
{
    BioImage& im = source();
    BioImage::globalCompressOnSave = compress;
    for (auto _ : state) {
        std::filesystem::remove(path);
        ElOpFile(path).create();
        im.setFilePath(path);
        if (im.saveToDataFile(2) != 0)
            state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(state.iterations() * pixelBytes());
    state.counters["file_MB"] = double(std::filesystem::file_size(path)) / 1e6;
}

const std::string& plainFile()
{
    static std::string p = tempPath("plain.dts");
    return p;
}
const std::string& compressedFile()
{
    static std::string p = tempPath("compressed.dts");
    return p;
}
const std::string& rawFile()
{
    static std::string p = tempPath("raw");
    return p;
}

void BM_write_baseline(benchmark::State& state)
{
    const auto* data = source().pixelBase();
    for (auto _ : state) {
        int fd = ::open(rawFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::int64_t done = 0;
        while (done < pixelBytes()) {
            const ssize_t w = ::write(fd, data + done, std::size_t(std::min<std::int64_t>(pixelBytes() - done, 1 << 30)));
            if (w <= 0)
                break;
            done += w;
        }
        ::fsync(fd);
        ::close(fd);
    }
    state.SetBytesProcessed(state.iterations() * pixelBytes());
}

enum class Cache { warm, cold };

// Reads the whole file once (warm) or drops its pages from the cache (cold).
void prepareCache(const std::string& path, Cache cache)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return;
    if (cache == Cache::cold) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    } else {
        std::vector<char> chunk(1 << 24);
        while (::read(fd, chunk.data(), chunk.size()) > 0) {
        }
    }
    ::close(fd);
}

// Makes the file of a benchmark when an earlier one has not.
void ensureSaved(bool compress, const std::string& path)
{
    if (std::filesystem::exists(path))
        return;
    BioImage& im = source();
    BioImage::globalCompressOnSave = compress;
    ElOpFile(path).create();
    im.setFilePath(path);
    if (im.saveToDataFile(2) != 0)
        std::abort();
}

void ensureRaw()
{
    if (std::filesystem::exists(rawFile()) && std::int64_t(std::filesystem::file_size(rawFile())) == pixelBytes())
        return;
    const int fd = ::open(rawFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::int64_t done = 0;
    while (fd >= 0 && done < pixelBytes()) {
        const ssize_t w = ::write(fd, source().pixelBase() + done, std::size_t(std::min<std::int64_t>(pixelBytes() - done, 1 << 30)));
        if (w <= 0)
            std::abort();
        done += w;
    }
    ::close(fd);
}

bool loadInto(BioImage& in, const std::string& path)
{
    in.setFilePath(path);
    if (in.loadRecord(0, 0, false) != 0)
        return false;
    while (in.loadedFrames.load() >= 0 && in.loadedFrames.load() < in.frameCount() && !in.loadFailed.load())
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    return !in.loadFailed.load();
}

// The pages the heap asks for on a block of this size, and whether the system gives them.
std::string pageLabel()
{
    std::string mode = "?";
    if (FILE* f = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r")) {
        char line[128] = {};
        if (std::fgets(line, sizeof line, f)) {
            const char* open = std::strchr(line, '[');
            const char* close = open ? std::strchr(open, ']') : nullptr;
            if (open && close)
                mode.assign(open + 1, close);
        }
        std::fclose(f);
    }
    return ", 2 MiB pages asked for (transparent huge pages: " + mode + ")";
}

void loadImage(benchmark::State& state, bool compressed, bool reused, Cache cache)
{
    const std::string& path = compressed ? compressedFile() : plainFile();
    ensureSaved(compressed, path);
    BioImage kept(1);
    if (reused && !loadInto(kept, path)) { // the buffer exists and is touched before timing
        state.SkipWithError("load failed");
        return;
    }
    prepareCache(path, cache);
    for (auto _ : state) {
        state.PauseTiming();
        if (cache == Cache::cold)
            prepareCache(path, cache);
        std::unique_ptr<BioImage> fresh = reused ? nullptr : std::make_unique<BioImage>(1);
        state.ResumeTiming();
        if (!loadInto(reused ? kept : *fresh, path))
            state.SkipWithError("load failed");
        state.PauseTiming();
        fresh.reset(); // releasing the image is not part of the load
        state.ResumeTiming();
    }
    state.SetLabel(std::string(reused ? "same image loaded again" : "new image each load") + pageLabel());
    state.SetBytesProcessed(state.iterations() * pixelBytes());
}

// A buffer of the pixels' size, every page touched before the timing.
bool touchedBuffer(benchmark::State& state, heapT<std::uint8_t>& kept)
{
    if (kept.allocate(pixelBytes(), false) != 0) {
        state.SkipWithError("no memory");
        return false;
    }
    std::memset(kept.data(), 1, std::size_t(pixelBytes()));
    return true;
}

void readBaseline(benchmark::State& state, bool reused, Cache cache)
{
    ensureRaw();
    heapT<std::uint8_t> kept;
    if (reused && !touchedBuffer(state, kept))
        return;
    prepareCache(rawFile(), cache);
    for (auto _ : state) {
        state.PauseTiming();
        if (cache == Cache::cold)
            prepareCache(rawFile(), cache);
        state.ResumeTiming();
        // A fresh buffer is what a loader gets from the heap: untouched, zeroed pages.
        heapT<std::uint8_t> fresh;
        if (!reused && fresh.allocate(pixelBytes(), true) != 0)
            state.SkipWithError("no memory");
        std::uint8_t* buffer = reused ? kept.data() : fresh.data();
        int fd = ::open(rawFile().c_str(), O_RDONLY);
        std::int64_t done = 0;
        while (done < pixelBytes()) {
            const ssize_t r = ::read(fd, buffer + done, std::size_t(std::min<std::int64_t>(pixelBytes() - done, 1 << 24)));
            if (r <= 0)
                break;
            done += r;
        }
        ::close(fd);
        benchmark::DoNotOptimize(buffer);
        state.PauseTiming();
        fresh.allocate(0, false);
        state.ResumeTiming();
    }
    state.SetLabel(std::string(reused ? "touched heap buffer reused" : "new heap buffer") + pageLabel());
    state.SetBytesProcessed(state.iterations() * pixelBytes());
}

// The same bytes read with pread from every core, one job per 6 MiB piece
// (as the plain load reads), into a new or a reused heap buffer: the baseline
// of the loads on every core.
void preadBaselineParallel(benchmark::State& state, bool reused)
{
    ensureRaw();
    heapT<std::uint8_t> kept;
    if (reused && !touchedBuffer(state, kept))
        return;
    prepareCache(rawFile(), Cache::warm);
    constexpr std::int64_t piece = std::int64_t(24) << 18;
    const int fd = ::open(rawFile().c_str(), O_RDONLY);
    for (auto _ : state) {
        heapT<std::uint8_t> fresh;
        if (!reused && fresh.allocate(pixelBytes(), true) != 0)
            state.SkipWithError("no memory");
        std::uint8_t* buffer = reused ? kept.data() : fresh.data();
        kv::dispatch::parallelFor(std::size_t((pixelBytes() + piece - 1) / piece), [&](std::size_t j) {
            const std::int64_t a = std::int64_t(j) * piece, n = std::min(piece, pixelBytes() - a);
            for (std::int64_t done = 0; done < n;) {
                const ssize_t r = ::pread(fd, buffer + a + done, std::size_t(n - done), off_t(a + done));
                if (r <= 0)
                    break;
                done += r;
            }
        });
        benchmark::DoNotOptimize(buffer);
        state.PauseTiming();
        fresh.allocate(0, false);
        state.ResumeTiming();
    }
    ::close(fd);
    state.SetLabel(std::string(reused ? "touched heap buffer reused" : "new heap buffer") + ", every core" +
                   pageLabel());
    state.SetBytesProcessed(state.iterations() * pixelBytes());
}

void BM_save_plain(benchmark::State& state) { saveImage(state, false, plainFile()); }
void BM_save_compressed(benchmark::State& state) { saveImage(state, true, compressedFile()); }
void BM_read_baseline_fresh_warm(benchmark::State& s) { readBaseline(s, false, Cache::warm); }
void BM_pread_parallel_fresh_warm(benchmark::State& s) { preadBaselineParallel(s, false); }
void BM_pread_parallel_reused_warm(benchmark::State& s) { preadBaselineParallel(s, true); }
void BM_read_baseline_reused_warm(benchmark::State& s) { readBaseline(s, true, Cache::warm); }
void BM_read_baseline_fresh_cold(benchmark::State& s) { readBaseline(s, false, Cache::cold); }
void BM_load_plain_fresh_warm(benchmark::State& s) { loadImage(s, false, false, Cache::warm); }
void BM_load_plain_reused_warm(benchmark::State& s) { loadImage(s, false, true, Cache::warm); }
void BM_load_plain_fresh_cold(benchmark::State& s) { loadImage(s, false, false, Cache::cold); }
void BM_load_compressed_fresh_warm(benchmark::State& s) { loadImage(s, true, false, Cache::warm); }
void BM_load_compressed_reused_warm(benchmark::State& s) { loadImage(s, true, true, Cache::warm); }

// The same with 4 KiB pages only (transparent huge pages off for this process
// while it runs), as on a machine whose kernel grants no 2 MiB pages: the new
// image's every page is a fault of its own, which the touched buffer of the
// reference does not pay.
struct SmallPagesOnly {
    SmallPagesOnly() { ::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0); }
    ~SmallPagesOnly() { ::prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0); }
};
void BM_load_plain_fresh_warm_4k(benchmark::State& s)
{
    SmallPagesOnly small;
    loadImage(s, false, false, Cache::warm);
    s.SetLabel("new image each load, 4 KiB pages only");
}
// Where the pixel bytes start in the plain own file: found by their first 64 KiB.
std::int64_t pixelOffsetInPlainFile()
{
    static const std::int64_t at = [] {
        ensureSaved(false, plainFile());
        const int fd = ::open(plainFile().c_str(), O_RDONLY);
        std::vector<std::uint8_t> head(std::size_t(1) << 20);
        const ssize_t got = fd >= 0 ? ::pread(fd, head.data(), head.size(), 0) : -1;
        ::close(fd);
        const std::size_t probe = std::size_t(1) << 16;
        for (ssize_t i = 0; i + ssize_t(probe) <= got; ++i)
            if (std::memcmp(head.data() + i, source().pixelBase(), probe) == 0)
                return std::int64_t(i);
        std::abort();
    }();
    return at;
}

enum class Dest { touched, fresh, freshPrepared, readOnceBefore };

// The plain load's own reads without its image: the pixel bytes of the same
// own file, one job per 6 MiB piece on the same dispatch pool, each piece read
// 1 MiB at a time, into one touched buffer, or into a new one whose 4 KiB
// pages the copy out of the file cache makes one fault at a time, or whose
// pages are made a step at a time before each read, as the load makes them:
// the floor the kernel's page making sets for a new image. readOnceBefore: a
// new buffer read into once before the timing as a new image's first load
// reads (its pages made before each read), then read into again as it is, as
// the first reload of that image reads.
void preadAsTheLoad(benchmark::State& state, Dest dest)
{
    SmallPagesOnly small;
    const std::int64_t at = pixelOffsetInPlainFile(), n = pixelBytes();
    heapT<std::uint8_t> kept;
    if (dest == Dest::touched && !touchedBuffer(state, kept))
        return;
    prepareCache(plainFile(), Cache::warm);
    constexpr std::int64_t piece = std::int64_t(24) << 18, step = std::int64_t(1) << 20;
    const int fd = ::open(plainFile().c_str(), O_RDONLY);
    auto readAll = [&](std::uint8_t* buffer, bool makePages) {
        kv::dispatch::parallelFor(std::size_t((n + piece - 1) / piece), [&](std::size_t j) {
            const std::int64_t a = std::int64_t(j) * piece, m = std::min(piece, n - a);
            for (std::int64_t o = 0; o < m;) {
                const std::int64_t k = std::min(step, m - o);
                if (makePages)
                    kv::prepareForWriting(buffer + a + o, k);
                const ssize_t r = ::pread(fd, buffer + a + o, std::size_t(k), off_t(at + a + o));
                if (r <= 0)
                    break;
                o += r;
            }
        });
    };
    for (auto _ : state) {
        if (dest == Dest::readOnceBefore)
            state.PauseTiming();
        heapT<std::uint8_t> fresh;
        if (dest != Dest::touched && fresh.allocate(n, true) != 0)
            state.SkipWithError("no memory");
        std::uint8_t* buffer = dest == Dest::touched ? kept.data() : fresh.data();
        if (dest == Dest::readOnceBefore) {
            readAll(buffer, true);
            state.ResumeTiming();
        }
        readAll(buffer, dest == Dest::freshPrepared);
        benchmark::DoNotOptimize(buffer);
        state.PauseTiming();
        fresh.allocate(0, false);
        state.ResumeTiming();
    }
    ::close(fd);
    const char* what = dest == Dest::touched ? "touched buffer reused"
                       : dest == Dest::fresh ? "new buffer each read, its pages faulted in by the copy"
                       : dest == Dest::freshPrepared
                           ? "new buffer each read, its pages made before each read as the load makes them"
                           : "new buffer read into once before as a first load reads, then again";
    state.SetLabel(std::string(what) +
                   ", the load's 6 MiB jobs of 1 MiB reads on the dispatch pool, own file, 4 KiB pages only");
    state.SetBytesProcessed(state.iterations() * n);
}

// The first reload of an image: a new image loaded once before the timing,
// then loaded again into its buffer, with 4 KiB pages only.
void BM_load_plain_first_reload_warm_4k(benchmark::State& state)
{
    SmallPagesOnly small;
    ensureSaved(false, plainFile());
    prepareCache(plainFile(), Cache::warm);
    for (auto _ : state) {
        state.PauseTiming();
        auto im = std::make_unique<BioImage>(1);
        if (!loadInto(*im, plainFile()))
            state.SkipWithError("load failed");
        state.ResumeTiming();
        if (!loadInto(*im, plainFile()))
            state.SkipWithError("reload failed");
        state.PauseTiming();
        im.reset();
        state.ResumeTiming();
    }
    state.SetLabel("new image loaded once before, then again into its buffer, 4 KiB pages only");
    state.SetBytesProcessed(state.iterations() * pixelBytes());
}

// The plain way: one thread a core, each reading its share of the same bytes
// 1 MiB at a time into the touched buffer.
void BM_pread_threads_reused_warm_4k(benchmark::State& state)
{
    SmallPagesOnly small;
    const std::int64_t at = pixelOffsetInPlainFile(), n = pixelBytes();
    heapT<std::uint8_t> kept;
    if (!touchedBuffer(state, kept))
        return;
    prepareCache(plainFile(), Cache::warm);
    const int fd = ::open(plainFile().c_str(), O_RDONLY);
    const int threads = int(std::max(1u, std::thread::hardware_concurrency()));
    constexpr std::int64_t step = std::int64_t(1) << 20;
    for (auto _ : state) {
        std::vector<std::thread> pool;
        const std::int64_t share = (n / threads + step - 1) / step * step;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                const std::int64_t a = std::min(n, t * share), e = std::min(n, a + share);
                for (std::int64_t o = a; o < e;) {
                    const ssize_t r = ::pread(fd, kept.data() + o, std::size_t(std::min(step, e - o)), off_t(at + o));
                    if (r <= 0)
                        break;
                    o += r;
                }
            });
        for (std::thread& t : pool)
            t.join();
        benchmark::DoNotOptimize(kept.data());
    }
    ::close(fd);
    state.SetLabel("touched buffer reused, " + std::to_string(threads) +
                   " plain threads, a share each in 1 MiB reads, own file, 4 KiB pages only");
    state.SetBytesProcessed(state.iterations() * n);
}

void BM_pread_parallel_reused_warm_4k(benchmark::State& s) { preadAsTheLoad(s, Dest::touched); }
void BM_pread_parallel_fresh_warm_4k(benchmark::State& s) { preadAsTheLoad(s, Dest::fresh); }
void BM_pread_parallel_fresh_prepared_warm_4k(benchmark::State& s) { preadAsTheLoad(s, Dest::freshPrepared); }
void BM_pread_parallel_first_reread_warm_4k(benchmark::State& s) { preadAsTheLoad(s, Dest::readOnceBefore); }

} // namespace

BENCHMARK(BM_write_baseline)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_save_plain)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_save_compressed)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_read_baseline_fresh_warm)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_load_plain_fresh_warm)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_pread_parallel_fresh_warm)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_read_baseline_reused_warm)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_load_plain_reused_warm)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_pread_parallel_reused_warm)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_read_baseline_fresh_cold)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_load_plain_fresh_cold)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_load_compressed_fresh_warm)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_load_compressed_reused_warm)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_load_plain_fresh_warm_4k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_pread_parallel_reused_warm_4k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_pread_threads_reused_warm_4k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_pread_parallel_fresh_warm_4k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_pread_parallel_fresh_prepared_warm_4k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_load_plain_first_reload_warm_4k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_pread_parallel_first_reread_warm_4k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv)
{
    kv::dispatch::setMainThread(); // the images' messages are delivered here
    const int status = runBenchmarks(argc, argv,
                                     "write_baseline: write() of the same pixel bytes and fsync; read_baseline: "
                                     "read() of the same bytes in 16 MiB calls into a new zeroed heap buffer "
                                     "(fresh) or one touched buffer (reused), 2 MiB pages asked for on both, one "
                                     "thread; pread_parallel: pread of the same bytes, one job per 6 MiB piece on "
                                     "every core, as the plain load reads (goals: load reused <= 1.2x, fresh <= 2x; "
                                     "with 4 KiB pages only, load fresh <= 1.5x pread into the touched buffer, "
                                     "which reads the own file in the load's jobs on its pool; beside it the "
                                     "same reads on plain threads, and into new buffers, whose page making is "
                                     "the floor of a new image; load_plain_first_reload_warm_4k, the first "
                                     "reload of a new image, <= 1.2x pread_parallel_first_reread_warm_4k, the "
                                     "same reads into a new buffer read into once before as the first load "
                                     "reads)");
    for (const std::string* p : {&plainFile(), &compressedFile(), &rawFile()}) {
        std::filesystem::remove(*p);
        std::filesystem::remove(*p + "_BENCH_0001.kvprm");
    }
    return status;
}
