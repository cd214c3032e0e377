// Loading an Olympus FV3000 .oir (1024 x 1024, 2 channels, 50 z planes, 20
// time points of 16-bit samples), a Zstd-compressed CZI of 1,000 sub-blocks
// and an Olympus FV1000 .oib, each next to its baseline in the same run: for
// the .oir one read of the file from the page cache; for the CZI the same
// read plus ZSTD_decompress of every sub-block on one thread; for the .oib one
// read of the file. The .oir and the .oib are also read into new memory
// from every core, the least a load into a new image does. Each file is
// written in a temporary folder before its first benchmark, so a run filtered
// to one format writes only that one, and the folder is removed at the end.
// KD_BENCH_SCALE (a fraction, default 1) shrinks the .oir's time points and
// the .oib's planes for a quick run.
//
// Every figure comes with the CPU time of the whole process: the program's
// loads run on many threads, so their CPU time over their real time is the
// number of cores they used, and their real time set against the baseline's
// divided by those cores is their CPU time over the baseline's time. Closing
// each round's image (and giving back the floor's memory) is left out of the
// times and shown as close_ms.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <fstream>
#include <thread>
#include <unistd.h>

#include <zstd.h>

#include "containers/kv_memory.h"
#include "formats/czi/BioImageZeissCZI.h"
#include "formats/czi/CziContainer.h"
#include "formats/olympus/OlympusFV3000file.h"
#include "formats/olympus/fv1000Loader.h"
#include "formats/tests/compoundFileWriter.h"
#include "formats/tests/oirTestSupport.h"
#include "platform/dispatch.h"

