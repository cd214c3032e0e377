// Reading every page of a 1 GiB 16-bit multi-page TIFF (512 pages of 1024²)
// in five layouts with the program's reader, on all cores and on one thread,
// next to two baselines on the same file in the same run:
//   - libtiff, linked here, on one thread: TIFFReadEncodedStrip /
//     TIFFReadEncodedTile of each page into its place in the stack;
//   - tifffile's imread (Debian python3-tifffile), timed inside Python so the
//     interpreter's start is not counted; skipped where it cannot read a layout.
// Every reader fills the same kind of buffer: one 1 GiB stack of all pages,
// reused and written before timing, as an opened image holds them. The
// program decodes the pages as it does when it opens such a file: their
// strips and tiles in one parallel loop. The files are made here in a
// temporary folder (the layouts by tiffcp from the uncompressed one) and
// removed at the end. Caches are warm: each file is read once before it is
// timed. Each benchmark makes the files it needs itself, so any one of them
// can run alone (--benchmark_filter).
#include <benchmark/benchmark.h>

#include <tiffio.h>
#include <tbb/global_control.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/benchMain.h"
#include "bench/benchTiffFile.h"
#include "formats/kv_tiff.h"

extern char** environ;

namespace {

constexpr std::uint32_t kWidth = kBenchTiffWidth, kHeight = kBenchTiffHeight, kPages = kBenchTiffPages; // 1 GiB
constexpr std::int64_t kPageBytes = kBenchTiffPageBytes;

// Runs a program from an argument vector. Its standard output goes to `out`
// when given, else to /dev/null.
int run(const std::vector<std::string>& args, std::string* out = nullptr)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    if (out && ::pipe(pipeFds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (out) {
        ::close(pipeFds[1]);
        if (spawned == 0) {
            char buf[4096];
            ssize_t n;
            while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0)
                out->append(buf, std::size_t(n));
        }
        ::close(pipeFds[0]);
    }
    if (spawned != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes a file's cached pages to the disk and waits for it; the pages stay cached.
bool flushToDisk(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

enum Layout { kStrips, kLzw, kDeflate, kTiled, kTiledDeflate, kLayouts };

const char* const kLayoutNames[kLayouts] = {"strips", "lzw_predictor", "deflate_predictor", "tiled256",
                                            "tiled256_deflate"};

struct Files {
    std::filesystem::path dir;
    std::array<std::filesystem::path, kLayouts> path;
    std::array<int, kLayouts> state{}; // 0 not made, 1 made, -1 failed
};

Files& files()
{
    static Files f = [] {
        Files r;
        const char* t = std::getenv("TMPDIR");
        std::string tmpl = std::string(t && *t ? t : "/tmp") + "/kd_tiff_bench_XXXXXX";
        if (mkdtemp(tmpl.data()))
            r.dir = tmpl;
        return r;
    }();
    return f;
}

// The file of a layout, made on first use; empty when it cannot be made.
std::filesystem::path layoutFile(Layout layout)
{
    Files& f = files();
    if (f.dir.empty())
        return {};
    if (f.state[layout] == 0) {
        f.path[layout] = f.dir / (std::string(kLayoutNames[layout]) + ".tif");
        bool ok = false;
        if (layout == kStrips) {
            ok = writeBenchTiff(f.path[layout]);
        } else {
            const std::filesystem::path src = layoutFile(kStrips);
            const std::string out = f.path[layout].string();
            switch (layout) {
            case kLzw: ok = run({"tiffcp", "-c", "lzw:2", src.string(), out}) == 0; break;
            case kDeflate: ok = run({"tiffcp", "-c", "zip:2", src.string(), out}) == 0; break;
            case kTiled: ok = run({"tiffcp", "-t", "-w", "256", "-l", "256", src.string(), out}) == 0; break;
            case kTiledDeflate:
                ok = run({"tiffcp", "-t", "-w", "256", "-l", "256", "-c", "zip:2", src.string(), out}) == 0;
                break;
            default: break;
            }
        }
        // The new file's pages are written back to the disk now, so that the
        // write-back does not run during the reads that are timed next.
        ok = ok && flushToDisk(f.path[layout]);
        f.state[layout] = ok ? 1 : -1;
    }
    return f.state[layout] == 1 ? f.path[layout] : std::filesystem::path();
}

// The buffer every reader fills: all pages one after the other, reused,
// written before timing.
std::vector<std::uint16_t>& stackBuffer()
{
    static std::vector<std::uint16_t> stack(std::size_t(kWidth) * kHeight * kPages, 1);
    return stack;
}

std::int64_t programReadAll(const std::filesystem::path& path)
{
    auto* base = reinterpret_cast<std::uint8_t*>(stackBuffer().data());
    kv_tiff::Tiff t;
    if (t.open(path.string()) != 0)
        return -1;
    const std::int64_t pages = std::min<std::int64_t>(t.countPages(), kPages);
    std::vector<kv_tiff::Tiff::PageRead> reads;
    for (std::int64_t p = 0; p < pages; ++p)
        reads.push_back({p, {base + p * kPageBytes, nullptr, nullptr}});
    if (t.readPages(reads.data(), pages, nullptr) != 0)
        return -1;
    benchmark::DoNotOptimize(base);
    return pages;
}

std::int64_t programReadAllOneThread(const std::filesystem::path& path)
{
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    return programReadAll(path);
}

std::int64_t libtiffReadAll(const std::filesystem::path& path)
{
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(path.string().c_str(), "r");
    if (!tif)
        return -1;
    auto* const stack = reinterpret_cast<std::uint8_t*>(stackBuffer().data());
    std::int64_t pages = 0;
    bool ok = true;
    std::vector<std::uint8_t> tile;
    do {
        std::uint8_t* const base = stack + std::min<std::int64_t>(pages, kPages - 1) * kPageBytes;
        if (TIFFIsTiled(tif)) {
            // Tiles decode into a tile buffer and are placed in the page, as
            // a reader of a whole plane must.
            std::uint32_t tw = 0, tl = 0;
            TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
            TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl);
            tile.resize(std::size_t(TIFFTileSize(tif)));
            for (std::uint32_t y = 0; y < kHeight && ok; y += tl)
                for (std::uint32_t x = 0; x < kWidth && ok; x += tw) {
                    if (TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x, y, 0, 0), tile.data(), tsize_t(tile.size())) < 0) {
                        ok = false;
                        break;
                    }
                    const std::uint32_t w = std::min(tw, kWidth - x), h = std::min(tl, kHeight - y);
                    for (std::uint32_t r = 0; r < h; ++r)
                        std::memcpy(base + (std::size_t(y + r) * kWidth + x) * 2, tile.data() + std::size_t(r) * tw * 2,
                                    std::size_t(w) * 2);
                }
        } else {
            const tstrip_t strips = TIFFNumberOfStrips(tif);
            std::int64_t at = 0;
            for (tstrip_t s = 0; s < strips; ++s) {
                const tsize_t n = TIFFReadEncodedStrip(tif, s, base + at, tsize_t(kPageBytes - at));
                if (n < 0) {
                    ok = false;
                    break;
                }
                at += n;
            }
        }
        ++pages;
    } while (ok && TIFFReadDirectory(tif));
    TIFFClose(tif);
    benchmark::DoNotOptimize(stack);
    return ok ? pages : -1;
}

// tifffile reads the file into one reused array (`out=`) as often as asked and
// prints the seconds of each read, or "skip" when it cannot decode the layout.
std::vector<double> tifffileTimes(const std::filesystem::path& path, int rounds)
{
    static const char* const script = R"(import sys, time
try:
    import numpy, tifffile
except Exception:
    print("skip"); sys.exit(0)
path, rounds = sys.argv[1], int(sys.argv[2])
try:
    with tifffile.TiffFile(path) as t:
        out = numpy.empty((len(t.pages),) + t.pages[0].shape, t.pages[0].dtype)
    out.fill(1)
    tifffile.imread(path, out=out)
except Exception:
    print("skip"); sys.exit(0)
for _ in range(rounds):
    s = time.perf_counter(); tifffile.imread(path, out=out); print(time.perf_counter() - s)
)";
    std::string out;
    std::vector<double> times;
    if (run({"/usr/bin/python3", "-c", script, path.string(), std::to_string(rounds)}, &out) != 0)
        return times;
    if (out.rfind("skip", 0) == 0)
        return times;
    std::size_t at = 0;
    while (at < out.size()) {
        const std::size_t end = out.find('\n', at);
        times.push_back(std::atof(out.substr(at, end - at).c_str()));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return times;
}

void readWith(benchmark::State& state, Layout layout, std::int64_t (*reader)(const std::filesystem::path&))
{
    const std::filesystem::path path = layoutFile(layout);
    if (path.empty()) {
        state.SkipWithError("test file could not be made");
        return;
    }
    if (reader(path) != kPages) { // warms the cache and checks the file reads whole
        state.SkipWithError("read failed");
        return;
    }
    for (auto _ : state)
        if (reader(path) != kPages) {
            state.SkipWithError("read failed");
            return;
        }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kPageBytes * kPages);
}

