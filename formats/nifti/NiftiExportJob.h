#pragma once
// The frame drivers of the NIfTI export: after a file's header they write the
// voxels of every frame of one channel (or of all channels summed), frame
// after frame, x fastest, then y, then z.
//
// The plane driver writes one output plane at a time: binned, mirrored
// (invertX, invertY), turned about z and with the planes in reverse order
// (invertZ) as asked; an unbinned, unturned plane goes to the sink straight
// from the image's memory. The volume driver serves quarter turns about x or
// y, which mix the planes: it assembles each frame's volume in a mapped
// scratch file and writes it whole.
//
// Merged channels are summed in single precision and written as float voxels
// (the header says so too). Both drivers stop between planes when the abort
// flag is set (257); a plane the provider does not have or a scratch volume
// that cannot be made gives 256.
#include <cstdint>
#include <functional>

#include "formats/nifti/VolumeFileWriter.h"
#include "formats/nifti/niftiKernels.h"
#include "image/document/BioImage.h"
#include "platform/status.h"

// Writes bytes to the open file: 0, or the status of the failed write.
using NiftiSink = VolumeSink;

struct NiftiExportJob {
    BioImage* image = nullptr;
    BioImage::PlaneProvider provider;
    std::uint8_t* abortFlag = nullptr;  // set by another thread; read between planes
    std::int64_t frameCount = 1, channelCount = 1;
    std::int32_t pixelType = 1;
    std::int64_t planeCount = 1;   // Z
    std::int64_t planeBytes = 0;   // one source plane, W x H pixels
    std::int32_t binnedSize[2] = {0, 0};  // Wb, Hb
    std::int32_t planeSize[2] = {0, 0};   // W, H
    std::int32_t bin = 1;
    std::uint8_t invertX = 0, invertY = 0, invertZ = 0;
    std::uint8_t rotate90aroundX = 0, rotate90aroundY = 0, rotate90aroundZ = 0;
    NiftiAxisLayout layout;            // volume driver
    std::int32_t outputSize[3] = {0, 0, 0};  // X', Y', Z' of the driver chosen
    std::int32_t origin[3] = {0, 0, 0};      // volume driver
    std::uint8_t merge = 0;
    // Which image axis each output axis comes from: 0 x, 1 y, 2 the planes.
    std::int32_t sourceAxis[3] = {0, 1, 2};

    // The job of an image's export: sizes from the image, the axis layout from
    // the flags (inversion and rotation bytes 0-2 for x, y, z). Merge only with
    // two or more channels.
    static NiftiExportJob make(BioImage& image, const BioImage::PlaneProvider& provider, std::uint8_t* abortFlag,
                               std::int32_t bin, bool merge, std::uint32_t inversionFlags,
                               std::uint32_t rotationFlags);
    // Whether the volume driver serves the job (a turn about x or y).
    bool byVolume() const { return rotate90aroundX || rotate90aroundY; }
    // Bytes of a voxel as written: 4 for merged channels, else the pixel type's.
    int voxelBytes() const;
    // The bytes of one frame's voxels.
    std::int64_t frameBytes() const;

    kvStatus writeFramesByPlane(int channel, const NiftiSink& sink) const;
    kvStatus writeFramesByVolume(int channel, const NiftiSink& sink) const;
    kvStatus writeFrames(int channel, const NiftiSink& sink) const
    {
        return byVolume() ? writeFramesByVolume(channel, sink) : writeFramesByPlane(channel, sink);
    }

private:
    bool aborted() const;
};
