#include "formats/vendor/BioImageLaserScience.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "formats/tiffFork.h"
#include "formats/vendor/vendorFile.h"

namespace {

// The binning the log names after its first word containing "inned" (from
// byte 100 on): "Binned 2x2"; 1 x 1 when it names none or cannot be read.
vec2<std::int32_t> logBinning(const std::string& logPath)
{
    std::ifstream log(logPath, std::ios::binary);
    if (!log || !log.seekg(100))
        return {1, 1};
    std::string word;
    while (log >> word) {
        if (word.find("inned") == std::string::npos)
            continue;
        int x = 0, y = 0;
        std::string next;
        if (log >> next && std::sscanf(next.c_str(), "%dx%d", &x, &y) == 2 && x > 0 && y > 0)
            return {x, y};
        return {1, 1};
    }
    return {1, 1};
}

} // namespace

BioImageLaserScience::BioImageLaserScience() : BioImage(kPixelU8), BioImageExternalFormat(kPixelU8) {}

BioImageLaserScience::~BioImageLaserScience() = default;

std::string BioImageLaserScience::frameFileName(const std::string& base, std::int64_t k)
{
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%llx", static_cast<unsigned long long>(k + 2));
    return base + suffix;
}

int BioImageLaserScience::readFile(const std::string& path)
{
    if (!vendorfile::hasExtension(path, ".tim"))
        return kStatusError;
    std::ifstream tim(path);
    if (!tim)
        return kStatusError;
    const std::string base = path.substr(0, path.size() - 4);
    // Without its log the set is read unbinned: the .tim file gives the frame size.
    const vec2<std::int32_t> bin = logBinning(vendorfile::sideFileWithExtension(path, ".log"));

    long long count = 0, width = 0, height = 0;
    if (!(tim >> count >> width >> height))
        return kStatusError;
    // A count of 1 or less names no frame; sizes must fit the frame geometry.
    if (count < 2 || width < 1 || height < 1 || width > 0x7FFFFFFF / bin.x || height > 0x7FFFFFFF / bin.y)
        return kStatusError;
    const std::int64_t frames = count - 1;
    const auto frameBytes = vendorfile::product({width, height, 2});
    if (!frameBytes || !vendorfile::product({*frameBytes, frames}))
        return kStatusError;
    if (int st = setupFormat(bin, kPixel12Bit, std::int32_t(width), std::int32_t(height), 1, frames, 1))
        return st;

    std::string line;
    std::getline(tim, line);
    std::int64_t timed = 0;
    while (timed < frames && std::getline(tim, line)) {
        double seconds = 0;
        int n = 0;
        char word[256] = {};
        if (std::sscanf(line.c_str(), "%lf %d %255s", &seconds, &n, word) == 3 && word[0] == 'A')
            if (std::int32_t* e = frameTimeEntry(timed++))
                *e = std::int32_t(std::trunc(seconds * 1000.0));
    }
    for (; timed < frames; ++timed)
        if (std::int32_t* e = frameTimeEntry(timed))
            *e = 0;

    for (std::int64_t k = 0; k < frames; ++k) {
        kv_tiff::Fork frame;
        void* dst = frameData(k, 0, 0, 0);
        // A missing or short frame file leaves its frame empty.
        if (!dst || frame.open(frameFileName(base, k)) != 0 || frame.size() < 6 + *frameBytes)
            continue;
        if (frame.readAt(6, *frameBytes, dst) != 0)
            std::memset(dst, 0, std::size_t(*frameBytes));
    }

    setLoaded(true);
    sourceFormat = formatCode;
    setFilePath(path);
    const std::string name = std::filesystem::path(base).filename().string();
    std::snprintf(data_id, sizeof data_id, "%s", name.c_str());
    title = name;
    setModified(false);
    fitDisplayRange(true, -1, -1, false);
    return 0;
}