void readWithTifffile(benchmark::State& state, Layout layout)
{
    const std::filesystem::path path = layoutFile(layout);
    if (path.empty()) {
        state.SkipWithError("test file could not be made");
        return;
    }
    const std::vector<double> times = tifffileTimes(path, int(state.max_iterations));
    if (times.size() != std::size_t(state.max_iterations)) {
        state.SkipWithError("tifffile cannot read this layout here");
        return;
    }
    std::size_t i = 0;
    for (auto _ : state)
        state.SetIterationTime(times[i++]);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kPageBytes * kPages);
}

void registerAll()
{
    for (int l = 0; l < kLayouts; ++l) {
        const Layout layout = Layout(l);
        const std::string name = kLayoutNames[l];
        benchmark::RegisterBenchmark(("KelvDesk/" + name).c_str(),
                                     [layout](benchmark::State& s) { readWith(s, layout, programReadAll); })
            ->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
        benchmark::RegisterBenchmark(("KelvDesk/" + name + "/threads:1").c_str(),
                                     [layout](benchmark::State& s) { readWith(s, layout, programReadAllOneThread); })
            ->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
        benchmark::RegisterBenchmark(("libtiff/" + name).c_str(),
                                     [layout](benchmark::State& s) { readWith(s, layout, libtiffReadAll); })
            ->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
        benchmark::RegisterBenchmark(("tifffile/" + name).c_str(),
                                     [layout](benchmark::State& s) { readWithTifffile(s, layout); })
            ->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
    }
}

} // namespace

int main(int argc, char** argv)
{
    registerAll();
    const int status =
        runBenchmarks(argc, argv, "libtiff on one thread, page after page; tifffile's imread; every reader into "
                                  "one 1 GiB stack buffer (4 KiB pages), reused and written before timing");
    if (!files().dir.empty())
        std::filesystem::remove_all(files().dir);
    return status;
}
