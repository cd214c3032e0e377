#pragma once
// The oblique slice through a z-stack: the plane's transform from the view
// square to the unit cube of the stack, the matrix that takes a view point at
// a slab depth to a voxel of the calculated region, and the trilinear samples
// of the slice (one per view point, averaged over the slab's layers). The
// matrices act on column vectors (x, y, z, 1); A . B applies B first.
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "containers/geometry.h"

using Mat4d = mat4<double>;

Mat4d mat4Identity();
Mat4d mat4Multiply(const Mat4d& a, const Mat4d& b);
Mat4d mat4Translate(double x, double y, double z);
Mat4d mat4Scale(double x, double y, double z);
// Rx(b): (x, cos b y - sin b z, sin b y + cos b z); Ry(a): (cos a x + sin a z, y, -sin a x + cos a z).
Mat4d mat4RotateX(double radians);
Mat4d mat4RotateY(double radians);
vec4<double> mat4Apply(const Mat4d& m, const vec4<double>& v);

// The largest sideways shift at a zoom: 0.48 (1 / zoomF + 1).
double obliqueShiftLimit(double zoomF);
// The view-to-cube transform m of the parameters (angles in degrees).
Mat4d obliqueViewToCube(double rotate1, double rotate2, double zoomF, double shiftX, double shiftY, double backForth);

// The voxel geometry of the calculation: voxel size (vx, vy, vz) and the
// region's size (w, h) with its slice count.
struct ObliqueVolume {
    double vx = 1, vy = 1, vz = 1;
    int w = 0, h = 0, slices = 0;
    double lmax() const;
};
// Mc: view point (x, y) at slab depth l (view points) to region voxels, for a
// view square of s points.
Mat4d obliqueCalcMatrix(const Mat4d& m, const ObliqueVolume& v, double s);

// Where the samples come from: the plane of slice z (the region's w x h
// pixels row by row, in the pixel type code 1-8) or none.
struct ObliqueSource {
    int pixelType = 1;
    int x0 = 0, y0 = 0, w = 0, h = 0, slices = 0;
    std::function<const void*(int z)> plane;
};

// The slice of Wv x Hv view points over `layers` slab layers, summed and
// (for two or more layers) divided by the layer count; samples whose 2 x 2 x 2
// neighbourhood leaves the data add nothing. sorted: the records are sorted
// by slice first and processed in three parts, each summing into a plane of
// its own, so that a source read slice by slice is read in long runs. An
// abort flag set stops the work (false answered).
bool sampleObliqueSlice(const Mat4d& Mc, int Wv, int Hv, int layers, const ObliqueSource& src, bool sorted,
                        std::vector<double>& plane, const std::atomic<bool>* abort = nullptr);