namespace {

double scale()
{
    const char* s = std::getenv("KD_BENCH_SCALE");
    const double v = s ? std::atof(s) : 1.0;
    return v > 0 && v <= 1 ? v : 1.0;
}

constexpr int kW = 1024, kH = 1024, kC = 2, kZ = 50;
int oirTimes() { return std::max(1, int(20 * scale())); }

struct Files {
    std::filesystem::path dir, oir, czi, oib;
    std::vector<std::vector<std::uint8_t>> cziBlocks;  // the compressed sub-blocks, for the baseline
    bool ok = false;
};

std::vector<std::uint8_t> samples(std::size_t n, std::uint32_t seed)
{
    std::vector<std::uint8_t> d(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < n; i += 2) {
        x = x * 1664525u + 1013904223u;
        const std::uint16_t v = std::uint16_t((x >> 16) & 0x0FFF);
        d[i] = std::uint8_t(v);
        if (i + 1 < n)
            d[i + 1] = std::uint8_t(v >> 8);
    }
    return d;
}

void writeOir(const std::filesystem::path& path)
{
    const std::string a = "aaaaaaaa-0000-1111-2222-000000000001", b = "bbbbbbbb-0000-1111-2222-000000000002";
    std::ofstream out(path, std::ios::binary);
    OirWriter w;
    w.marker();
    w.emptySection();
    out.write(reinterpret_cast<const char*>(w.bytes.data()), std::streamsize(w.bytes.size()));
    const std::vector<std::uint8_t> plane = samples(std::size_t(kW) * kH * 2, 7);
    for (int t = 0; t < oirTimes(); ++t)
        for (int z = 0; z < kZ; ++z)
            for (int c = 0; c < kC; ++c) {
                char name[128];
                std::snprintf(name, sizeof name, "t%03d_0_%s_z%03d_0", t + 1, c ? b.c_str() : a.c_str(), z + 1);
                OirWriter block;
                block.bytes.clear();
                block.pixelBlock(name, plane);
                out.write(reinterpret_cast<const char*>(block.bytes.data()), std::streamsize(block.bytes.size()));
            }
    OirWriter tail;
    tail.bytes.clear();
    tail.emptySection();
    tail.fragment(OirWriter::frameProperties(kW, kH, "XYZT"));
    std::string channels;
    for (int c = 0; c < kC; ++c)
        channels += "<commonphase:channel order=\"" + std::to_string(c + 1) + "\" id=\"" + (c ? b : a) +
                    "\"><commonphase:imageDefinition><commonphase:bitCounts>12</commonphase:bitCounts>"
                    "</commonphase:imageDefinition></commonphase:channel>";
    tail.fragment("<?xml version=\"1.0\"?><lsmimage:imageProperties><commonimage:imageInfo>"
                  "<commonimage:axis><commonparam:axis>ZSTACK</commonparam:axis><commonparam:maxSize>" +
                  std::to_string(kZ) + "</commonparam:maxSize></commonimage:axis>"
                  "<commonimage:axis><commonparam:axis>TIMELAPSE</commonparam:axis><commonparam:maxSize>" +
                  std::to_string(oirTimes()) + "</commonparam:maxSize></commonimage:axis>" + channels +
                  "</commonimage:imageInfo></lsmimage:imageProperties>");
    out.write(reinterpret_cast<const char*>(tail.bytes.data()), std::streamsize(tail.bytes.size()));
}

bool writeCzi(Files& f)
{
    czi::Writer w;
    if (w.create(f.czi.string()) != 0)
        return false;
    // 10 frames x 10 z planes x 5 channels of 1024 x 512 16-bit planes, each in two 512 x 512 tiles
    for (int t = 0; t < 10; ++t)
        for (int z = 0; z < 10; ++z)
            for (int c = 0; c < 5; ++c) {
                czi::Bitmap bm;
                bm.pixelType = czi::PixelType::Gray16;
                bm.width = bm.height = 512;
                bm.stride = 1024;
                bm.data = samples(std::size_t(512) * 512 * 2, std::uint32_t(t * 100 + z * 10 + c));
                std::vector<std::uint8_t> packed;
                if (czi::compressZstd(czi::CompressionMode::Zstd0, bm, packed) != 0)
                    return false;
                for (int half = 0; half < 2; ++half) {
                    czi::SubBlockInfo i;
                    i.pixelType = czi::PixelType::Gray16;
                    i.rawCompression = 5;
                    i.logicalRect = {half * 512, 0, 512, 512};
                    i.physicalWidth = i.physicalHeight = 512;
                    i.dimensions = {{'C', c, 1, 1, 0}, {'Z', z, 1, 1, 0}, {'T', t, 1, 1, 0}};
                    if (w.addSubBlock(i, packed) != 0)
                        return false;
                    f.cziBlocks.push_back(packed);
                }
            }
    return w.close() == 0;
}

bool writeOib(const std::filesystem::path& path)
{
    // 512 x 512 16-bit TIFF planes; about 2 GB at full scale
    const int planes = std::max(1, int(4000 * scale()));
    CompoundFileWriter w;
    const int storage = w.addStorage("Storage00001");
    std::string index = "[OibSaveInfo]\r\n";
    std::vector<std::uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put16 = [&](std::uint16_t v) { tiff.push_back(std::uint8_t(v)), tiff.push_back(std::uint8_t(v >> 8)); };
    auto put32 = [&](std::uint32_t v) { put16(std::uint16_t(v)), put16(std::uint16_t(v >> 16)); };
    const std::uint16_t tags[][2] = {{256, 512}, {257, 512}, {258, 16}, {259, 1}, {273, 0}, {277, 1}, {278, 512}, {279, 0}};
    put16(8);
    for (const auto& t : tags) {
        put16(t[0]);
        put16(t[0] == 273 || t[0] == 279 ? 4 : 3);
        put32(1);
        put32(t[0] == 273 ? 8 + 2 + 8 * 12 + 4 : t[0] == 279 ? 512 * 512 * 2 : t[1]);
    }
    put32(0);
    const std::vector<std::uint8_t> pixels = samples(std::size_t(512) * 512 * 2, 3);
    tiff.insert(tiff.end(), pixels.begin(), pixels.end());
    for (int i = 0; i < planes; ++i) {
        char name[32], file[64];
        std::snprintf(name, sizeof name, "Stream%05d", i + 1);
        std::snprintf(file, sizeof file, "s_C001T%03d.tif", i + 1);
        w.addStream(name, tiff, storage);
        index += std::string(name) + "=" + file + "\r\n";
    }
    w.addStream("OibInfo.txt", CompoundFileWriter::utf16(index));
    const std::vector<std::uint8_t> bytes = w.bytes();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return true;
}

// The folder, made on first use; each file is written the first time a
// benchmark asks for it, so a run filtered to one format writes only that file.
Files& files()
{
    static Files f = [] {
        Files r;
        const char* t = std::getenv("TMPDIR");
        std::string tmpl = std::string(t && *t ? t : "/tmp") + "/kd_vendor_bench_XXXXXX";
        if (!mkdtemp(tmpl.data()))
            return r;
        r.dir = tmpl;
        r.oir = r.dir / "stack.oir";
        r.czi = r.dir / "stack.czi";
        r.oib = r.dir / "stack.oib";
        r.ok = true;
        return r;
    }();
    return f;
}

const Files& oirFiles()
{
    static const bool written = files().ok && (writeOir(files().oir), true);
    files().ok = files().ok && written;
    return files();
}

const Files& cziFiles()
{
    static const bool written = files().ok && writeCzi(files());
    files().ok = files().ok && written;
    return files();
}

const Files& oibFiles()
{
    static const bool written = files().ok && writeOib(files().oib);
    files().ok = files().ok && written;
    return files();
}

// One read of the whole file (from the page cache after the first round).
std::int64_t readWhole(const std::filesystem::path& p)
{
    const int fd = ::open(p.c_str(), O_RDONLY);
    std::vector<char> buffer(1 << 24);
    std::int64_t total = 0;
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;)
        total += n;
    ::close(fd);
    return total;
}

