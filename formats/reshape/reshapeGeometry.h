#pragma once
// The numbers of a volume reshape: its settings (ReshapeRequest), the voxel
// counts of the resampled cut-out, the transform that mirrors and turns it
// into the final volume with that volume's size (ReshapeTransform), and the
// final voxel size.
//
// The transform maps a resampled voxel (x, y, z, 1) to the final volume: the
// point is mirrored first, then turned about z, then x, then y
// (m = Ry Rx Rz S, single precision). With quarter turns only, the matrix is
// rounded to a signed permutation and every voxel lands inside the final
// volume; otherwise the final box covers the eight turned corners.
//
// Final voxel size: the physical length of one step along each final axis,
// measured in the resampled volume. The final volume is sampled at unit
// steps of the inverse transform, so a step along final axis a is the source
// step n_a (column a of the inverse's linear part), of length
// sqrt((n_a.x vx)^2 + (n_a.y vy)^2 + (n_a.z vz)^2). For quarter turns and
// mirrors that is the voxel size of the source axis landing on axis a; for
// other angles it stays positive (45 degrees about z with equal x and y
// sizes keeps vx), where the size of the forward image of (vx, vy, vz)
// would fall to 0.
#include <array>
#include <cstdint>
#include <vector>

#include "containers/geometry.h"
#include "containers/reshapeTransform.h"
#include "platform/value.h"

class BioImage;

struct ReshapeRequest {
    std::int64_t firstPlane = 0, lastPlane = 0;  // 0-based, inclusive
    std::vector<std::int64_t> channels;          // 0-based, ascending
    std::int32_t roiCount = 0;                   // 0: the whole frame, one output
    bool merge = false;
    bool binMode = false;
    std::int32_t bin[3] = {1, 1, 1};
    double targetVoxelUm[3] = {1, 1, 1};
    std::int32_t mirrorFlags = 0;  // bit 0 x, bit 8 y, bit 16 z
    double rotation[3] = {0, 0, 0};  // degrees about x, y, z
    std::int32_t destination = 0;    // 0 new image windows, 1 ".nii.gz", 2 ".nrrd"
};

// The plane range of the dialog's 1-based zfrom and zto for an image of
// planeCount planes: {first, last}, 0-based, first <= last.
std::array<std::int64_t, 2> reshapePlaneRange(double zfrom, double zto, std::int64_t planeCount);

// Voxel counts of the resampled cut-out (planes first..last, rectangle in
// unbinned pixels or none): by the target voxel size (micrometres) when
// given, else by the bin factors. Each given value must be positive.
std::array<std::int32_t, 3> reshapeSampledSize(BioImage& image, const double* targetVoxelUm, const std::int32_t* bin,
                                               const rectT<int>* rect, std::int64_t first, std::int64_t last);

// Fills the transform from the resampled size, the mirror flags and the
// angles in degrees.
void makeReshapeTransform(ReshapeTransform& t, std::int32_t width, std::int32_t height, std::int32_t depth,
                          std::int32_t mirrorFlags, double rx, double ry, double rz);

// Bit 0, 8 and 16 set for the keys whose values are true (a missing key is false).
std::int32_t boolFlagsFromDictionaryKeys(const kv::Value& d, const char* k1, const char* k2, const char* k3);

// The voxel size of the resampled volume (micrometres): by the bin factors
// and the image's calibration, or the target voxel size.
std::array<double, 3> reshapeResampledVoxelSize(const BioImage& image, const ReshapeRequest& request);
// The final voxel size (see above).
std::array<double, 3> reshapeFinalVoxelSize(const ReshapeTransform& t, const std::array<double, 3>& resampled);
