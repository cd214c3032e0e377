#include "formats/vendor/BioImageMetalImage.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "containers/clampedCast.h"
#include "formats/tiffFork.h"
#include "formats/vendor/vendorFile.h"
#include "platform/byteOrder.h"
#include "platform/fileIO.h"
#include "platform/status.h"

namespace {

std::uint32_t pixelTypeOfElementType(const std::string& t)
{
    if (t == "MET_CHAR")
        return kPixelS8;
    if (t == "MET_UCHAR")
        return kPixelU8;
    if (t == "MET_SHORT")
        return kPixelS16;
    if (t == "MET_USHORT")
        return kPixelU16;
    if (t == "MET_INT")
        return kPixelS32;
    if (t == "MET_FLOAT")
        return kPixelFloat;
    return 0;
}

bool isTrue(const std::string& v) { return v == "True" || v == "true" || v == "TRUE" || v == "1"; }

} // namespace

BioImageMetalImage::BioImageMetalImage() : BioImage(kPixelU8), BioImageExternalFormat(kPixelU8) {}

BioImageMetalImage::~BioImageMetalImage() = default;

int BioImageMetalImage::readFile(const std::string& path)
{
    // The header of a data file opened by itself is its ".mhd" sibling, a regular file of its folder.
    const std::string header =
        vendorfile::hasExtension(path, ".raw") ? vendorfile::sideFileWithExtension(path, ".mhd") : path;
    if (header.empty()) {
        // The data file names no header: the header is the file of its name beside it.
        const std::string wanted = std::filesystem::path(path).replace_extension(".mhd").filename().string();
        // A detached NRRD header of its name beside it holds the data's description instead.
        const std::string nrrd = std::filesystem::path(path).replace_extension(".nhdr").filename().string();
        if (!kv::sideFilePath(path, nrrd).empty())
            return errorf("The data file \"%@\" is the data of the NRRD header \"%@\" beside it: open \"%@\".",
                          std::filesystem::path(path).filename().string(), nrrd, nrrd);
        const std::string cause = kv::sideFileFault(path, wanted);
        return errorf("The data file \"%@\" opens with the MetaImage header of its name, \"%@\", which cannot be "
                      "read: %s.",
                      std::filesystem::path(path).filename().string(), wanted,
                      cause.empty() ? "it cannot be read" : cause);
    }
    setFilePath(header);
    std::ifstream text(header);
    if (!text)
        return kStatusError;
    const bool paramsLoaded = loadParamFile(nullptr, -1) == 0;

    long long dims[4] = {0, 0, 1, 1};
    std::uint32_t type = 0;
    bool typeGiven = false, compressed = false, msbFirst = false;
    int components = 1;
    double spacing[4] = {0, 0, 0, 0};
    int spacings = 0;
    std::string dataName;
    std::string line;
    while (std::getline(text, line)) {
        std::istringstream in(line);
        std::string key, equals;
        if (!(in >> key >> equals) || equals != "=")
            continue;
        if (key == "DimSize") {
            for (int i = 0; i < 4 && in >> dims[i]; ++i) {
            }
        } else if (key == "ElementType") {
            std::string t;
            in >> t;
            typeGiven = true;
            type = pixelTypeOfElementType(t);
        } else if (key == "ElementSpacing") {
            while (spacings < 4 && in >> spacing[spacings])
                ++spacings;
        } else if (key == "ElementDataFile") {
            std::getline(in >> std::ws, dataName);
            while (!dataName.empty() && (dataName.back() == '\r' || dataName.back() == ' '))
                dataName.pop_back();
            if (dataName == "LOCAL")
                break;  // the pixels follow in the header file itself
        } else if (key == "CompressedData") {
            std::string v;
            in >> v;
            compressed = isTrue(v);
        } else if (key == "ElementNumberOfChannels") {
            in >> components;
        } else if (key == "BinaryDataByteOrderMSB" || key == "ElementByteOrderMSB") {
            std::string v;
            in >> v;
            msbFirst = isTrue(v);
        }
    }
    // The pixels are used as stored: data that would need decoding or a pixel
    // type of their own cannot be shown truthfully.
    if (compressed)
        return errorf("The MetaImage's data are compressed (\"CompressedData = True\" in \"%@\"): compressed "
                      "MetaImage files are not read.",
                      std::filesystem::path(header).filename().string());
    // A MetaImage in one file (".mha") keeps its pixels after its header.
    if (dataName == "LOCAL")
        return errorf("The MetaImage's data are in its header file (\"ElementDataFile = LOCAL\" in \"%@\"): "
                      "MetaImage files in one file are not read.",
                      std::filesystem::path(header).filename().string());
    if (dataName.empty() || !typeGiven || type == 0 || compressed || components < 1 || components > maxChannels)
        return kStatusError;
    const long long width = dims[0], height = dims[1], slices = dims[2], frames = dims[3];
    if (width < 1 || height < 1 || slices < 1 || frames < 1 || width > 0x7FFFFFFF || height > 0x7FFFFFFF ||
        slices > 0x7FFFFFFF)
        return kStatusError;
    const int bpp = bytesPerPixelOfType(type);
    // Several components per pixel are stored interleaved; each becomes a channel.
    const auto planeBytes = vendorfile::product({width, height, bpp, components});
    const auto total = planeBytes ? vendorfile::product({*planeBytes, slices, frames}) : std::nullopt;
    // The data file is a regular file of the header's folder.
    const std::string dataPath = kv::sideFilePath(header, dataName);
    // Data spread over a list of files are not read.
    if (dataPath.empty())
        return dataName.rfind("LIST", 0) == 0 ? kStatusError : kv::sideFileRefused(header, dataName);
    kv_tiff::Fork data;
    if (!total || data.open(dataPath) != 0 || data.size() <= 0)
        return kStatusError;
    if (data.size() < *total)
        return errorf("The MetaImage data file \"%@\" is cut short: its header \"%@\" announces %ld bytes, but the "
                      "file holds %ld bytes.",
                      std::filesystem::path(dataPath).filename().string(),
                      std::filesystem::path(header).filename().string(), std::int64_t(*total),
                      std::int64_t(data.size()));

    if (int st = setupFormat({1, 1}, type, std::int32_t(width), std::int32_t(height), components, frames,
                             std::int32_t(slices)))
        return st;
    std::vector<unsigned char> interleaved(components > 1 ? std::size_t(*planeBytes) : 0);
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    for (long long t = 0; t < frames; ++t)
        for (long long z = 0; z < slices; ++z) {
            void* dst = components > 1 ? interleaved.data() : frameData(t, 0, 0, z);
            if (!dst)
                return kStatusError;
            if (kvStatus st = data.readAt((t * slices + z) * *planeBytes, *planeBytes, dst))
                return int(st);
            if (msbFirst && bpp > 1)
                kv::swapBytes(dst, *planeBytes, bpp);
            for (int c = 0; c < components && components > 1; ++c) {
                auto* out = static_cast<unsigned char*>(frameData(t, c, 0, z));
                if (!out)
                    return kStatusError;
                for (std::size_t i = 0; i < pixels; ++i)
                    std::memcpy(out + i * bpp, interleaved.data() + (i * components + c) * bpp, bpp);
            }
        }
    if (spacings >= 1)
        scaleBar.pixelSizeUm = float(spacing[0]);
    if (spacings >= 3)
        zStepUm = float(spacing[2]);
    if (spacings >= 4)
        setFrameIntervalTicks(clampedCast<std::int64_t>(spacing[3]));

    setLoaded(true);
    title = std::filesystem::path(header).filename().string();
    if (!paramsLoaded)
        fitDisplayRange(true, 0, -1, false);
    return 0;
}
