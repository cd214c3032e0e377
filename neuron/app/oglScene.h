#pragma once
// The 3-D scene of a tracing window: what its 3-D view draws each frame with
// the fixed-function OpenGL pipeline (background, axes, lighting, the model
// through the 3-D renderer, seed and region markers, octree boxes, grid,
// bounding boxes, pick line and the splat volume), the scene's display options,
// the centre the scene turns about, the grid's step and the spin step.
//
// The 3-D window hands the scene the few values of its own it needs in an
// OglSceneView and calls ogl_scene_draw with its OpenGL context current, the
// camera already applied to the model-view matrix. Everything here runs on the
// main thread.
#include <array>
#include <vector>

#include "neuron/nsGeom3d.h"
#include "neuron/ns/src/std/nsdefs.h"

struct _WorkspaceResource;
struct NsOctreeNode;
class NeuronTracerWindowControl;

// The scene's display options are those of the 3-D window's commands
// (ogl_view_options(), with the menu items that show them).

// What the scene reads of its 3-D window for one drawing, and what it gives back.
struct OglSceneView {
    nsint width = 1, height = 1;   // the view in pixels
    nsfloat field_of_view = 45;    // degrees
    bool fast = false;             // a drag or a wheel zoom is under way
    nsint mouse_mode = -1;         // the 3-D window's mouse mode (2 seed, 3 measure, 4 spine, 5 neurite, 6 ROI)
    const NsLine3d* pick_line = nullptr;  // the line under the mouse, none when the window holds none
    bool rubber_band = false;      // a rubber band is being drawn
    // Given back: the planes of the perspective set, and the overlay text
    // (the grip-step text while the grid is on, else none).
    nsfloat near_plane = 1, far_plane = 1024;
    const nschar* overlay_text = nullptr;
};

// The open 3-D window, none while none is open: the window sets itself when
// it opens and clears itself when it goes. The scene's dialogs and the splat
// creation redraw and disable it through it.
void ogl_scene_set_window(NeuronTracerWindowControl* window);
NeuronTracerWindowControl* ogl_scene_window();
// Redraws the open 3-D window (nothing while none is open).
void ogl_scene_redraw();

// The draw callback: nothing without a current workspace.
void ogl_scene_draw(OglSceneView& view);
// The pre-draw callback's light: GL light 0 from the light record the 3-D
// viewer launch gives the window, at (0, 1, 1, 0), white diffuse and
// specular, ambient 0.1.
void ogl_scene_light();
// The 3-D window closed: the splats and their ready flag are released.
void ogl_scene_closed();
// Every 3-D viewer launch: the grip step is chosen again at the next grid.
void ogl_scene_launch_reset();

// Sets the centre the scene turns about (40319 model, 40325 image, 40326 ROI,
// 40327 seed; the option's centreTag); true when it changed (the caller then moves the check mark and
// redraws). The model's centre is the radius-weighted mean of its vertices; a
// model without vertices (or with radii summing to 0) has none, and the
// image's centre is used instead.
bool ogl_centre_on(nsint32 tag, _WorkspaceResource* ws);
// The point the scene is centred on, in micrometres, for the workspace.
NsPoint3f ogl_scene_centre(_WorkspaceResource* ws);
// The centre of the region of interest, set by each splat creation.
void ogl_scene_set_roi_centre(const NsPoint3f& centre);

// The grid's spacing for the smallest of the three extents d: d itself below
// 0.01, else the step of 0.01 ... 1000 not above d that gives closest to ten
// lines (the smaller one on a tie).
nsfloat ogl_grip_step_for(nsfloat x_extent, nsfloat y_extent, nsfloat z_extent);
// The grip step in use (-1 until the grid is first drawn after a launch).
nsfloat ogl_grip_step();
// The grip step's text, "Grip Step: %.1f µm".
const nschar* ogl_grip_text();

// The grid's lines as pairs of end points: in the plane z = z extent lines at
// every step of x and y plus one at each extent, then in the plane y = y
// extent at every step of x and z plus one at each extent.
std::vector<std::array<NsPoint3f, 2>> ogl_grid_lines(nsfloat x_extent, nsfloat y_extent, nsfloat z_extent,
                                                    nsfloat step);

// Whether the octree display mode draws a node holding n items.
bool ogl_octree_node_shown(nsint32 mode, nssize n);
// The eight corners of an octree node's box: from its corner, +width in x,
// -height in y and -length in z (corner k takes the far x for bit 0, y for
// bit 1, z for bit 2).
std::array<NsPoint3d, 8> ogl_octree_node_corners(const NsOctreeNode* node);

// The box tables: 32 line indices (16 edges, some twice) and 24 quad indices
// over corners numbered by bit 0 x, bit 1 y, bit 2 z.
extern const nsuint32 ogl_box_line_indices[32];
extern const nsuint32 ogl_box_quad_indices[32];
