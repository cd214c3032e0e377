#pragma once
// The first two steps of a volume reshape: a view of one time point and
// channel of an image as a cube (no pixel is copied), and the box resampler
// that maps a cube of any pixel type onto a float cube of any other size by
// exact area (volume) weights.
//
// Along one axis of m source cells and l destination cells, source cell i
// covers [s_i, e_i) of the destination axis, s_0 = 0, e_i = min(s_i + l / m, l),
// s_(i+1) = e_i; destination cell k receives the source value times the part
// of cell k it covers, times m / l. A source cell's weights sum to 1, so each
// pass keeps the sum; downsampleCube's normalising factor (dstD / srcD) x
// ((dstH / srcH) x (dstW / srcW)), in single precision, turns the sum into the
// volume-weighted mean. Additions are made in double precision and stored as
// float. Where every axis's weights are whole blocks of exactly 1 (whole
// factors that are powers of two), the same sums and roundings are made in one
// pass over the blocks, integer pixels of 8 and 16 bits summed in integers.
//
// Instances exist for float, unsigned short, unsigned char, signed char,
// short and int.
#include <cstdint>

#include "containers/cubeT.h"
#include "containers/geometry.h"
#include "containers/matT.h"

class BioImage;

// The pixels of time point t and channel c of the image, planes first..last
// (either negative: every plane), cut to the rectangle (unbinned pixels; none:
// the whole plane rectangle) as a cube of T. The plane rectangle is the first
// sub-image's (binned pixels). Width and height are never below 0; the data
// pointer is null when the image has no such pixels.
template <class T>
cubeT<T>& cubeViewOfImage(cubeT<T>& view, BioImage& image, std::int64_t t, int c, const rectT<int>* rect,
                          const std::int64_t planeRange[2]);

// Resamples the whole source onto the destination's size; the destination
// must be zero-filled, since the last pass adds into it. Source planes run in
// parallel; returns when the destination is done.
template <class T>
void downsampleCube(const cubeT<T>& source, const cubeT<float>& destination);

// Two-dimensional area resampling of a plane, added into the destination.
template <class T>
void resamplePlaneArea(const matT<T>& source, const matT<float>& destination);

// Area resampling along the plane axis, added into the destination (sourceDepth
// and destinationDepth planes of the cubes' common width and height).
void resampleDepthArea(const cubeT<float>& source, std::int64_t sourceDepth, const cubeT<float>& destination,
                       std::int64_t destinationDepth);
