#pragma once
// An opened NIfTI-1 or NIfTI-2 volume file (".nii", or ".nii.gz" inflated
// first into a file of its own in the user's private temporary folder): the
// whole file mapped into memory, its header's sizes, voxel sizes and type,
// and the first voxel. The voxels stay in the file; the mapping is private,
// so a write into it changes the memory alone, never the file.
//
// Only the little-endian layout is read: the size field must read 348 or 540,
// the magic "n+1" or "n+2". What the header announces must lie inside the
// file (vox_offset, at least 352, plus width x height x planes x frames
// voxels); sizes must fit in 32 bits. A dim[4] of 0, as writers of 3-D files
// leave it, is one frame. Refusals answer 270; a missing or unreadable file
// 256.
#include <cstdint>
#include <string>

#include "platform/status.h"

struct NiftiVolumeFile {
    NiftiVolumeFile() = default;
    ~NiftiVolumeFile() { close(); }
    NiftiVolumeFile(const NiftiVolumeFile&) = delete;
    NiftiVolumeFile& operator=(const NiftiVolumeFile&) = delete;

    // Opens the file at path; a file ending exactly in ".gz" is inflated first.
    // An earlier file of the record, and its inflated copy, go.
    kvStatus open(const std::string& path);
    // Unmaps the file and removes the inflated copy.
    void close();

    const std::uint8_t* data = nullptr;  // the mapping
    std::uint64_t length = 0;
    std::string tempPath;  // the inflated copy of a ".gz" file

    std::int32_t datatype = 0;
    std::int32_t dims[4] = {0, 0, 0, 0};  // width, height, planes, frames
    std::int32_t dim5 = 0;
    double voxelXY[2] = {0, 0};  // micrometres
    double voxelZ = 0;
    double timeStepMs = 0;
    std::int32_t intentCode = 0;
    std::int32_t bitpix = 0;
    std::uint8_t bytesPerVoxel = 0;
    std::uint64_t voxelOffset = 0;
    const std::uint8_t* voxels = nullptr;
    // The bytes of all voxels the header announces.
    std::uint64_t voxelBytes() const;
};

// The header of one generation into the record (bytes: the whole mapping): 0 or 270.
kvStatus parseNifti1Header(NiftiVolumeFile& file, const std::uint8_t* bytes, std::uint64_t length);
kvStatus parseNifti2Header(NiftiVolumeFile& file, const std::uint8_t* bytes, std::uint64_t length);
// Bytes per voxel of a NIfTI datatype; -1 for a datatype the format does not have.
int niftiBytesPerVoxel(std::int32_t datatype);
