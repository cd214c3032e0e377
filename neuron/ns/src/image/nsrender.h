#pragma once
// The render state through which the tracing library draws: a table of begin,
// draw and end callbacks per shape group (filled by the 2-D and 3-D renderers
// of the tracing windows), the current colour and shape kind that the library
// sets before each draw, and the display choices of the window (modes, colour
// schemes, palettes, flags) that the model's render passes read. Also the
// tiles of the views' render caches.
//
// Colours are 32-bit words with red in the low byte, then green, blue and
// alpha (the layout of paletteColor); NS_RENDER_COLOR_* give the bytes.
#include "neuron/ns/src/image/nsimage.h"
#include "neuron/ns/src/image/nsimagetiles.h"
#include "neuron/ns/src/image/nsvoxelinfo.h"
#include "neuron/ns/src/std/nsthread.h"
#include "neuron/nsGeom3d.h"

namespace kv {
class Canvas;
}

struct NsRenderState;
struct NsModel;
struct NsSampler;
struct NsSpinesClassifier;

// Shape kinds, set into the state before a group's begin.
enum : nsint32 {
    NS_RENDER_SHAPE_POINT = 1,
    NS_RENDER_SHAPE_TEXT = 3,
    NS_RENDER_SHAPE_VOXEL_BOX = 5,
    NS_RENDER_SHAPE_LINE = 6,
    NS_RENDER_SHAPE_AABBOX = 7,
    NS_RENDER_SHAPE_TRIANGLE = 11,
    NS_RENDER_SHAPE_SPHERE = 12,
    NS_RENDER_SHAPE_FRUSTUM = 14,
    NS_RENDER_SHAPE_VOXEL_SQUARE = 15
};

// The five passes of the model renderer.
enum : nsint32 {
    NS_RENDER_PASS_SAMPLER = 0,
    NS_RENDER_PASS_GRAFTER = 1,
    NS_RENDER_PASS_VERTICES = 2,
    NS_RENDER_PASS_EDGES = 3,
    NS_RENDER_PASS_SPINES = 4,
    NS_RENDER_NUM_PASSES = 5
};

#define NS_RENDER_COLOR_R(c) (nsuint8((c) & 0xFF))
#define NS_RENDER_COLOR_G(c) (nsuint8(((c) >> 8) & 0xFF))
#define NS_RENDER_COLOR_B(c) (nsuint8(((c) >> 16) & 0xFF))
#define NS_RENDER_COLOR_A(c) (nsuint8(((c) >> 24) & 0xFF))
inline nsuint32 ns_render_color(nsuint8 r, nsuint8 g, nsuint8 b, nsuint8 a)
{
    return nsuint32(r) | nsuint32(g) << 8 | nsuint32(b) << 16 | nsuint32(a) << 24;
}

typedef void (*NsRenderBeginFunc)(NsRenderState* state);
typedef void (*NsRenderEndFunc)(NsRenderState* state);

// Draw arguments of each group. A point is four floats (x, y, z and one not
// used); the normal of a point is three signed bytes (null for none), that of
// a triangle corner three floats.
typedef void (*NsRenderVoxelBoxFunc)(const NsPoint3s* c1, const NsPoint3s* c2, NsRenderState* state);
typedef void (*NsRenderPointFunc)(const nsint8* normal, const NsVector4f* point, NsRenderState* state);
typedef void (*NsRenderLineFunc)(const NsVector4f* p1, const NsVector4f* p2, NsRenderState* state);
typedef void (*NsRenderImageFunc)(const NsPoint3s* position, const NsImage* xy, const NsImage* zy, const NsImage* xz,
                                  NsRenderState* state);
typedef void (*NsRenderTextFunc)(const NsVector4f* point, const nschar* text, NsRenderState* state);
typedef void (*NsRenderTriangleFunc)(const NsVector3f* n1, const NsVector4f* p1, const NsVector3f* n2,
                                     const NsVector4f* p2, const NsVector3f* n3, const NsVector4f* p3,
                                     NsRenderState* state);
typedef void (*NsRenderSphereFunc)(const NsVector4f* centre, NsRenderState* state, nsfloat radius);
typedef void (*NsRenderEllipseFunc)(const NsVector4f* centre, const NsVector3f* radii, NsRenderState* state);
typedef void (*NsRenderAABBoxFunc)(const NsAABBox3d* box, NsRenderState* state);
typedef void (*NsRenderFrustumFunc)(const NsVector4f* p1, const NsVector4f* p2, NsRenderState* state, nsfloat r1,
                                    nsfloat r2);
typedef void (*NsRenderVoxelSquareFunc)(const NsVector4f* least, const NsVector4f* greatest, NsRenderState* state);

template <class Draw>
struct NsRenderGroup {
    NsRenderBeginFunc begin = nullptr;  // skipped when null
    Draw draw = nullptr;
    NsRenderEndFunc end = nullptr;      // skipped when null
};

// The twelve groups in table order (group 7 has no callbacks and is never drawn).
struct NsRenderCallbacks {
    NsRenderGroup<NsRenderVoxelBoxFunc> voxel_boxes;      // 0
    NsRenderGroup<NsRenderPointFunc> points;              // 1
    NsRenderGroup<NsRenderLineFunc> lines;                // 2
    NsRenderGroup<NsRenderImageFunc> images;              // 3
    NsRenderGroup<NsRenderTextFunc> texts;                // 4
    NsRenderGroup<NsRenderTriangleFunc> triangles;        // 5
    NsRenderGroup<NsRenderSphereFunc> spheres;            // 6
    NsRenderGroup<NsFunc> unused;                         // 7
    NsRenderGroup<NsRenderEllipseFunc> ellipses;          // 8
    NsRenderGroup<NsRenderAABBoxFunc> aaboxes;            // 9
    NsRenderGroup<NsRenderFrustumFunc> frusta;            // 10
    NsRenderGroup<NsRenderVoxelSquareFunc> voxel_squares; // 11
};