// The least a loader into a new image does: the same read, from every core
// at once, into new memory made as image memory is (its pages are met for the
// first time, as an image's are).
std::int64_t readIntoNewMemory(const std::filesystem::path& p, kv_memory::c& block)
{
    const std::int64_t size = std::int64_t(std::filesystem::file_size(p));
    if (block.allocate(size, true) != 0)
        return 0;
    const int fd = ::open(p.c_str(), O_RDONLY);
    constexpr std::int64_t piece = std::int64_t(4) << 20;
    std::atomic<std::int64_t> total{0};
    kv::dispatch::parallelFor(std::size_t((size + piece - 1) / piece), [&](std::size_t i) {
        const std::int64_t at = std::int64_t(i) * piece, n = std::min(piece, size - at);
        const ssize_t got = ::pread(fd, static_cast<char*>(block.data()) + at, std::size_t(n), off_t(at));
        total += got > 0 ? got : 0;
    });
    ::close(fd);
    return total.load();
}

// Closing an image gives its memory back to the system, which for a large
// image takes a good part of a load's time on one thread. It is no part of
// opening, so it is done with the clock stopped, and its mean real time is
// shown apart (close_ms); so is the floor's giving back of its block.
class Closing {
public:
    explicit Closing(benchmark::State& state) : state_(state) {}
    ~Closing()
    {
        if (count_ > 0)
            state_.counters["close_ms"] = ms_ / count_;
    }
    template <class Close>
    void untimed(Close&& close)
    {
        state_.PauseTiming();
        const auto from = std::chrono::steady_clock::now();
        close();
        ms_ += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
        ++count_;
        state_.ResumeTiming();
    }

private:
    benchmark::State& state_;
    double ms_ = 0;
    int count_ = 0;
};

void floorRound(benchmark::State& state, Closing& closing, const std::filesystem::path& p)
{
    kv_memory::c block;
    benchmark::DoNotOptimize(readIntoNewMemory(p, block));
    closing.untimed([&] { block.release(); });  // a backend gives its memory back only when told
}

template <class Image>
void finish(Image& image)
{
    if (image.loaderSemaphore) {
        image.loaderSemaphore->wait();
        image.loaderSemaphore->signal();
    }
    kv::dispatch::drainMainQueue();
}

