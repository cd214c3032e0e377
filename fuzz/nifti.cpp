// The volume readers on any bytes: the bytes as a NIfTI file (".nii"), as a
// compressed one (".nii.gz", inflated first) and as a NRRD file, each opened
// as an image whose every voxel is then read.
#include <cstdio>

#include "formats/nifti/BioImageNii.h"
#include "formats/nifti/NrrdVolume.h"
#include "fuzz/fuzzSupport.h"

namespace {

// Reads every voxel of every plane, as the image's window and analyses would.
unsigned touchVoxels(BioImage& image)
{
    const std::int64_t plane = std::int64_t(image.subRect(0).s.x) * image.subRect(0).s.y * image.bytesPerPixel();
    unsigned sum = 0;
    for (std::int64_t f = 0; f < image.frameCount(); ++f)
        for (int z = 0; z < image.planeCount; ++z)
            if (const auto* p = static_cast<const unsigned char*>(image.frameData(f, 0, 0, z)))
                for (std::int64_t i = 0; i < plane; ++i)
                    sum += p[i];
    return sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    volatile unsigned sink = 0;
    for (const char* name : {"input.nii", "input.nii.gz"}) {
        const std::string path = inputFile(name, data, size);
        BioImageNii image;
        if (image.openFile(path, nullptr) == 0)
            sink = sink + touchVoxels(image);
        std::remove(path.c_str());
    }
    const std::string nrrd = inputFile("input.nrrd", data, size);
    kvStatus status = 0;
    if (std::unique_ptr<BioImageExternalFormat> image = openNrrdImage(nrrd, false, &status))
        sink = sink + touchVoxels(*image);
    std::remove(nrrd.c_str());
    kv::dispatch::drainMainQueue();
    return 0;
}
