#include "formats/vendor/BioImageLaserScience.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "formats/tiffFork.h"
#include "platform/status.h"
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

// Whether the frame file is a regular file of at least bytes bytes.
bool hasFrameFile(const std::string& path, std::int64_t bytes)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return false;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    return !ec && size >= std::uintmax_t(bytes);
}

int missingFrameFile(const std::string& path)
{
    return int(errorf("The frame file %@ is missing or shorter than a frame.",
                      std::filesystem::path(path).filename().string()));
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
    // Each frame has a file of its own: a head that names more frames than
    // there are files, or files shorter than a frame, is refused before
    // anything is allocated.
    for (std::int64_t k = 0; k < frames; ++k)
        if (!hasFrameFile(frameFileName(base, k), 6 + *frameBytes))
            return missingFrameFile(frameFileName(base, k));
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
        if (!dst)
            return kStatusError;
        // A frame file that went or shrank since it was looked at is reported too.
        const std::string name = frameFileName(base, k);
        if (!hasFrameFile(name, 6 + *frameBytes) || frame.open(name) != 0 || frame.size() < 6 + *frameBytes ||
            frame.readAt(6, *frameBytes, dst) != 0)
            return missingFrameFile(name);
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