void BM_KelvDesk_Oir(benchmark::State& state)
{
    if (!oirFiles().ok)
        return state.SkipWithError("the files could not be made");
    Closing closing(state);
    for (auto _ : state) {
        auto image = std::make_unique<OlympusFV3000file>();
        if (image->loadOirFile(oirFiles().oir.string(), nullptr) != 0)
            return state.SkipWithError("open failed");
        finish(*image);
        closing.untimed([&] { image.reset(); });
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(std::filesystem::file_size(oirFiles().oir)));
}

void BM_Baseline_OirRead(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(readWhole(oirFiles().oir));
    state.SetBytesProcessed(state.iterations() * std::int64_t(std::filesystem::file_size(oirFiles().oir)));
}

void BM_Floor_OirReadIntoNewMemory(benchmark::State& state)
{
    Closing closing(state);
    for (auto _ : state)
        floorRound(state, closing, oirFiles().oir);
    state.SetBytesProcessed(state.iterations() * std::int64_t(std::filesystem::file_size(oirFiles().oir)));
}

void BM_KelvDesk_CziZstd(benchmark::State& state)
{
    if (!cziFiles().ok)
        return state.SkipWithError("the files could not be made");
    Closing closing(state);
    for (auto _ : state) {
        auto image = std::make_unique<BioImageZeissCZI>();
        if (image->open(cziFiles().czi.string(), nullptr) != 0)
            return state.SkipWithError("open failed");
        finish(*image);
        closing.untimed([&] { image.reset(); });
    }
}

void BM_Baseline_CziReadAndZstdOneThread(benchmark::State& state)
{
    std::vector<std::uint8_t> out(std::size_t(512) * 512 * 2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(readWhole(cziFiles().czi));
        for (const auto& b : cziFiles().cziBlocks)
            benchmark::DoNotOptimize(ZSTD_decompress(out.data(), out.size(), b.data(), b.size()));
    }
    state.counters["cores"] = double(std::thread::hardware_concurrency());
}

void BM_KelvDesk_Oib(benchmark::State& state)
{
    if (!oibFiles().ok)
        return state.SkipWithError("the files could not be made");
    Closing closing(state);
    for (auto _ : state) {
        auto image = std::make_unique<OlympusFV1000file>();
        if (loadFV1000Dataset(*image, oibFiles().oib.string(), nullptr) != 0)
            return state.SkipWithError("open failed");
        closing.untimed([&] { image.reset(); });
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(std::filesystem::file_size(oibFiles().oib)));
}

void BM_Floor_OibReadIntoNewMemory(benchmark::State& state)
{
    Closing closing(state);
    for (auto _ : state)
        floorRound(state, closing, oibFiles().oib);
    state.SetBytesProcessed(state.iterations() * std::int64_t(std::filesystem::file_size(oibFiles().oib)));
}

void BM_Baseline_OibRead(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(readWhole(oibFiles().oib));
    state.SetBytesProcessed(state.iterations() * std::int64_t(std::filesystem::file_size(oibFiles().oib)));
}

#define KD_VENDOR_BENCH(name) \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime()->UseRealTime()
KD_VENDOR_BENCH(BM_KelvDesk_Oir);
KD_VENDOR_BENCH(BM_Baseline_OirRead);
KD_VENDOR_BENCH(BM_Floor_OirReadIntoNewMemory);
KD_VENDOR_BENCH(BM_KelvDesk_CziZstd);
KD_VENDOR_BENCH(BM_Baseline_CziReadAndZstdOneThread);
KD_VENDOR_BENCH(BM_KelvDesk_Oib);
KD_VENDOR_BENCH(BM_Baseline_OibRead);
KD_VENDOR_BENCH(BM_Floor_OibReadIntoNewMemory);

} // namespace

int main(int argc, char** argv)
{
    benchmark::AddCustomContext("baseline",
                                "one read of the same file from the page cache (the CZI's with ZSTD_decompress of "
                                "its sub-blocks on one thread); the program into a new image each round");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!files().dir.empty())
        std::filesystem::remove_all(files().dir);
    return 0;
}
