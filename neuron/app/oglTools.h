#pragma once
// The tools of a tracing window's 3-D view: what the mouse does there in each
// tool mode. Seed puts the seed on the rendered volume under the mouse,
// Measure takes a sample there, Spine adds a spine between the press and the
// release, Neurite turns a sample there into a neurite; with Option held those
// three select samples, spines or vertices with a rubber band instead; the
// region tool drags the six faces of the region of interest by handles.
//
// A click becomes a pick ray through the view's matrices of the last drawing;
// the seed search follows it to the first splat of the volume rendering.
// Main thread only; the handlers run with the 3-D view's context current.
#include "neuron/app/oglWindow.h"
#include "neuron/nsGeom3d.h"
#include "neuron/ns/src/std/nsdefs.h"

struct _WorkspaceResource;
struct NsImage;
struct NsVoxelInfo;
struct GuiProgressContext;

// Installs the handlers of the seed, measure, spine, neurite and region modes
// into the 3-D window (done once at start).
void ogl_tools_install();

// ---- picking ----------------------------------------------------------------------------
// The viewport the picks use: the view's own when its context can be made
// current, else (0, 0, width, height) of the record.
void ogl_pick_viewport(_OpenGLWindow* ogl, nsint viewport[4]);
// The pick ray and line through the view point (x, y; y down) of the record,
// un-projected with gluUnProject at depths 0 and 1 through the matrices of
// the last drawing; false (the record unchanged) when they cannot be inverted.
bool ogl_pick_ray(_OpenGLWindow* ogl, nsint x, nsint y);
// The worker of the seed search (run by the progress runner, data the
// record): the library's search along the record's pick ray through the
// splats of the scene, inside the workspace's applied region; the voxel goes
// into the record's picked voxel and found flag. On an error the
// application's error code becomes 1.
void seed_search_worker(GuiProgressContext* context, nspointer param);
// Runs the worker through the progress runner: 0 (found said by the record),
// or the search's error.
nsint ogl_seed_search(_OpenGLWindow* ogl);

// ---- the region's handles ---------------------------------------------------------------
// The faces of the region of interest and their codes.
enum : nsint {
    OGL_ROI_Z_MIN = 1,
    OGL_ROI_Z_MAX = 2,
    OGL_ROI_Y_MIN = 4,
    OGL_ROI_Y_MAX = 8,
    OGL_ROI_X_MIN = 16,
    OGL_ROI_X_MAX = 32,
    OGL_ROI_ALL_FACES = 255
};

// The handles of the region's faces in micrometres: the region reaches from
// its least voxel's corner to its greatest voxel's far corner; the unit is a
// fiftieth of the image's largest extent (the axis with most voxels); each
// face has a stem 3.25 units long from its centre outward and a box of 2.5 by
// 2.5 units sideways and 3.25 deep lying on the face outside it. Faces are
// numbered 0..5 in the order of their codes.
struct OglRoiHandles {
    NsPoint3d min, max;
    nsint width, height, length;  // the image in voxels
    nsint largest_axis;
    nsdouble unit;
    nsdouble handle_width, handle_height, handle_depth;
    NsPoint3d centres[6];
    NsLine3d stems[6];
    NsAABBox3d boxes[6];
    nsint faces;  // the codes of the faces built
    nsint flags;  // the face being dragged (drawn highlighted)
};
// Builds the faces whose codes are set in faces; the z faces only for an
// image of more than one slice.
void roi_handles_build(OglRoiHandles* handles, nsint faces, const NsCubei* roi, const NsImage* image,
                       const NsVoxelInfo* voxel_info, nsint flags);
// The code of the face whose handle box the ray meets nearest its origin (0
// for none; on a tie the earlier face in code order). With anchor given and a
// face hit, the point of that face's stem line nearest the line.
nsint roi_handles_pick(_WorkspaceResource* ws, const NsRay3d* ray, const NsLine3d* line, NsPoint3d* anchor);
// The face being dragged (0 while none is).
nsint ogl_roi_dragged_face();
// Draws the handles (lit grey arrows, the dragged face's white) pointing out
// of their faces.
void ogl_roi_handles_draw(const OglRoiHandles* handles);

// ---- the rubber band --------------------------------------------------------------------
// Whether a rubber band of the 3-D view is under way (Option held).
bool ogl_rubber_band_active();
// Draws the band being dragged as a white dashed outline over the frame (in
// the view's drawing, after the scene).
void ogl_rubber_band_draw(_OpenGLWindow* ogl);
// The Option key went up: a band of the 3-D view ends and, when its button is
// still down, the next button-up does nothing. False when the 3-D view had no
// band.
bool ogl_rubber_band_cancel();

// The spine-selection shape of the display's spine drawing (its menu tag):
// 5 solid surface, 1 solid ellipse, 2 hollow ellipse, 6 hollow surface, 3 and
// 4 the ellipses by head diameter, 0 any other.
nsint ogl_spine_shape_of(nsint32 tag);