// An id table of the window (the fill colours and pens of the 2-D views): a
// lookup that may fail (null) and an insert.
typedef nspointer (*NsRenderIdLookupFunc)(nspointer table, nsuint32 id);
typedef void (*NsRenderIdAddFunc)(nspointer table, nsuint32 id, nspointer data, NsFinalizeFunc release);
struct NsRenderIdTable {
    nspointer table = nullptr;
    NsRenderIdLookupFunc lookup = nullptr;
    NsRenderIdAddFunc add = nullptr;
};

struct NsRenderPalette {
    const nsuint32* colors = nullptr;
    nssize count = 0;
};

struct NsRenderState {
    NsRenderCallbacks callbacks;
    nsint32 pass_order[NS_RENDER_NUM_PASSES];
    nsint32 dimension;  // 2 for the slice views, 3 for the 3-D view

    // What is drawn.
    NsModel* model;
    NsSampler* sampler;
    const NsVoxelInfo* voxel_info;
    const NsSpinesClassifier* classifier;  // set: spine types take the fixed table

    // Pass switches.
    nsint32 wait_for_lock;   // block on the locks instead of skipping a busy pass
    nsint32 render_off;      // draw nothing
    nsint32 show_hidden;     // hidden vertices and spines are drawn too
    nsint32 draw_during_spine_analysis;
    nsint32 draw_sample_regions, draw_sample_surfaces, draw_sample_labels;
    nsint32 draw_grafter;
    nsint32 iteration_override;  // while grafting, points instead of the grafter chain
    nsint32 spine_axes, spine_attachments, spine_voxel_table;
    nsint32 spine_extra_layer_1, spine_extra_layer_2;
    nsint32 xy_slice_viewer;  // the voxel table is drawn for the current slice only
    nsint32 xy_slice;

    // Selected modes and schemes, compared with the codes below.
    nsint32 vertex_mode, edge_mode, spine_mode;
    nsint32 vertex_scheme, edge_scheme, spine_scheme;
    struct {
        nsint32 hollow_spheres, spheres, points;
    } vertex_modes;
    struct {
        nsint32 hollow_frusta, frusta, lines;
    } edge_modes;
    struct {
        // Of each pair the second also clears the filled flag.
        nsint32 off, voxels, voxel_boxes[2], volume_spheres[2], surfaces[2], type_spheres[2], schematics[2],
            head_spheres[2], voxel_table;
    } spine_modes;
    struct {
        nsint32 single, function, kind, component, file_number, manual, parent_order, parent_section;
    } vertex_schemes;
    struct {
        nsint32 single, function, component, order, section;
    } edge_schemes;
    struct {
        nsint32 single, type, id, automatic, angle;
    } spine_schemes;

    // Colours.
    nsuint32 vertex_color, edge_color, spine_color;
    nsuint32 marking_color;  // manually traced vertices, spines not found automatically
    NsRenderPalette kind_palette, component_palette, function_palette, order_palette, section_palette,
        spine_type_palette, spine_id_palette;
    nsuint32 origin_color;

    // Drawing choices of the renderers.
    nsfloat radius_scale;
    nsint32 filled, outline, smooth_lines, vertex_arrays, lit_boxes;
    nsint32 complexity;       // tessellation of spheres, ellipsoids and frusta (3-D)
    nsint32 circle_segments;  // wire circles per quarter circle (3-D)
    nsuint64 line_width, point_size;

    // Set by the library before each begin and draw.
    nsuint32 color;
    nsint32 kind;

    // 2-D views: the canvas drawn on, the view (0 XY, 1 ZY, 2 XZ), the voxel
    // shown at its top left, view pixels per voxel, the window's id tables.
    kv::Canvas* canvas;
    nsint32 view;
    nsint32 corner[2];
    nsfloat zoom;
    NsRenderIdTable fill_table, pen_table;

    // Working fields of the 2-D renderer.
    nspointer fill_set, pen_set;
    nsuint32 fill_color, pen_key;
    nsuint32 last_color, last_pen_key;
    nspointer image_buffer;

    // Working fields of the 3-D renderer: the OpenGL state its begin saved.
    nsint32 saved_lighting, saved_blend, saved_line_smooth;
    nsfloat saved_line_width, saved_point_size;
    nsint32 saved_polygon_modes[2];
    nsint32 saved_blend_src, saved_blend_dst;
    nsint32 saved_smoothing;  // the begin turned smoothing on
    nsint32 saved_box_flags;  // what the box set-up did, for its teardown
    nsuint32 display_list;

    nspointer user_data;  // the window's own
};

// Zeroes the state and sets the radius scale to 1.
void ns_render_state_init(NsRenderState* state);
// Pass order 0, 1, 2, 3, 4.
void ns_render_state_set_default_order(NsRenderState* state);
void ns_render_state_set_order(NsRenderState* state, nsint position, nsint pass);

// A tile of a view's render cache is an image tile: an image with its lock
// and release callback (destroyed by ns_render_tile_destruct).
typedef NsImageTile NsRenderTile;
inline nssize ns_render_tile_width(const NsRenderTile* tile) { return ns_image_width(&tile->image); }
inline nssize ns_render_tile_height(const NsRenderTile* tile) { return ns_image_height(&tile->image); }

// A group's begin and end, skipped when the callback is null.
template <class Group>
inline void ns_render_group_begin(Group& group, NsRenderState* state)
{
    if (group.begin)
        group.begin(state);
}
template <class Group>
inline void ns_render_group_end(Group& group, NsRenderState* state)
{
    if (group.end)
        group.end(state);
}
