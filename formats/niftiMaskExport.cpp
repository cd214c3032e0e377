// The plane mask of an image as a gzip-compressed NIfTI-1 volume, written with
// the NIfTI library (its NIfTI-2 interface, asked for a NIfTI-1 file) to a
// temporary name beside the target and renamed into place when complete.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <nifti2_io.h>

#include "image/document/BioImage.h"
#include "image/document/BioImageMask.h"
#include "platform/status.h"
#include "platform/tempFolder.h"

namespace {

bool endsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The mask file's path for the chosen one; empty when it is no NIfTI name.
std::string maskPathFor(const std::string& chosen)
{
    std::string base;
    if (endsWith(chosen, ".nii.gz"))
        base = chosen.substr(0, chosen.size() - 7);
    else if (endsWith(chosen, ".nii"))
        base = chosen.substr(0, chosen.size() - 4);
    else
        return std::string();
    return base + (endsWith(base, "_mask") ? ".nii.gz" : "_mask.nii.gz");
}

std::int64_t writeMask(BioImage& image, const std::string& chosen, bool everyZ, std::string* written)
{
    const std::string target = maskPathFor(chosen);
    if (target.empty())
        return errorf("The file name must end in \".nii\" or \".nii.gz\".");
    BioImage::Mask masks(image);
    if (!validateFrameMasks(image) || masks.planeMasks().count() < 1)
        return kStatusError;
    const vec2<std::int64_t> size = masks.planeSize(0);
    const heapT<unsigned char>* plane = masks.planeMasks().at(0);
    if (size.x <= 0 || size.y <= 0 || !plane || !plane->data())
        return kStatusError;
    const std::int64_t slices = everyZ ? std::max<std::int32_t>(image.planeCount, 1) : 1;

    const std::int64_t dims[8] = {3, size.x, size.y, slices, 1, 1, 1, 1};
    nifti_image* nim = nifti_make_new_nim(dims, DT_UINT8, 1);
    if (!nim)
        return kMacMemFullErr;
    auto* voxels = static_cast<unsigned char*>(nim->data);
    const unsigned char* bits = plane->data();
    for (std::int64_t i = 0; i < size.x * size.y; ++i)
        voxels[i] = ((bits[i / 8] >> (i % 8)) & 1) ? 0 : 1;  // NIfTI rows run along x like ours
    for (std::int64_t z = 1; z < slices; ++z)
        std::copy(voxels, voxels + size.x * size.y, voxels + z * size.x * size.y);
    const double pixel = image.scaleBar.pixelSizeUm > 0 ? image.scaleBar.pixelSizeUm : 1.0;
    nim->dx = nim->pixdim[1] = pixel * std::max(1, int(image.binning.x));
    nim->dy = nim->pixdim[2] = pixel * std::max(1, int(image.binning.y));
    nim->dz = nim->pixdim[3] = image.zStepUm > 0 ? image.zStepUm : 1.0;
    nim->xyz_units = NIFTI_UNITS_MICRON;
    nim->nifti_type = NIFTI_FTYPE_NIFTI1_1;

    // Written under a temporary name in the same folder, then renamed.
    const std::filesystem::path dest(target);
    const std::string temporary =
        (dest.parent_path() / ("." + kv::newUUIDString() + "_part.nii.gz")).string();
    std::int64_t status = 0;
    if (nifti_set_filenames(nim, temporary.c_str(), 0, 1) != 0) {
        status = kStatusError;
    } else {
        nifti_image_write(nim);  // reports nothing: the file is checked below
    }
    nifti_image_free(nim);
    std::error_code ec;
    if (status == 0 && (!std::filesystem::exists(temporary, ec) || std::filesystem::file_size(temporary, ec) == 0))
        status = errorf("The mask file could not be written.");
    if (status == 0 && std::rename(temporary.c_str(), target.c_str()) != 0)
        status = macErrorFromErrno(errno);
    if (status != 0)
        std::filesystem::remove(temporary, ec);
    else if (written)
        *written = target;
    return status;
}

} // namespace

bool kdNiftiMaskExportInstalled = (BioImage::Mask::niftiWriter() = writeMask, true);
