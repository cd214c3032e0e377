// Reading every page of a 1 GB 16-bit multi-page TIFF, uncompressed and LZW
// with the horizontal predictor, with the program's reader, next to libtiff
// (tiffinfo -D, which decodes every strip of every page through
// libtiff, its output to /dev/null) on the same files in the same run. The files
// are made here in a temporary folder and removed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "formats/kv_tiff.h"

extern char** environ;

namespace {

constexpr std::uint32_t kWidth = 1024, kHeight = 1024, kPages = 512;  // 1 GiB of pixels

struct Files {
    std::filesystem::path dir, raw, lzw;
    bool ok = false;
};

// Runs a program from an argument vector, its output going to /dev/null.
int run(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A little-endian classic TIFF: per page its pixels in one strip, then its directory.
bool writeUncompressed(const std::filesystem::path& path)
{
    std::ofstream f(path, std::ios::binary);
    auto put16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    auto put32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    const std::uint32_t pageBytes = kWidth * kHeight * 2, ifdBytes = 2 + 8 * 12 + 4;
    f.write("II*\0", 4);
    put32(8 + pageBytes);
    std::vector<std::uint16_t> px(std::size_t(kWidth) * kHeight);
    std::uint32_t seed = 1;
    for (std::uint32_t p = 0; p < kPages; ++p) {
        // a smooth field with a little noise, as a microscope frame
        for (std::uint32_t y = 0; y < kHeight; ++y)
            for (std::uint32_t x = 0; x < kWidth; ++x) {
                seed = seed * 1664525u + 1013904223u;
                px[std::size_t(y) * kWidth + x] = std::uint16_t(1000 + ((x + y + p) & 1023) * 8 + (seed >> 28));
            }
        const std::uint32_t stripAt = 8 + p * (pageBytes + ifdBytes);
        f.write(reinterpret_cast<const char*>(px.data()), std::streamsize(pageBytes));
        put16(8);
        auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
            put16(tag);
            put16(type);
            put32(1);
            put32(value);
        };
        entry(256, 4, kWidth);
        entry(257, 4, kHeight);
        entry(258, 3, 16);
        entry(259, 3, 1);
        entry(262, 3, 1);
        entry(273, 4, stripAt);
        entry(278, 4, kHeight);
        entry(279, 4, pageBytes);
        put32(p + 1 < kPages ? stripAt + 2 * pageBytes + ifdBytes : 0);
    }
    return bool(f);
}

Files& files()
{
    static Files f = [] {
        Files r;
        const char* t = std::getenv("TMPDIR");
        std::string tmpl = std::string(t && *t ? t : "/tmp") + "/kd_tiff_bench_XXXXXX";
        if (!mkdtemp(tmpl.data()))
            return r;
        r.dir = tmpl;
        r.raw = r.dir / "raw16.tif";
        r.lzw = r.dir / "lzw16.tif";
        r.ok = writeUncompressed(r.raw) && run({"tiffcp", "-c", "lzw:2", r.raw.string(), r.lzw.string()}) == 0;
        return r;
    }();
    return f;
}

void readAllPages(benchmark::State& state, const std::filesystem::path& path)
{
    if (!files().ok) {
        state.SkipWithError("test files could not be made");
        return;
    }
    std::vector<std::uint16_t> plane(std::size_t(kWidth) * kHeight);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        kv_tiff::Tiff t;
        if (t.open(path.string()) != 0) {
            state.SkipWithError("open failed");
            return;
        }
        for (std::int64_t p = 0;; ++p) {
            if (t.makeCurrent(p) != 0)
                break;
            if (t.readStrips(p, plane.data(), nullptr, nullptr) != 0) {
                state.SkipWithError("read failed");
                return;
            }
            bytes += std::int64_t(plane.size() * 2);
        }
        benchmark::DoNotOptimize(plane.data());
    }
    state.SetBytesProcessed(bytes);
}


void libtiffAllPages(benchmark::State& state, const std::filesystem::path& path)
{
    if (!files().ok) {
        state.SkipWithError("test files could not be made");
        return;
    }
    for (auto _ : state)
        if (run({"tiffinfo", "-D", path.string()}) != 0) {
            state.SkipWithError("tiffinfo failed");
            return;
        }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kWidth * kHeight * 2 * kPages);
}

void BM_KelvDesk_Uncompressed(benchmark::State& s) { readAllPages(s, files().raw); }
void BM_libtiff_tiffinfo_D_Uncompressed(benchmark::State& s) { libtiffAllPages(s, files().raw); }
void BM_KelvDesk_LZW(benchmark::State& s) { readAllPages(s, files().lzw); }
void BM_libtiff_tiffinfo_D_LZW(benchmark::State& s) { libtiffAllPages(s, files().lzw); }

BENCHMARK(BM_KelvDesk_Uncompressed)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_libtiff_tiffinfo_D_Uncompressed)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_KelvDesk_LZW)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_libtiff_tiffinfo_D_LZW)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!files().dir.empty())
        std::filesystem::remove_all(files().dir);
    return 0;
}
