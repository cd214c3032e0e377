// Loading a 200 MB A/D data file (every record's header and its Huffman-coded
// channels) next to a read() of the same bytes in 16 MiB chunks; and the
// 16-bit Huffman coder on one channel of samples next to a memcpy of the same
// bytes and next to zlib (default level) on the same samples. The file lives
// in the temporary folder and is removed at the end; it is read once before
// timing, so both sides read from the page cache.
#include "ad/AdConv.h"
#include "foundation/Huffman16.h"

#include "bench/benchMain.h"

#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// One record holds 4 channels of 1,000,000 two-byte samples, so 8,000,000 bytes before coding.
constexpr int kChannels = 4;
constexpr int kPoints = 1000000;     // per channel and record
// A lower bound on the size on disk, after coding: records are added until the file reaches it, so
// the last one may carry the file past it.
constexpr std::int64_t kFileBytes = 200'000'000;

// A sweep as an amplifier gives it: a slow wave, an event now and then, noise.
void fillSweep(AdConv& r, std::uint32_t seed)
{
    for (int c = 0; c < r.channelCount; ++c) {
        std::int16_t* s = r.rawChannel(c);
        std::uint32_t x = seed * 7919u + std::uint32_t(c);
        for (int i = 0; i < r.points; ++i) {
            x = x * 1664525u + 1013904223u;
            const double wave = 800 * std::sin(i * 0.0005 + c);
            // The first 2000 samples of every 50,000 hold an event: -3000 at its start, about
            // -1104 after 400 samples and about -20 at its end. A channel of 1,000,000 samples
            // gets 20 of them.
            const double event = (i % 50000) < 2000 ? -3000 * std::exp(-(i % 50000) / 400.0) : 0;
            // The top six bits of x give 0 to 63, so the noise runs from -32 to 31. The sum stays
            // between about -3832 and 831, well inside 16 bits.
            s[i] = std::int16_t(wave + event + int(x >> 26) - 32);
        }
    }
}

// Set once dataFile() has created the file. main() asks this flag first, because calling
// dataFile() after a run that picked only coder benchmarks would write the whole file just to
// delete it.
bool fileMade = false;

// The first call writes the file and later calls only return its path. The process id in the name
// keeps two runs at the same time apart.
const std::string& dataFile()
{
    static const std::string path = [] {
        const std::string p = (std::filesystem::temp_directory_path() /
                               ("kd-bench-ad-" + std::to_string(::getpid()) + ".dta"))
                                  .string();
        ElOpFile(p).create();
        fileMade = true;
        // The size is read from disk before each record, so the loop ends only because every save
        // makes the file longer. k varies both the record's time and its noise.
        for (std::uint32_t k = 0; std::filesystem::file_size(p) < std::uintmax_t(kFileBytes); ++k) {
            AdConv r(7);
            r.exp_time = 1700000000 + std::int32_t(k);
            r.setChannelCount(kChannels);
            r.setDivider(50);
            r.setPointCount(kPoints);
            if (r.allocateData() != 0)
                std::abort();
            fillSweep(r, k);
            r.setLoaded(true);
            r.setFilePath(p);
            if (r.saveToDataFile(2) != 0)
                std::abort();
        }
        return p;
    }();
    return path;
}

// The caller brings the buffer, so its allocation stays out of the timing. A return of 0 at the
// end of the file or -1 on an error stops the loop, and the result is the bytes read until then.
std::int64_t readAll(const std::string& path, std::vector<char>& chunk)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::int64_t total = 0;
    for (ssize_t n; (n = ::read(fd, chunk.data(), chunk.size())) > 0;)
        total += n;
    ::close(fd);
    return total;
}

void BM_LoadAdDataFile(benchmark::State& state)
{
    const std::string& p = dataFile();
    std::vector<char> chunk(16 << 20);
    readAll(p, chunk);  // warm
    std::int64_t records = 0;
    for (auto _ : state) {
        // Reset in each round, so the counter shows the records of one load and not a sum over the
        // iterations.
        records = 0;
        if (AdConv::loadEveryRecord(p, [&](int, AdConv&) { ++records; }) != 0)
            state.SkipWithError("load failed");
    }
    // Counts bytes as stored on disk, the same measure as the read() baseline; the coder
    // benchmarks count uncoded sample bytes instead.
    state.SetBytesProcessed(state.iterations() * std::int64_t(std::filesystem::file_size(p)));
    state.counters["records"] = double(records);
    state.counters["file_MB"] = double(std::filesystem::file_size(p)) / 1e6;
}

void BM_ReadBaseline(benchmark::State& state)
{
    const std::string& p = dataFile();
    std::vector<char> chunk(16 << 20);
    readAll(p, chunk);
    for (auto _ : state)
        benchmark::DoNotOptimize(readAll(p, chunk));
    state.SetBytesProcessed(state.iterations() * std::int64_t(std::filesystem::file_size(p)));
}

// One channel of one sweep, as 16-bit samples.
const std::vector<std::int16_t>& channel()
{
    static const std::vector<std::int16_t> v = [] {
        AdConv r(7);
        r.setChannelCount(1);
        r.setDivider(50);
        r.setPointCount(kPoints);
        if (r.allocateData() != 0)
            std::abort();
        fillSweep(r, 3);
        // The samples are copied out because r and its storage end with this lambda.
        return std::vector<std::int16_t>(r.rawChannel(0), r.rawChannel(0) + kPoints);
    }();
    return v;
}

