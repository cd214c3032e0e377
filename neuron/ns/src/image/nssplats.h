#pragma once
// Volume rendering by splats: one small oriented surface element per voxel on
// the surface of the bright structure of a volume (from a threshold, or from a
// voxel table), each with an intensity, a normal and a position, kept sorted
// by z, by y and by x so that it can always be drawn back to front; drawn with
// OpenGL as points, camera-facing sprites or blended cubes; and the splat
// under the mouse.
//
// A build first empties the set, then fills arrays of its own and swaps them
// in under the set's lock at its end; drawing and searching take the lock,
// so they wait for a swap and never walk arrays a build frees or fills.
#include "neuron/ns/src/image/nsvoxelinfo.h"
#include "neuron/ns/src/std/nsprogress.h"
#include "neuron/ns/src/std/nsthread.h"
#include "neuron/ns/src/std/nsvoxeltable.h"

struct NsSplat {
    nsint32 x, y, z;    // voxel coordinates
    nsint8 nx, ny, nz;  // surface normal scaled to about 127
    nsuint8 intensity;  // in 8-bit units
    nsint16 color;      // -1 the caller's colour, 0..13 a palette colour
};

enum NsSplatsCombine : nsint { NS_SPLATS_COMBINE_NONE = 0, NS_SPLATS_COMBINE_AVERAGE = 1, NS_SPLATS_COMBINE_MAX = 2,
                               NS_SPLATS_COMBINE_MIN = 3 };

// Drawing flags and styles.
enum : nsulong {
    NS_SPLATS_USE_OPACITY = 1,      // the opacity instead of the intensity as alpha
    NS_SPLATS_USE_COLOR_TABLE = 2,  // colours from the table, indexed by intensity
    NS_SPLATS_LIGHTING = 4,
    NS_SPLATS_POINTS = 8            // points, whatever the style
};
enum : nsint { NS_SPLATS_SPRITES = 0, NS_SPLATS_CUBES = 1 };

// Asked of every voxel that passed the threshold and is not interior by
// position: nonzero makes a splat; it may set the colour index.
typedef nsint (*NsSplatsIncludeFunc)(nspointer user_data, const NsPoint3i* voxel, nsint16* color);

struct NsSplats {
    NsSplat* by_z;
    NsSplat* by_y;
    NsSplat* by_x;
    nssize count;
    nsdouble threshold;
    nsint combine;
    nsboolean all_voxels;
    NsCubei region;
    nsint width, height, length;
    NsSplatsIncludeFunc include;
    nspointer include_data;
    nsfloat palette[14][4];
    nsint slice;  // the highlighted slice, -1 for none
    NsMutex mutex;
    // The grid the ray search walks, made by the first search of a set and
    // dropped with the arrays.
    struct NsSplatsRayIndex* ray_index;
    // The vertex arrays the last drawing of points or sprites made, kept for
    // the next one and dropped with the arrays.
    struct NsSplatsDrawCache* draw_cache;
};

void ns_splats_construct(NsSplats* splats);
void ns_splats_destruct(NsSplats* splats);
// Empties the set (the palette stays).
void ns_splats_clear(NsSplats* splats);

// The splats of the voxels at or above the threshold (the volume's units; the
// contrast, in 8-bit units, raises it). region: null for the whole volume.
// The projections may be null when combine is none. 49 at level 3 without
// memory (the set is then empty); a cancelled build leaves an empty set.
nserror ns_splats_create_by_threshold(NsSplats* splats, const NsImage* volume, const NsCubei* region,
                                      const NsImage* proj_xy, const NsImage* proj_zy, const NsImage* proj_xz,
                                      nsdouble threshold, nsint combine, nsboolean all_voxels, nsulong contrast,
                                      NsProgress* progress);
// The splats of the voxels of the table.
nserror ns_splats_create_by_voxels(NsSplats* splats, const NsImage* volume, const NsCubei* region,
                                   const NsVoxelTable* voxels, const NsImage* proj_xy, const NsImage* proj_zy,
                                   const NsImage* proj_xz, nsint combine, nsboolean all_voxels, NsProgress* progress);

// Draws the splats with the view's OpenGL context current. colors: 256 entries
// of four bytes indexed by intensity (flag 2); color: the caller's colour for
// splats of colour index -1. Points and sprites take a table entry's red from
// byte 2, green 1, blue 0; cubes take red from byte 0, green 1, blue 2.
void ns_splats_render(NsSplats* splats, const NsVoxelInfo* voxel_info, nsulong flags, const nsuint8* colors,
                      const nsfloat color[4], nsint style, nsfloat opacity, nsboolean clip);
// Which array a modelview matrix (column-major) walks, and in which direction:
// 'z', 'y' or 'x', and true from the last record to the first.
char ns_splats_order(const nsdouble modelview[16], nsboolean* backward);

void ns_splats_set_slice(NsSplats* splats, nsint z);
void ns_splats_clear_slice(NsSplats* splats);

// True with the centre (micrometres) of the splat nearest to the ray's origin
// whose sphere of 1.5 largest voxel sides the ray meets (on a tie the first
// in z order). Large sets are searched through a grid of cells along the ray.
nsboolean ns_splats_find_by_ray(NsSplats* splats, const NsVoxelInfo* voxel_info, const NsRay3d* ray,
                                NsPoint3f* point, NsProgress* progress);
// The voxel under the mouse: the splat hit, followed into the structure by a
// rayburst along the ray; found stays false without a hit inside the region.
nserror ns_splats_pick_point(const NsVoxelInfo* voxel_info, const NsImage* volume, const NsCubei* region,
                             NsSplats* splats, const NsRay3d* ray, NsPoint3s* voxel, nsboolean* found,
                             NsProgress* progress);
