#pragma once
// An opened NIfTI-1 or NIfTI-2 volume file (".nii", or ".nii.gz" inflated
// first into a file of its own in the user's private temporary folder): the
// file mapped into memory, its header's sizes, voxel sizes and type, and the
// first voxel. The voxels stay in the file; the mapping is private, so a
// write into it changes the memory alone, never the file.
//
// The size field must read 348 or 540, in either byte order, the magic "n+1"
// or "n+2". The voxels of a big-endian file are read into memory of their own
// and turned into this machine's order there. What the header announces must lie inside the
// file (vox_offset, at least 352, plus the voxels of every dimension up to
// dim[0]); sizes must fit in 32 bits. Dimensions beyond dim[0] count as 1,
// and a dim[4] of 0, as writers of 3-D files leave it, is one frame.
//
// A ".gz" file is inflated as far as its header says: the header first, then
// vox_offset plus the voxel bytes it announces and nothing after them; a
// stream that announces more than the temporary folder has room for, or more
// than its compressed bytes can hold, is refused before anything is written,
// and a copy that fails on the way is removed. A cut stream is told as cut
// short; one that lacks only its gzip trailer holds every voxel and opens.
//
// Voxels whose offset does not suit their type's alignment are copied into
// memory of their own, whose voxels start where their type can be read.
//
// A mapped file that another program cuts or rewrites while it is open does
// not end the process: the pages that can no longer be read read zeros, and
// changed() answers true from then on.
//
// Refusals answer 270 for a file that is not a NIfTI file or
// has a datatype the format does not have, 266 with the cause stored for a
// header whose numbers lie or a file that is cut, 256 for a missing or
// unreadable file (266 with the cause for one that is no regular file).
#include <cstdint>
#include <string>

#include "platform/fileIO.h"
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
    // Whether the file under the mapping was cut or written since it was opened.
    bool changed() const;

    const std::uint8_t* data = nullptr;  // the file's bytes
    std::uint64_t length = 0;
    std::string tempPath;  // the inflated copy of a ".gz" file

    std::int32_t datatype = 0;
    std::int32_t dims[4] = {0, 0, 0, 0};  // width, height, planes, frames
    std::int32_t dim5 = 0;                // components per voxel (1 when dim[0] < 5)
    double voxelXY[2] = {0, 0};  // micrometres
    double voxelZ = 0;
    double timeStepMs = 0;
    std::int32_t intentCode = 0;
    std::int32_t bitpix = 0;
    std::uint8_t bytesPerVoxel = 0;
    bool bigEndian = false;  // the file's byte order; its voxels are turned in memory
    std::uint64_t voxelOffset = 0;
    const std::uint8_t* voxels = nullptr;
    // The bytes of the voxels of the first four dimensions.
    std::uint64_t voxelBytes() const;
    // The bytes of every voxel the header announces (components, dim[6] and dim[7] included).
    std::uint64_t announcedBytes = 0;

private:
    kv::MappedFile mapping_;
    void* copy_ = nullptr;  // the aligned copy, when the voxels are not mapped
    std::size_t copyBytes_ = 0;
};

// The header of one generation into the record (bytes: the header's bytes,
// length: the file's length): 0, 270, or 266 with the cause stored.
kvStatus parseNifti1Header(NiftiVolumeFile& file, const std::uint8_t* bytes, std::uint64_t length);
kvStatus parseNifti2Header(NiftiVolumeFile& file, const std::uint8_t* bytes, std::uint64_t length);
// Bytes per voxel of a NIfTI datatype; -1 for a datatype the format does not have.
int niftiBytesPerVoxel(std::int32_t datatype);
