// The readers of the reference-brain and reshape files on any bytes; the first
// byte picks the reader, the rest is the file: 0 a JSON region table, 1 the
// reshape settings (a property list, as the preferences keep them) with the
// request and the sizes they give for a small stack, 2 a detached NRRD header
// (".nhdr") beside a data file of its own, every plane of what opens touched.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/atlas/ReferenceBrain.h"
#include "formats/nifti/NrrdVolume.h"
#include "formats/reshape/reshapeDialog.h"
#include "formats/reshape/reshapeOperation.h"
#include "fuzz/fuzzSupport.h"
#include "image/pixels/pixelType.h"
#include "image/sequence/SeqImageOffline.h"
#include "platform/plist.h"

namespace {

void reshapeSettings(const std::uint8_t* data, std::size_t size)
{
    kv::Value read;
    if (kv::plist::read(data, size, read) != 0 || !read.isDictionary())
        return;
    // As the dialog takes them: the stored values over the defaults.
    kv::Value settings = reshapeDefaultSettings();
    for (const auto& [key, value] : read.entries())
        settings.set(key, value);
    SeqImageOffline image(false);
    if (image.setupFormat({1, 1}, kPixelU8, 12, 10, 2, 1, 4) != 0)
        return;
    const ReshapeRequest request = reshapeRequestFromDictionary(image, settings);
    reshapeFilePaths(image, request, "/nonexistent/cell.tif", 0);
    reshapeResampledVoxelSize(image, request);
    const bool sized = std::all_of(request.targetVoxelUm, request.targetVoxelUm + 3, [](double v) { return v > 0; }) &&
                       std::all_of(request.bin, request.bin + 3, [](std::int32_t b) { return b > 0; });
    if (sized && request.firstPlane >= 0 && request.firstPlane <= request.lastPlane && request.lastPlane < 4)
        reshapeSampledSize(image, request.binMode ? nullptr : request.targetVoxelUm, request.bin, nullptr,
                           request.firstPlane, request.lastPlane);
}

void detachedNrrd(const std::uint8_t* data, std::size_t size)
{
    // A folder of this process holding the header and the data files it may name.
    const std::string marker = inputFile("nhdr", nullptr, 0);
    std::remove(marker.c_str());
    const std::string dir = marker + ".d";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::vector<std::uint8_t> voxels(4096);
    for (std::size_t i = 0; i < voxels.size(); ++i)
        voxels[i] = std::uint8_t(i * 7);
    for (const char* name : {"/data.raw", "/data2.raw"})
        if (std::FILE* f = std::fopen((dir + name).c_str(), "wb")) {
            std::fwrite(voxels.data(), 1, voxels.size(), f);
            std::fclose(f);
        }
    const std::string header = dir + "/input.nhdr";
    if (std::FILE* f = std::fopen(header.c_str(), "wb")) {
        if (size > 0)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    kvStatus status = 0;
    if (auto image = openNrrdImage(header, true, &status)) {
        for (int p = 0; p < std::min(image->planeCount, 64); ++p)
            image->frameData(0, 0, 0, p);
        finishBackgroundLoad(*image);
    }
    std::filesystem::remove_all(dir, ec);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    switch (data[0] % 3) {
    case 0: {
        const std::string path = inputFile("regions.json", data + 1, size - 1);
        ReferenceBrain brain;
        std::string why;
        if (brain.setupAcronymTable(path, &why)) {
            brain.selectedRows = {0, brain.regionRows.size() - 1, brain.regionRows.size()};
            brain.selectedIndice();
        }
        std::remove(path.c_str());
        break;
    }
    case 1: reshapeSettings(data + 1, size - 1); break;
    default: detachedNrrd(data + 1, size - 1); break;
    }
    kv::dispatch::drainMainQueue();
    return 0;
}
