#pragma once
// The distance-transform watershed of a binary voxel cube, as plain functions
// on dense arrays in x-fastest order (voxel (x, y, z) of an nx x ny x nz cube
// at x + nx (y + ny z)). Every cube carries a one-voxel frame of background:
// no routine tests bounds when it visits a neighbour, so callers pad the
// voxel cube by one voxel on each side first. The abort flag (may be none)
// is only read; a set flag stops a routine at its next test.
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

// 3-4-5 chamfer distance of every mask voxel to the nearest background voxel
// (a face step costs 3), 0 on the background; two passes over the interior.
void distanceTransform3D(const std::uint8_t* mask, int nx, int ny, int nz, std::uint16_t* out);

// The h-maxima transform: out = distance - h (0 where distance <= h), then
// raised by reconstruction under the distance from its local candidates.
void hMaximaTransform3D(const std::uint16_t* distance, std::uint16_t* out, int nx, int ny, int nz, std::uint16_t h,
                        const std::atomic<bool>* abort);

// Labels 1, 2, ... each 6-connected plateau of non-zero values that no
// neighbour exceeds; labels must be 0 on entry. The number of labels (0 when
// cancelled or when a side is below 3).
int regionalMaxima3D(const std::uint16_t* values, std::int32_t* labels, int nx, int ny, int nz,
                     const std::atomic<bool>* abort);

// Floods the mask voxels from the labelled seeds, highest distance first: a
// voxel takes the label of its labelled neighbour of largest distance. Mask
// voxels of objects without a seed keep 0.
void watershedFlood3D(const std::uint8_t* mask, const std::vector<std::uint16_t>& distance, int nx, int ny, int nz,
                      std::int32_t* labels, const std::atomic<bool>* abort);

// The whole h-maxima watershed of a padded mask: distanceTransform3D,
// hMaximaTransform3D with h, regionalMaxima3D and watershedFlood3D, with the
// same labels and seed count, each 26-connected object of the mask worked on
// its own in its bounding box, the objects in parallel (nothing those steps
// do crosses the background between two objects). labels must be 0 on entry;
// 0 seeds when cancelled or a side is below 3.
int hMaximaWatershed3D(const std::uint8_t* mask, int nx, int ny, int nz, std::uint16_t h, std::int32_t* labels,
                       const std::atomic<bool>* abort);

// Joins touching labelled basins (labels 1 .. P of a padded label cube) whose
// mean intensities differ by less than threshold (the means taken before any
// merge); the union of the pairs is transitive and each group takes the label
// of its root, which need not be the smallest. intensities fills the values of
// the interior voxels x = 1 .. nx-2, y = 1 .. ny-2 of padded slice z, row by
// row. False when cancelled before the relabelling (labels unchanged).
bool mergeBasins3D(std::int32_t* labels, int nx, int ny, int nz, int P, double threshold,
                   const std::function<void(int z, float* values)>& intensities, const std::atomic<bool>* abort);

// The gradient watershed's routines on cubes padded by two voxels on every
// side. intensityMaxima3D labels 1, 2, ... every voxel of x, y, z = 2 .. n-3
// (raster order) strictly greater than its 26 neighbours, skipping voxels at
// lowest (the background value); 0 when a side is below 5.
template <class T>
int intensityMaxima3D(const T* intensity, std::int32_t* labels, int nx, int ny, int nz, T lowest);

// Floods the gradient from the labelled seeds, lowest level first (a level is
// the integer part of the gradient, saturated at 65535; a value that is not a
// number is level 65535), up to level: a voxel takes the label of its
// labelled neighbour of lowest gradient. Labels -2 (a frame) are never entered.
template <class G>
void gradientFlood3D(const G* gradient, int nx, int ny, int nz, std::int32_t* labels, double level,
                     const std::atomic<bool>* abort);

// The Otsu level of the gradient values of the voxels counted names (those of
// the mask), leaving out values held at the type's limit: the background
// (zero gradients) and differences against its sentinel value would pull
// every edge of the data into the lowest bin and the level to the minimum.
template <class G>
double gradientOtsuLevel(const G* gradient, std::int64_t count, const std::function<bool(std::int64_t)>& counted);
