#pragma once
// Single voxels of a luminance image read and written by (x, y, z), and the
// physical size of a voxel with the coordinate conversions that use it.
#include "neuron/ns/src/image/nsimage.h"
#include "neuron/nsGeom3d.h"

// A point of a view window, or a voxel index pair.
struct NsPoint2i {
    nsint x, y;
};

struct NsVoxelAccess;
typedef nsuint32 (*NsVoxelGetFunc)(const NsVoxelAccess* va, nsint x, nsint y, nsint z);
typedef void (*NsVoxelSetFunc)(const NsVoxelAccess* va, nsint x, nsint y, nsint z, nsuint32 value);
typedef void (*NsVoxelVisitFunc)(const NsPoint3s* point, nsuint32 value, nspointer user_data);
typedef void (*NsVoxelForEachFunc)(const NsVoxelAccess* va, const NsCubei* box, NsVoxelVisitFunc visit,
                                   nspointer user_data, NsProgress* progress);

struct NsVoxelAccess {
    nsuint8* pixels;
    NsPixelType pixel_type;
    nssize row_size, slice_size;
    nsint64 max_value;
    nsdouble num_values;
    NsPixel pixel;
    NsVoxelGetFunc get;
    NsVoxelSetFunc set;
    NsVoxelForEachFunc for_each;
    nsint width, height, length;
};

struct NsVoxelInfo {
    NsVector3f size;
    NsVector3f one_over_size;
    nsfloat min_size, max_size;
    nsfloat volume, surface_area;
    nsfloat min_size_half, max_size_half, min_size_hundredth;
    nsfloat max_size_xy, max_size_yz, max_size_xz;
    nsfloat diagonal;
};

// Binds to an 8-, 12- or 16-bit luminance image (a float image gets no
// functions and maximum 0).
void ns_voxel_access_init(NsVoxelAccess* va, const NsImage* image);
nsuint8 ns_voxel_value_to_u8(NsVoxelAccess* va, nsuint32 value);
nsuint32 ns_voxel_u8_to_value(NsVoxelAccess* va, nsuint8 value);
nsfloat ns_voxel_scale_value(NsPixelType from, NsPixelType to, nsfloat value);

NsVoxelInfo* ns_voxel_info(NsVoxelInfo* info, nsfloat x, nsfloat y, nsfloat z);
NsPoint3f* ns_to_image_space(const NsPoint3f* voxel, NsPoint3f* out, const NsVoxelInfo* info);
NsPoint3f* ns_to_voxel_space(const NsPoint3f* image, NsPoint3f* out, const NsVoxelInfo* info);
nsfloat ns_to_image_space_component(const NsVoxelInfo* info, nsint axis, nsfloat value);
nsfloat ns_index_to_image_space_component(nsint index, const NsVoxelInfo* info, nsint axis);
nsint ns_image_space_to_index_component(const NsVoxelInfo* info, nsint axis, nsfloat value);
// A point of a 2-D view (0 XY, 1 ZY, 2 XZ) with the voxel index at its top
// left corner and window pixels per voxel, in image space.
NsPoint3f* ns_client_to_image_space(const NsPoint2i* window, NsPoint3f* out, const NsVoxelInfo* info, nsint view,
                                    const NsPoint2i* corner, nsfloat zoom);