constexpr std::int64_t channelBytes = std::int64_t(kPoints) * 2;

void BM_Huffman16Encode(benchmark::State& state)
{
    Huffman16::State s;
    Huffman16::init(s);
    std::int64_t words = 0;
    for (auto _ : state) {
        // A new list in each round, so making and freeing it is timed too, and words is the size
        // of a single encode.
        listT<unsigned short> out(0, kPoints);
        Huffman16::encode(s, channel().data(), channelBytes, &out);
        words = out.count();
    }
    Huffman16::release(s);
    state.SetBytesProcessed(state.iterations() * channelBytes);
    // Coded words are two bytes each: 500,000 words for the 2,000,000 sample bytes would give a
    // ratio of 2.
    state.counters["ratio"] = double(channelBytes) / double(words * 2);
}

void BM_Huffman16Decode(benchmark::State& state)
{
    Huffman16::State s;
    Huffman16::init(s);
    listT<unsigned short> coded(0, kPoints);
    Huffman16::encode(s, channel().data(), channelBytes, &coded);
    std::vector<std::int16_t> out(kPoints);
    for (auto _ : state)
        if (Huffman16::decode(s, coded.data(), coded.count() * 2, channelBytes, out.data()) != 0)
            state.SkipWithError("decode failed");
    Huffman16::release(s);
    // Checks the last round's output after the loop, so the comparison is not timed.
    if (std::memcmp(out.data(), channel().data(), std::size_t(channelBytes)) != 0)
        state.SkipWithError("decoded samples differ");
    state.SetBytesProcessed(state.iterations() * channelBytes);
}

// Two channels decoded side by side, as a record's channels are.
void BM_Huffman16DecodePair(benchmark::State& state)
{
    Huffman16::State s;
    Huffman16::init(s);
    listT<unsigned short> coded(0, kPoints);
    Huffman16::encode(s, channel().data(), channelBytes, &coded);
    Huffman16::State s2;
    Huffman16::init(s2);
    // The views come from s and s2, so both states are released only after the last decode. The
    // jobs share the coded input but each has its own view and output buffer.
    Huffman16::DecodeState d1 = s.decodeView(), d2 = s2.decodeView();
    std::vector<std::int16_t> out1(kPoints), out2(kPoints);
    for (auto _ : state) {
        Huffman16::Job a{&d1, coded.data(), coded.count() * 2, channelBytes, out1.data()};
        Huffman16::Job b{&d2, coded.data(), coded.count() * 2, channelBytes, out2.data()};
        Huffman16::decodePair(a, b);
        if (a.status || b.status)
            state.SkipWithError("decode failed");
    }
    Huffman16::release(s);
    Huffman16::release(s2);
    if (std::memcmp(out1.data(), channel().data(), std::size_t(channelBytes)) != 0 ||
        std::memcmp(out2.data(), channel().data(), std::size_t(channelBytes)) != 0)
        state.SkipWithError("decoded samples differ");
    // Each round yields two channels, 4,000,000 bytes, which makes the rate comparable with the
    // single decode.
    state.SetBytesProcessed(state.iterations() * 2 * channelBytes);
}

void BM_MemcpyBaseline(benchmark::State& state)
{
    std::vector<std::int16_t> out(kPoints);
    for (auto _ : state) {
        std::memcpy(out.data(), channel().data(), std::size_t(channelBytes));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * channelBytes);
}

void BM_ZlibCompress(benchmark::State& state)
{
    std::vector<Bytef> out(compressBound(uLong(channelBytes)));
    uLongf n = 0;
    for (auto _ : state) {
        // compress2 takes the room in n and leaves the compressed size there, so n must be set
        // back to the full buffer before each call.
        n = uLongf(out.size());
        compress2(out.data(), &n, reinterpret_cast<const Bytef*>(channel().data()), uLong(channelBytes),
                  Z_DEFAULT_COMPRESSION);
    }
    state.SetBytesProcessed(state.iterations() * channelBytes);
    state.counters["ratio"] = double(channelBytes) / double(n);
}

void BM_ZlibUncompress(benchmark::State& state)
{
    std::vector<Bytef> packed(compressBound(uLong(channelBytes)));
    uLongf n = uLongf(packed.size());
    compress2(packed.data(), &n, reinterpret_cast<const Bytef*>(channel().data()), uLong(channelBytes),
              Z_DEFAULT_COMPRESSION);
    std::vector<std::int16_t> out(kPoints);
    for (auto _ : state) {
        // Also in and out: the room for the samples in bytes, not in samples.
        uLongf m = uLongf(channelBytes);
        uncompress(reinterpret_cast<Bytef*>(out.data()), &m, packed.data(), n);
    }
    state.SetBytesProcessed(state.iterations() * channelBytes);
}

} // namespace

// The two file benchmarks are measured by wall clock, which includes waiting and work on other
// threads; the coder ones below use the default CPU time.
BENCHMARK(BM_LoadAdDataFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Huffman16Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Huffman16Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Huffman16DecodePair)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibUncompress)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // The result is kept so that the file can be removed after the last benchmark and before the
    // exit code is returned.
    const int r = runBenchmarks(argc, argv,
                                "load: read() of the same file in 16 MiB chunks, page cache warm; coder: memcpy and "
                                "zlib (default level) on the same channel of 1,000,000 samples");
    if (fileMade)
        std::filesystem::remove(dataFile());
    return r;
}
