// Reading a 1 GiB uncompressed 16-bit stack (2048 x 2048 x 128, one strip a
// page) with the tracing library's reader, in little- and big-endian byte
// order, next to a libtiff TIFFReadEncodedStrip loop over the same file.
#include <benchmark/benchmark.h>

#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/benchMain.h"
#include "neuron/ns/src/image/nsio.h"

namespace {

constexpr std::uint32_t kW = 2048, kH = 2048, kPages = 128;

std::string fileName(bool big)
{
    const char* t = std::getenv("TMPDIR");
    return std::string(t && *t ? t : "/tmp") + "/bench_stack_" + std::to_string(::getpid()) + (big ? "_mm" : "_ii") +
           ".tif";
}

// Written with libtiff: "wl" little-endian, "wb" big-endian.
const std::string& stackFile(bool big)
{
    static std::string names[2];
    std::string& name = names[big];
    if (!name.empty())
        return name;
    name = fileName(big);
    TIFF* t = TIFFOpen(name.c_str(), big ? "wb" : "wl");
    std::vector<std::uint16_t> page(std::size_t(kW) * kH);
    for (std::uint32_t z = 0; z < kPages; ++z) {
        for (std::size_t i = 0; i < page.size(); ++i)
            page[i] = std::uint16_t(i * 7 + z * 13);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kW);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, kH);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kH);
        TIFFWriteEncodedStrip(t, 0, page.data(), tmsize_t(page.size() * 2));
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    return name;
}

void BM_libtiffStrips(benchmark::State& state)
{
    const std::string& name = stackFile(state.range(0) != 0);
    std::vector<std::uint8_t> buffer(std::size_t(kW) * kH * kPages * 2);
    for (auto _ : state) {
        TIFF* t = TIFFOpen(name.c_str(), "r");
        std::size_t at = 0;
        do {
            for (tstrip_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
                const tmsize_t n = TIFFReadEncodedStrip(t, s, buffer.data() + at, tmsize_t(-1));
                if (n > 0)
                    at += std::size_t(n);
            }
        } while (TIFFReadDirectory(t));
        TIFFClose(t);
        if (at != buffer.size())
            state.SkipWithError(("libtiff read " + std::to_string(at) + " bytes").c_str());
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(buffer.size()));
}

void BM_nsTiffRead(benchmark::State& state)
{
    const std::string& name = stackFile(state.range(0) != 0);
    ns_io_install_tiff_adapters();
    std::vector<std::uint8_t> buffer(std::size_t(kW) * kH * kPages * 2);
    for (auto _ : state) {
        NsFile file;
        ns_file_construct(&file);
        TiffIoData io{nullptr, &file};
        TiffFile tiff;
        tiff_file_construct(&tiff);
        if (tiff_file_read_into(&tiff, name.c_str(), buffer.data(), buffer.size(), nullptr, nullptr, &io) != 0)
            state.SkipWithError("read failed");
        tiff_file_destruct(&tiff, &io);
        ns_file_destruct(&file);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(buffer.size()));
}

} // namespace

BENCHMARK(BM_libtiffStrips)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_nsTiffRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    const int status = runBenchmarks(argc, argv,
                                     "a libtiff TIFFReadEncodedStrip loop over the same file (Arg 0 little-endian, "
                                     "Arg 1 big-endian), files in $TMPDIR");
    for (bool big : {false, true})
        std::remove(fileName(big).c_str());
    return status;
}
