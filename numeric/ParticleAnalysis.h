#pragma once
// The connected-component labeller of byte volumes: a volume whose voxels of
// one value are grouped into 6-connected particles (4-connected in a volume of
// depth 1), each a list of voxel coordinates in raster order (ascending z,
// then y, then x). Masks, the particle engine over frames, the 3-D particle
// analysis and the tracking all label through it.
//
// The labeller unites runs of voxels along x (found plane by plane in
// parallel, 8 bytes a run) and needs no sort; the flood fill works on the
// calling thread with one buffer (6 bytes per voxel) as queue, result and sort
// space, without recursion. The abort flag
// may be raised by another thread at any time: the work then stops with 280
// at the next test point.
#include <atomic>
#include <cstdint>

#include "containers/cubeT.h"
#include "containers/geometry.h"
#include "containers/heapT.h"
#include "containers/refsT.h"

// The flag another thread raises to stop a long computation (nonzero: stop).
using AbortFlag = std::atomic<std::uint8_t>;

inline constexpr std::int64_t kStatusAborted = 280;
// The largest side a labelled volume may have: coordinates are signed 16-bit.
inline constexpr std::int64_t kMaxParticleSide = 32767;

// Raster key of a voxel: x + 65536 y + 4294967296 z, each taken as unsigned 16-bit.
inline std::uint64_t voxelRasterKey(const vec3<short>& v)
{
    return std::uint64_t(std::uint16_t(v.x)) | (std::uint64_t(std::uint16_t(v.y)) << 16) |
           (std::uint64_t(std::uint16_t(v.z)) << 32);
}

struct ParticleAnalysis {
    cubeTb<unsigned char> volume;
    refsT<heapT<vec3<short>>> particles;

    ParticleAnalysis() = default;
    // A cleared volume of the given size (no storage when it cannot be had).
    ParticleAnalysis(std::int64_t width, std::int64_t height, std::int64_t depth)
        : volume(width, height, depth, true) {}
    ParticleAnalysis(const ParticleAnalysis&) = delete;
    ParticleAnalysis& operator=(const ParticleAnalysis&) = delete;

    // Turns every 6-connected group of voxels holding match into a particle and
    // overwrites those voxels with the low byte of mark. The previous particle
    // list is always discarded first. 0 when done; -108 when the work memory
    // (16 bytes a run of matching voxels) cannot be had; 256 with a message for a side over 32767
    // or a mark equal to match; 280 when stopped by the abort flag, in which
    // case the particle list is left empty and the volume as it was; the
    // status of a failed voxel-list allocation.
    std::int64_t labelParticles(unsigned char match, int mark, const AbortFlag* abort = nullptr);

    // Reorders the particles by voxel count, largest first (equal counts in any order).
    void sortParticlesBySize();
};

// Fills the 6-connected region of voxels holding match that contains the seed
// (x, y, z) with mark and leaves its voxel coordinates, in raster order, in the
// first count entries of buffer (capacity entries; callers give the volume's
// voxel count). zLimits, when given, bounds the fill to planes zLimits[0] ..
// zLimits[1] (clamped into the volume); a single plane gives 4-connectivity.
// 0 when done (count 0 when the seed does not match), 280 when stopped by the
// abort flag, 256 with a message when the limits of the labeller are broken or
// the buffer is too small for the region.
std::int64_t floodFill3D(cubeT<unsigned char>& volume, vec2<int> seed, int z, std::int64_t& count,
                         unsigned char match, unsigned char mark, vec3<short>* buffer, std::int64_t capacity,
                         const int* zLimits, const AbortFlag* abort);

// Sorts count voxels into raster order, radix sort on six byte digits (quick
// sort below 64 items); temp holds at least count entries and is overwritten.
// 0, or 280 when stopped.
std::int64_t sortVoxelList(vec3<short>* items, std::int64_t count, vec3<short>* temp, const AbortFlag* abort);
// Sorts items first .. last (inclusive) into raster order; 0, or 280 when stopped.
std::int64_t quickSortVoxelList(vec3<short>* items, std::int64_t first, std::int64_t last, const AbortFlag* abort);

// Whether another thread asked to stop (a null flag never does).
inline bool abortRequested(const AbortFlag* abort)
{
    return abort && abort->load(std::memory_order_relaxed) != 0;
}
