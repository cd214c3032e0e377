/*
 * Turns mouse events in the 3-D view into actions: setting the seed, measuring, tracing neurites,
 * adding spines and dragging the faces of the region. ogl_tools_install registers a set of
 * handlers for each mouse mode. Clicks go through pickAt, which makes a ray from the matrices of
 * the last drawing, runs a search along it and sorts the voxel found by whether it lies in the
 * region. Region drags instead intersect the ray with handle boxes. State between press, move and
 * release lives in the window's own fields and in ToolState, so the handlers depend on that order.
 * With Option held, the sampling modes draw a selection band instead.
 */
#include "neuron/app/oglTools.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>

#include "neuron/app/splatControls.h"
#include "neuron/app/tracingRuns.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/app_options.h"
#include "neuron/ns/src/gui/display_view.h"
#include "neuron/ns/src/gui/display_window.h"
#include "neuron/ns/src/gui/gui.h"
#include "neuron/ns/src/gui/nsprojection.h"
#include "neuron/ns/src/gui/nsrender3d.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/ns/src/gui/workspace_runs.h"
#include "neuron/ns/src/image/nssplats.h"
#include "neuron/ns/src/model/nsmodel-spines.h"
#include "neuron/ns/src/std/nsprint.h"

namespace {

struct ToolState {
    // A face code with a single bit set, 1 << index, or 0 when no face is being dragged. It also
    // tells the drawing which handle to highlight.
    nsint dragged_face = 0;   // the region face being dragged
    bool band_in_3d = false;  // the open rubber band is the 3-D view's
};

ToolState& tools()
{
    static ToolState s;
    return s;
}

double& component(NsPoint3d& p, nsint axis)
{
    return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
}

double component(const NsPoint3d& p, nsint axis)
{
    return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
}

// Returns a reference into the region itself, which lets roiDown keep its address and roiMove
// write the dragged side through it.
nsint16& coordinate(NsCubei& roi, bool high, nsint axis)
{
    NsPoint3s& p = high ? roi.c2 : roi.c1;
    return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
}

// The axis of face index 0..5 (z, z, y, y, x, x) and whether it is the high one.
nsint axisOfFace(nsint index)
{
    // Indices 0 and 1 give axis 2, 2 and 3 give 1, 4 and 5 give 0. Odd indices are the high side,
    // which callers test themselves; index 3 is thus the high y face.
    return 2 - index / 2;
}

// The inverse of 1 << index, so code 8 gives 3. Zero or a code with several bits gives -1, which
// must not be used as an index.
nsint indexOfCode(nsint code)
{
    for (nsint i = 0; i < 6; ++i)
        if (code == (1 << i))
            return i;
    return -1;
}

// A box from its least and greatest corners (the box keeps the greatest y and z).
NsAABBox3d boxOf(const NsPoint3d& lo, const NsPoint3d& hi)
{
    NsAABBox3d b;
    ns_aabbox3d(&b, lo.x, hi.y, hi.z, hi.x - lo.x, hi.y - lo.y, hi.z - lo.z);
    return b;
}

void redraw3d(_OpenGLWindow* ogl)
{
    ogl_window_redraw(ogl);
}

// The display window and the 3-D view.
void redrawBoth(_OpenGLWindow* ogl)
{
    if (tagDisplayWindow* r = display_window_current())
        display_window_repaint(r);
    redraw3d(ogl);
}

// Both corners belong to the region, so a voxel equal to c1 or c2 counts as inside.
bool insideRoi(_WorkspaceResource* ws, const NsPoint3s& v)
{
    const NsCubei* roi = workspace_roi(ws);
    return v.x >= roi->c1.x && v.x <= roi->c2.x && v.y >= roi->c1.y && v.y <= roi->c2.y && v.z >= roi->c1.z &&
           v.z <= roi->c2.z;
}

// Gives the position of the voxel's least corner, not its middle.
NsPoint3f micrometres(const NsPoint3s& v, const NsVoxelInfo* vi)
{
    return NsPoint3f{v.x * vi->size.x, v.y * vi->size.y, v.z * vi->size.z};
}

NsVector4f point4(const NsPoint3f& p)
{
    return NsVector4f{p.x, p.y, p.z, 0};
}

// Error means the search itself failed. None covers both a ray that could not be made and a search
// that met nothing.
enum class Pick { Error, None, Outside, Inside };

// The seed search under the view point (x, y).
Pick pickAt(_OpenGLWindow* ogl, _WorkspaceResource* ws, nsint x, nsint y, NsPoint3s* voxel)
{
    // The ray has to be set before the search, because the worker reads it from the window.
    if (!ogl_pick_ray(ogl, x, y))
        return Pick::None;
    // Tested before found, since the worker can record a voxel and still report an error.
    if (ogl_seed_search(ogl) != 0)
        return Pick::Error;
    // The voxel is written only past this point; for Error and None the caller's variable stays
    // untouched.
    if (!ogl->found)
        return Pick::None;
    *voxel = ogl->picked_voxel;
    return insideRoi(ws, *voxel) ? Pick::Inside : Pick::Outside;
}

// A view point un-projected at depth 0.5.
void unprojectMiddle(_OpenGLWindow* ogl, nsint x, nsint y, nsdouble out[3])
{
    // Mouse rows count from the top and OpenGL's from the bottom: in a view 600 high, y = 0
    // becomes row 599. Depth 0.5 is not halfway in distance. With a far plane 32000 times the near
    // one, it lies about two near-plane distances from the eye. If un-projecting fails, out keeps
    // its old values.
    nsint vp[4];
    ogl_pick_viewport(ogl, vp);
    GLdouble px, py, pz;
    if (gluUnProject(x, vp[3] - 1 - y, 0.5, ogl_modelview_matrix(), ogl_projection_matrix(), vp, &px, &py, &pz) ==
        GL_TRUE) {
        out[0] = px, out[1] = py, out[2] = pz;
    }
}

// ---- rubber band ----

void bandStart(_OpenGLWindow* ogl, nsint x, nsint y)
{
    display_window_set_rubber_band(NS_TRUE);
    tools().band_in_3d = true;
    NsDragRect& r = ogl->drag_rect;
    // The bounds span the whole int range, so the band may leave the view while it is dragged. The
    // least int is written as a subtraction because 2147483648 does not fit an int literal.
    ns_drag_rect_set_bounds(&r, -2147483647 - 1, -2147483647 - 1, 2147483647, 2147483647);
    gui_set_capture(ogl->window);
    ogl->captured = 1;
    ns_drag_rect_start(&r, x, y);
    ns_drag_rect_end(&r, x, y);
    ns_drag_rect_set_min_size(&r, 0);
    ogl->button_down = 1;
}

void bandMove(_OpenGLWindow* ogl, nsint x, nsint y)
{
    // A move after the button was given up, for instance by ogl_rubber_band_cancel, must not
    // stretch the band.
    if (!ogl->button_down)
        return;
    ns_drag_rect_end(&ogl->drag_rect, x, y);
    redraw3d(ogl);
}

enum class Selects { Samples, Spines, Vertices };

// Ends the band and selects what it covers. An invalid rectangle, before or after clamping and
// normalising, ends the call with nothing selected and no redraw.
void bandFinish(_OpenGLWindow* ogl, _WorkspaceResource* ws, nsint x, nsint y, Selects what)
{
    if (ogl->captured) {
        gui_release_capture();
        ogl->captured = 0;
    }
    // ogl_rubber_band_draw checks this flag, so the band is gone from the redraw at the end.
    ogl->button_down = 0;
    NsDragRect& r = ogl->drag_rect;
    ns_drag_rect_end(&r, x, y);
    if (!ns_drag_rect_is_valid(&r))
        return;
    ns_drag_rect_clamp(&r);
    ns_drag_rect_normalize(&r);
    if (!ns_drag_rect_is_valid(&r))
        return;
    nsint vp[4];
    ogl_pick_viewport(ogl, vp);
    NsProjection projection;
    // The projection uses the matrices stored by the last drawing, so the rectangle is matched
    // against the model as the user saw it.
    ns_projection_init(&projection, ogl_modelview_matrix(), ogl_projection_matrix(), ogl->height, ogl->near_plane,
                       ogl->far_plane, ogl->field_of_view, vp);
    // Spines are toggled in the displayed model and vertices selected in the filtered one, while
    // samples come from the sampler.
    switch (what) {
    case Selects::Samples: ns_sampler_select_by_drag_rect(workspace_sampler(ws), &r, &projection); break;
    case Selects::Spines: {
        const NsPoint2i a{r.start_x, r.start_y}, b{r.end_x, r.end_y};
        ns_model_spines_toggle_in_drag_rect(workspace_displayed_model(ws), &a, &b,
                                            ogl_spine_shape_of(app_options().spine_mode), &projection);
        break;
    }
    case Selects::Vertices: ns_model_select_by_drag_rect(workspace_filtered_model(ws), &r, &projection); break;
    }
    redrawBoth(ogl);
}

// The up of the sampling modes: with Option held the band selects, else the
// tool acts unless this release is to be passed over.
template <class Act>
void samplingUp(_OpenGLWindow* ogl, nsint x, nsint y, Selects what, Act act)
{
    _WorkspaceResource* ws = app_current_workspace();
    if (app_options().option_down && display_window_rubber_band_open() && tools().band_in_3d)
        bandFinish(ogl, ws, x, y, what);
    else if (!display_window_skip_next_release())
        act();
    // Cleared on every release, whichever branch ran, so one request suppresses at most one click.
    display_window_set_skip_next_release(NS_FALSE);
}

// True tells the caller that the press began a band and its own tool must leave it alone.
bool bandDown(_OpenGLWindow* ogl, nsint x, nsint y)
{
    if (!app_options().option_down)
        return false;
    bandStart(ogl, x, y);
    return true;
}

// True means the move belonged to a band of this view. A band opened in the display window is left
// alone.
bool bandDrawing(_OpenGLWindow* ogl, nsint x, nsint y)
{
    if (!display_window_rubber_band_open() || !tools().band_in_3d)
        return false;
    bandMove(ogl, x, y);
    return true;
}

// ---- seed ----

void seedUp(_OpenGLWindow* ogl, nsint x, nsint y, nsuint64)
{
    _WorkspaceResource* ws = app_current_workspace();
    NsPoint3s v;
    // Clicks that hit nothing, fail or land outside the region leave the seed as it was.
    if (pickAt(ogl, ws, x, y, &v) != Pick::Inside)
        return;
    workspace_set_seed(ws, v);
    display_window_print_seed();
    nschar text[DISPLAY_TEXT_SIZE];
    display_seed_text(text, &v, workspace_voxel_info(ws));
    ns_println("%s", text);
    redrawBoth(ogl);
    ns_model_spines_print_clump_mergers(workspace_displayed_model(ws), v.x, v.y, v.z);
}

// ---- measure and neurite ----

// Steps 1 to 3 of a click that samples: the voxel under the mouse, inside
// the region, as a point in micrometres.
bool sampledPoint(_OpenGLWindow* ogl, _WorkspaceResource* ws, NsPoint3f* point)
{
    // The press is closed and the capture given up before the search runs, so an early return
    // cannot leave the mouse captured. The position comes from the window's current mouse fields,
    // not from the handler's arguments.
    ogl->button_down = 0;
    ogl->captured = 0;
    gui_release_capture();
    NsPoint3s v;
    if (pickAt(ogl, ws, ogl->curr_x, ogl->curr_y, &v) != Pick::Inside)
        return false;
    *point = micrometres(v, workspace_voxel_info(ws));
    return true;
}

void measureAt(_OpenGLWindow* ogl)
{
    _WorkspaceResource* ws = app_current_workspace();
    NsPoint3f p;
    if (!sampledPoint(ogl, ws, &p))
        return;
    workspace_read_grafting_params(ws);
    NsSampler* sampler = workspace_sampler(ws);
    nsfloat radius = 0, length = 0, contrast = 0;
    nsint created = 0;
    // The clicked point is passed as both end points, so the sample starts and ends at one place.
    if (ns_is_error(display_window_run_sampler(ws, &p, &p, 0, &radius, &length, &contrast, &created))) {
        ns_println("not enough memory to complete sample");
        return;
    }
    // The sampler can succeed without making a sample. Reading the last one would then report an
    // older measurement, or find none at all.
    if (!created)
        return;
    const nssample last = ns_sampler_last(sampler);
    ns_print("volume       = %f\nsurface_area = %f\nthreshold    = %f\nradius       = %f\nlength       = %f\n",
             ns_sample_get_volume(last), ns_sample_get_surface_area(last), double(ns_sample_get_threshold(last)),
             double(radius), double(length));
    redrawBoth(ogl);
    display_window_show_measure_status(ws);
}

void neuriteAt(_OpenGLWindow* ogl)
{
    _WorkspaceResource* ws = app_current_workspace();
    NsPoint3f p;
    if (!sampledPoint(ogl, ws, &p))
        return;
    // Asked only when samples already exist, and before a new one is taken, so any answer other
    // than 6 leaves the sampler unchanged.
    if (ns_sampler_size(workspace_sampler(ws)) > 0 &&
        gui_message_box(ogl->window, "Existing measurements may not be connected properly. Proceed?", "NeuronTracer",
                        4 | 32) != 6)
        return;
    workspace_read_grafting_params(ws);
    nsfloat radius = 0, length = 0, contrast = 0;
    if (ns_is_error(display_window_run_sampler(ws, &p, &p, 0, &radius, &length, &contrast, nullptr))) {
        ns_println("not enough memory to complete sample");
        return;
    }
    convert_measurements();
    redrawBoth(ogl);
}

// Move and press of the sampling modes: the band follows the mouse; with
// Option held a press starts one.
void bandMoveHandler(_OpenGLWindow* ogl, nsint x, nsint y, nsuint64)
{
    bandDrawing(ogl, x, y);
}

void bandDownHandler(_OpenGLWindow* ogl, nsint x, nsint y, nsuint64)
{
    bandDown(ogl, x, y);
}

void measureUp(_OpenGLWindow* ogl, nsint x, nsint y, nsuint64)
{
    samplingUp(ogl, x, y, Selects::Samples, [ogl] { measureAt(ogl); });
}

void neuriteUp(_OpenGLWindow* ogl, nsint x, nsint y, nsuint64)
{
    samplingUp(ogl, x, y, Selects::Vertices, [ogl] { neuriteAt(ogl); });
    // Covers the path where samplingUp passes the release over and neither the band nor the tool
    // has cleared the flag.
    ogl->button_down = 0;
}

// The display window's handlers of the right button, with its own window.
template <DisplayMouseHandler handler>
void displayRightDown(_OpenGLWindow*, nsint x, nsint y, nsuint64 flags)
{
    if (tagDisplayWindow* r = display_window_current())
        handler(r->window, x, y, flags);
}

// ---- spine ----

void spineDown(_OpenGLWindow* ogl, nsint x, nsint y, nsuint64)
{
    // Stops if the press opened a band, or if its release is going to be passed over anyway.
    if (bandDown(ogl, x, y) || display_window_skip_next_release())
        return;
    unprojectMiddle(ogl, x, y, ogl->roi_down_point);
    // Starting the anchor at the press point gives the line no length until the mouse moves. These
    // fields are shared with the region tool, which sets them anew on its own press.
    std::copy(ogl->roi_down_point, ogl->roi_down_point + 3, ogl->roi_anchor);
    ogl->roi_down_x = x;
    ogl->roi_down_y = y;
    gui_set_capture(ogl->window);
    ogl->button_down = ogl->captured = 1;
    ogl->dragging = 1;
}

// Stretches the pick line from the press to the mouse. Only the drawn line comes from these
// points; manualSpine searches again from the pixel positions.
void spineMove(_OpenGLWindow* ogl, nsint x, nsint y, nsuint64)
{
    if (bandDrawing(ogl, x, y) || !ogl->button_down)
        return;
    unprojectMiddle(ogl, x, y, ogl->roi_anchor);
    // The scene draws the pick line: from the press to here.
    ogl->pick_line.P1 = NsPoint3d{ogl->roi_down_point[0], ogl->roi_down_point[1], ogl->roi_down_point[2]};
    ogl->pick_line.P2 = NsPoint3d{ogl->roi_anchor[0], ogl->roi_anchor[1], ogl->roi_anchor[2]};
    redraw3d(ogl);
}

void manualSpine(_OpenGLWindow* ogl, nsint x, nsint y, nsuint64 flags)
{
    // Without a press recorded by spineDown there is no first point to work from.
    if (!ogl->button_down)
        return;
    ogl->button_down = ogl->captured = ogl->dragging = 0;
    gui_release_capture();
    ogl->roi_curr_x = x;
    ogl->roi_curr_y = y;
    _WorkspaceResource* ws = app_current_workspace();
    const NsVoxelInfo* vi = workspace_voxel_info(ws);
    NsPoint3s v;
    // The press point must hit a voxel in the region. Otherwise the gesture is dropped, and the
    // redraw shows the view without the drag in progress.
    if (pickAt(ogl, ws, ogl->roi_down_x, ogl->roi_down_y, &v) != Pick::Inside) {
        redraw3d(ogl);
        return;
    }
    // Converted before the second search, which reuses v.
    const NsVector4f first = point4(micrometres(v, vi));
    // A release where the search fails or finds nothing adds the spine without
    // a second point.
    NsVector4f second{};
    bool hasSecond = false;
    switch (pickAt(ogl, ws, x, y, &v)) {
    // A release on a voxel outside the region cancels the spine, unlike one that finds nothing.
    case Pick::Outside: redraw3d(ogl); return;
    case Pick::Inside:
        second = point4(micrometres(v, vi));
        hasSecond = true;
        break;
    default: break;
    }
    ns_print("\n");
    display_window_add_spine(ws, &first, hasSecond ? &second : nullptr, flags);
}

void spineUp(_OpenGLWindow* ogl, nsint x, nsint y, nsuint64 flags)
{
    samplingUp(ogl, x, y, Selects::Spines, [=] { manualSpine(ogl, x, y, flags); });
}

// ---- region handles ----

struct FaceLimits {
    nsint axis;
    bool high;
    nsint lower, upper;  // voxels
};

FaceLimits limitsOf(nsint index, const NsCubei& roi, const NsImage* image)
{
    const nsint axis = axisOfFace(index);
    const bool high = index % 2 == 1;
    const nsint extent = nsint(axis == 0   ? ns_image_width(image)
                               : axis == 1 ? ns_image_height(image)
                                           : ns_image_length(image));
    // A working copy, because coordinate returns a writable reference and the region passed in is
    // const.
    NsCubei r = roi;
    const nsint lo = coordinate(r, false, axis), hi = coordinate(r, true, axis);
    // With an image 512 wide and a region from x = 100 to 300, the high face may move from 100 to
    // 511 and the low one from 0 to 300. At the inner limit the region is one voxel thick.
    return high ? FaceLimits{axis, true, lo, extent - 1} : FaceLimits{axis, false, 0, hi};
}

void pickLine(_OpenGLWindow* ogl, nsint x, nsint y)
{
    ogl_pick_ray(ogl, x, y);
}

// Without a button down it only chooses the cursor; during a drag it moves the face along its axis
// by the distance the mouse has covered along the handle's stem.
void roiMove(_OpenGLWindow* ogl, nsint x, nsint y, nsuint64)
{
    _WorkspaceResource* ws = app_current_workspace();
    if (!ogl->button_down) {
        // Hover: the move cursor over a handle, the arrow elsewhere.
        pickLine(ogl, x, y);
        const nsint wanted = roi_handles_pick(ws, &ogl->pick_ray, &ogl->pick_line, nullptr) ? 8 : 9;
        // Touches the cursor only when it changes. The index also carries meaning: roiDown reads 9
        // as nothing under the mouse and starts no drag.
        if (wanted != ogl->cursor_index) {
            ogl->cursor_index = wanted;
            if (ogl->host && ogl->cursors[wanted])
                ogl->host->oglSetCursor(ogl->cursors[wanted]);
        }
        return;
    }
    // A press that missed the handles leaves no coordinate to write to.
    if (ogl->cursor_index == 9 || !ogl->roi_coordinate)
        return;
    if (ogl->fast_drawing_allowed)
        ogl->dragging = 1;
    ogl->roi_curr_x = x;
    ogl->roi_curr_y = y;
    pickLine(ogl, x, y);
    OglRoiHandles h;
    const nsint face = tools().dragged_face;
    // Builds the dragged handle alone, from the region as it is now, so the stem follows the face.
    roi_handles_build(&h, face, workspace_roi(ws), workspace_volume(ws), workspace_voxel_info(ws), face);
    const nsint index = indexOfCode(face);
    if (index < 0)
        return;
    NsLine3d closest;
    // Finds where the stem and the line under the mouse come closest, which turns a mouse position
    // into a place along the axis. Without a solution this move is skipped and the anchor stays.
    if (!ns_line3d_closest_points(&h.stems[index], &ogl->pick_line, &closest))
        return;
    const nsint axis = ogl->roi_axis;
    const double delta = component(closest.P1, axis) - ogl->roi_anchor[axis];
    // Differences this small are rounding noise and would only cause needless repaints.
    if (std::fabs(delta) > 1e-7) {
        // The running position is not limited, only the voxel made from it. After a pull 3 µm past
        // the limit, the mouse has to come back 3 µm before the face moves again.
        ogl->roi_accumulated += delta;
        // Beyond a limit the voxel is taken from the stored limit itself. The clamp below also
        // catches a conversion that rounds past one.
        nsint value;
        if (ogl->roi_accumulated < ogl->roi_lower)
            value = ogl->roi_lower_voxel;
        else if (ogl->roi_accumulated > ogl->roi_upper)
            value = ogl->roi_upper_voxel;
        else
            value = ns_image_space_to_index_component(workspace_voxel_info(ws), axis, nsfloat(ogl->roi_accumulated));
        *ogl->roi_coordinate = nsint16(std::clamp(value, ogl->roi_lower_voxel, ogl->roi_upper_voxel));
        ogl->roi_changed = 1;
        const NsCubei* roi = workspace_roi(ws);
        // The slice and the seed are brought back into the region after each change, since the
        // moving face may have passed them.
        display_window_clamp_slice_to_roi(roi);
        display_window_clamp_seed_to_roi(ws, roi);
        display_window_print_roi(ws);
        nschar text[DISPLAY_TEXT_SIZE];
        const NsPoint3s corners[2] = {roi->c1, roi->c2};
        display_roi_text(text, corners);
        ns_println("%s", text);
        redraw3d(ogl);
        // The display shows the change when its view has the dragged axis.
        if (tagDisplayWindow* r = display_window_current()) {
            const bool visible = r->view == DISPLAY_VIEW_XY   ? axis != 2
                                 : r->view == DISPLAY_VIEW_ZY ? axis != 0
                                                              : axis != 1;
            if (visible)
                display_window_repaint(r);
        }
    }
    // The next step measures from here.
    ogl->roi_anchor[0] = closest.P1.x, ogl->roi_anchor[1] = closest.P1.y, ogl->roi_anchor[2] = closest.P1.z;
}

// Takes the capture on any press, but starts a drag only over a handle. On a miss button_down is
// not set, and roiUp still gives the capture back.
void roiDown(_OpenGLWindow* ogl, nsint x, nsint y, nsuint64)
{
    _WorkspaceResource* ws = app_current_workspace();
    ogl->fast_drawing_allowed = 1;
    ogl->dragging = 0;
    gui_set_capture(ogl->window);
    ogl->captured = 1;
    ogl->roi_changed = 0;
    // Depends on the cursor chosen by the last hover in roiMove, so no pick is needed when that
    // found no handle.
    if (ogl->cursor_index == 9)
        return;
    pickLine(ogl, x, y);
    NsPoint3d anchor{};
    const nsint face = roi_handles_pick(ws, &ogl->pick_ray, &ogl->pick_line, &anchor);
    if (!face)
        return;
    ogl->roi_down_point[0] = anchor.x, ogl->roi_down_point[1] = anchor.y, ogl->roi_down_point[2] = anchor.z;
    std::copy(ogl->roi_down_point, ogl->roi_down_point + 3, ogl->roi_anchor);
    tools().dragged_face = face;
    const nsint index = indexOfCode(face);
    NsCubei* roi = workspace_roi(ws);
    // Read once at the press: the opposite face does not move during the drag, so the limits stay
    // valid until the release.
    const FaceLimits l = limitsOf(index, *roi, workspace_volume(ws));
    const NsVoxelInfo* vi = workspace_voxel_info(ws);
    ogl->roi_face_index = index;
    ogl->roi_axis = l.axis;
    // Points into the workspace's own region, so each move changes it directly. The pointer is
    // used until roiUp clears it, and the region must stay in place that long.
    ogl->roi_coordinate = &coordinate(*roi, l.high, l.axis);
    // Starts from the position of the voxel index, not of the drawn face. A high side at voxel 19
    // with voxels 0.5 wide starts at 9.5, though its face is drawn at 10. The limits below use the
    // same measure, so they compare correctly.
    ogl->roi_accumulated = ns_to_image_space_component(vi, l.axis, *ogl->roi_coordinate);
    ogl->roi_lower_voxel = l.lower;
    ogl->roi_upper_voxel = l.upper;
    ogl->roi_lower = ns_to_image_space_component(vi, l.axis, nsfloat(l.lower));
    ogl->roi_upper = ns_to_image_space_component(vi, l.axis, nsfloat(l.upper));
    ogl->roi_down_x = ogl->roi_curr_x = x;
    ogl->roi_down_y = ogl->roi_curr_y = y;
    ogl->button_down = 1;
    redraw3d(ogl);
}

void roiUp(_OpenGLWindow* ogl, nsint, nsint, nsuint64)
{
    ogl->fast_drawing_allowed = 0;
    ogl->dragging = 0;
    if (ogl->captured) {
        gui_release_capture();
        ogl->captured = 0;
    }
    ogl->button_down = 0;
    // Reset before the redraw, so that the handle is drawn without its highlight.
    tools().dragged_face = 0;
    ogl->roi_coordinate = nullptr;
    if (ogl->cursor_index == 8)
        redraw3d(ogl);
    // The display window needs repainting only when the drag really moved a face.
    if (ogl->roi_changed)
        if (tagDisplayWindow* r = display_window_current())
            display_window_repaint(r);
    ogl->roi_changed = 0;
}

} // namespace

void ogl_tools_install()
{
    // Each set lists the move, press, release and right-press handlers in that order, with nullptr
    // where a mode has none. The seed mode acts on the release alone.
    ogl_set_mouse_mode_handlers(2, {nullptr, nullptr, seedUp, nullptr});
    ogl_set_mouse_mode_handlers(3, {bandMoveHandler, bandDownHandler, measureUp, nullptr});
    ogl_set_mouse_mode_handlers(
        4, {spineMove, spineDown, spineUp, displayRightDown<display_window_spine_right_down>});
    ogl_set_mouse_mode_handlers(
        5, {bandMoveHandler, bandDownHandler, neuriteUp, displayRightDown<display_window_neurite_right_down>});
    ogl_set_mouse_mode_handlers(6, {roiMove, roiDown, roiUp, displayRightDown<display_window_roi_right_down>});
}

// ---- picking ----------------------------------------------------------------------------

void ogl_pick_viewport(_OpenGLWindow* ogl, nsint viewport[4])
{
    if (ogl->host && ogl->host->oglMakeCurrent()) {
        GLint v[4] = {0, 0, 0, 0};
        glGetIntegerv(GL_VIEWPORT, v);
        if (v[2] > 0 && v[3] > 0) {
            std::copy(v, v + 4, viewport);
            return;
        }
    }
    viewport[0] = viewport[1] = 0;
    viewport[2] = std::max(ogl->width, 1);
    viewport[3] = std::max(ogl->height, 1);
}

// Un-projects the pixel at depth 0 and depth 1, which gives points on the near and far planes. The
// ray gets a unit direction and the line keeps both end points. Both are written only when both
// calls succeed, so a failure leaves the previous ones. The matrices come from the last model
// drawing.
bool ogl_pick_ray(_OpenGLWindow* ogl, nsint x, nsint y)
{
    nsint vp[4];
    ogl_pick_viewport(ogl, vp);
    const double row = double(vp[3] - 1 - y);
    const double* mv = ogl_modelview_matrix();
    const double* pr = ogl_projection_matrix();
    GLdouble n[3], f[3];
    if (gluUnProject(x, row, 0, mv, pr, vp, &n[0], &n[1], &n[2]) != GL_TRUE ||
        gluUnProject(x, row, 1, mv, pr, vp, &f[0], &f[1], &f[2]) != GL_TRUE)
        return false;
    NsVector3d d{f[0] - n[0], f[1] - n[1], f[2] - n[2]};
    const double len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // Two equal points would mean dividing by zero; the direction then stays zero.
    if (len > 0)
        d = NsVector3d{d.x / len, d.y / len, d.z / len};
    ogl->pick_ray.origin = NsPoint3d{n[0], n[1], n[2]};
    ogl->pick_ray.direction = d;
    ogl->pick_line.P1 = ogl->pick_ray.origin;
    ogl->pick_line.P2 = NsPoint3d{f[0], f[1], f[2]};
    return true;
}

// Runs the search for ogl_seed_search, taking the ray from the window and putting the voxel back
// there. Every way out reports completion through gui_progress_done, with 0 for a normal end and
// 256 for an error.
void seed_search_worker(GuiProgressContext* context, nspointer)
{
    gui_progress_set_current(context);
    nspointer data = nullptr;
    gui_progress_args(context, &data, nullptr);
    auto* ogl = static_cast<_OpenGLWindow*>(data);
    _WorkspaceResource* ws = app_current_workspace();
    if (!ogl || !ws) {
        gui_progress_done(context, 0);
        return;
    }
    NsProgress progress;
    workspace_progress_init(&progress);
    nsboolean found = NS_FALSE;
    NsPoint3s voxel{};
    const nserror e = ns_splats_pick_point(workspace_voxel_info(ws), workspace_volume(ws), workspace_applied_roi(ws),
                                           splats_record(), &ogl->pick_ray, &voxel, &found, &progress);
    // Only a hit is stored. A miss relies on ogl_seed_search having set found to 0 before the run.
    if (found) {
        ogl->picked_voxel = voxel;
        ogl->found = 1;
    }
    if (ns_is_error(e)) {
        app_set_last_error(1);
        gui_progress_done(context, 256);
        return;
    }
    gui_progress_done(context, 0);
}

nsint ogl_seed_search(_OpenGLWindow* ogl)
{
    ogl->found = 0;
    return gui_progress_run(ogl->window, nullptr, seed_search_worker, ogl, nullptr, nullptr);
}

// ---- the region's handles ---------------------------------------------------------------

void roi_handles_build(OglRoiHandles* h, nsint faces, const NsCubei* roi, const NsImage* image,
                       const NsVoxelInfo* vi, nsint flags)
{
    *h = OglRoiHandles{};
    // The high corner is one voxel past c2, as the region includes that voxel: c2.x = 19 with
    // voxels 0.5 wide gives 10.
    h->min = NsPoint3d{roi->c1.x * double(vi->size.x), roi->c1.y * double(vi->size.y), roi->c1.z * double(vi->size.z)};
    h->max = NsPoint3d{(roi->c2.x + 1) * double(vi->size.x), (roi->c2.y + 1) * double(vi->size.y),
                       (roi->c2.z + 1) * double(vi->size.z)};
    h->width = nsint(ns_image_width(image));
    h->height = nsint(ns_image_height(image));
    h->length = nsint(ns_image_length(image));
    const nsint dims[3] = {h->width, h->height, h->length};
    // Compares voxel counts, not micrometres; on a tie x goes before y and y before z.
    h->largest_axis = dims[0] >= dims[1] && dims[0] >= dims[2] ? 0 : dims[1] >= dims[2] ? 1 : 2;
    // One fiftieth of the image's longest side, so handles keep their size however small the
    // region gets. A side of 250 µm gives a unit of 5, handles 12.5 wide and 16.25 deep.
    h->unit = double(ns_to_image_space_component(vi, h->largest_axis, nsfloat(dims[h->largest_axis]))) / 50.0;
    const double e = h->unit;
    h->handle_width = h->handle_height = 2.5 * e;
    h->handle_depth = 3.25 * e;
    h->flags = flags;
    const NsPoint3d centre{(h->min.x + h->max.x) / 2, (h->min.y + h->max.y) / 2, (h->min.z + h->max.z) / 2};
    for (nsint i = 0; i < 6; ++i) {
        if (!(faces & (1 << i)))
            continue;
        const nsint axis = axisOfFace(i);
        // An image of a single slice has no room to move a z face, so it gets no z handles.
        if (axis == 2 && h->length <= 1)
            continue;
        const bool high = i % 2 == 1;
        NsPoint3d c = centre;
        component(c, axis) = component(high ? h->max : h->min, axis);
        h->centres[i] = c;
        NsPoint3d tip = c;
        // The stem points outward from the middle of the face. Its length of 3.25 units is the
        // cylinder's 0.5 plus the cone's 2.75 in ogl_roi_handles_draw, so the picking box ends
        // where the drawn tip does.
        component(tip, axis) += high ? h->handle_depth : -h->handle_depth;
        h->stems[i] = NsLine3d{c, tip};
        NsPoint3d lo{centre.x - 1.25 * e, centre.y - 1.25 * e, centre.z - 1.25 * e};
        NsPoint3d hi{centre.x + 1.25 * e, centre.y + 1.25 * e, centre.z + 1.25 * e};
        // Low faces have their tip below the centre, so the ends are sorted before the box is
        // made.
        component(lo, axis) = std::min(component(c, axis), component(tip, axis));
        component(hi, axis) = std::max(component(c, axis), component(tip, axis));
        h->boxes[i] = boxOf(lo, hi);
        // Set last and only for handles really built; picking and drawing go by this mask, not by
        // the one requested.
        h->faces |= 1 << i;
    }
}

// Returns the code of the handle whose box the ray enters nearest to its origin, or 0 when it
// meets none. The anchor is filled only on a hit, and only when the line is passed too.
nsint roi_handles_pick(_WorkspaceResource* ws, const NsRay3d* ray, const NsLine3d* line, NsPoint3d* anchor)
{
    if (!ws)
        return 0;
    OglRoiHandles h;
    roi_handles_build(&h, OGL_ROI_ALL_FACES, workspace_roi(ws), workspace_volume(ws), workspace_voxel_info(ws),
                      tools().dragged_face);
    nsint best = -1;
    double bestDistance = 0;
    for (nsint i = 0; i < 6; ++i) {
        if (!(h.faces & (1 << i)))
            continue;
        NsPoint3d hit;
        if (!ns_ray_intersects_aabbox(*ray, h.boxes[i], &hit))
            continue;
        const double dx = hit.x - ray->origin.x, dy = hit.y - ray->origin.y, dz = hit.z - ray->origin.z;
        // Squared distances order the same way as true ones, so no root is needed.
        const double d = dx * dx + dy * dy + dz * dz;
        if (best < 0 || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    if (best < 0)
        return 0;
    if (anchor && line) {
        NsLine3d closest;
        // The anchor is the place on the stem nearest the mouse line, matching how roiMove
        // measures. Without a solution the middle of the face serves.
        if (ns_line3d_closest_points(&h.stems[best], line, &closest))
            *anchor = closest.P1;
        else
            *anchor = h.centres[best];
    }
    return 1 << best;
}

nsint ogl_roi_dragged_face()
{
    return tools().dragged_face;
}

void ogl_roi_handles_draw(const OglRoiHandles* h)
{
    // The handles are shaded whatever the scene's option says, so the caller's setting is kept
    // here and put back at the end.
    const GLboolean lit = glIsEnabled(GL_LIGHTING);
    glEnable(GL_LIGHTING);
    const nsfloat u = nsfloat(h->unit);
    for (nsint i = 0; i < 6; ++i) {
        if (!(h->faces & (1 << i)))
            continue;
        const nsint axis = axisOfFace(i);
        const bool high = i % 2 == 1;
        if (h->flags & (1 << i))
            glColor3f(1, 1, 1);
        else
            glColor3f(0.75f, 0.75f, 0.75f);
        glPushMatrix();
        glTranslated(h->centres[i].x, h->centres[i].y, h->centres[i].z);
        // The helpers draw along +y: turn +y onto the face's outward normal.
        const GLfloat out = high ? 1 : -1;
        // Turning -90 degrees about z takes +y to +x, and 90 about x takes +y to +z. Low faces use
        // the opposite sense, and the high y face needs no turn.
        if (axis == 0)
            glRotatef(-90 * out, 0, 0, 1);
        else if (axis == 2)
            glRotatef(90 * out, 1, 0, 0);
        else if (!high)
            glRotatef(180, 1, 0, 0);
        ogl_draw_cylinder(nullptr, 16, 0, 0.75f * u, 0.75f * u, 0.5f * u);
        // Moves to the end of the cylinder, so the cone starts where it stops.
        glTranslatef(0, 0.5f * u, 0);
        ogl_draw_cone_capped(nullptr, 16, 1.25f * u, 2.75f * u);
        glPopMatrix();
    }
    glDisable(GL_LIGHTING);
    // The face being dragged: outlined in palette colour 1, 7 pixels wide.
    if (h->flags & h->faces) {
        const std::uint32_t c = paletteColor(1);
        glColor3ub(GLubyte(c & 0xFF), GLubyte((c >> 8) & 0xFF), GLubyte((c >> 16) & 0xFF));
        glPushAttrib(GL_LINE_BIT);
        glLineWidth(7);
        for (nsint i = 0; i < 6; ++i) {
            if (!(h->faces & h->flags & (1 << i)))
                continue;
            const nsint axis = axisOfFace(i);
            // The two axes that span the face: for axis 1 they are 2 and 0. The point keeps the
            // face's own coordinate while these two step round its corners.
            const nsint u = (axis + 1) % 3, v = (axis + 2) % 3;
            NsPoint3d p = h->centres[i];
            glBegin(GL_LINE_LOOP);
            for (const auto& corner : {std::pair{false, false}, {true, false}, {true, true}, {false, true}}) {
                component(p, u) = component(corner.first ? h->max : h->min, u);
                component(p, v) = component(corner.second ? h->max : h->min, v);
                glVertex3d(p.x, p.y, p.z);
            }
            glEnd();
        }
        glPopAttrib();
    }
    if (lit)
        glEnable(GL_LIGHTING);
}

// ---- the rubber band --------------------------------------------------------------------

bool ogl_rubber_band_active()
{
    return display_window_rubber_band_open() && tools().band_in_3d;
}

// Draws the band over the finished picture in pixel coordinates. Depth test, lighting, texture and
// blending are off so that nothing in the scene can cover or tint it.
void ogl_rubber_band_draw(_OpenGLWindow* ogl)
{
    if (!ogl || !ogl_rubber_band_active() || !ogl->button_down)
        return;
    nsint vp[4];
    ogl_pick_viewport(ogl, vp);
    const NsDragRect& r = ogl->drag_rect;
    glPushAttrib(GL_ENABLE_BIT | GL_LINE_BIT | GL_CURRENT_BIT | GL_TRANSFORM_BIT);
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // View pixels, y down as the mouse positions count.
    glOrtho(0, vp[2], vp[3], 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glEnable(GL_LINE_STIPPLE);
    glLineStipple(1, 0x3333);
    glLineWidth(1);
    glColor3f(1, 1, 1);
    // Half a pixel puts the lines on pixel centres, which keeps them from falling between two rows
    // or columns.
    const GLfloat x1 = r.start_x + 0.5f, y1 = r.start_y + 0.5f, x2 = r.end_x + 0.5f, y2 = r.end_y + 0.5f;
    glBegin(GL_LINE_LOOP);
    glVertex2f(x1, y1);
    glVertex2f(x2, y1);
    glVertex2f(x2, y2);
    glVertex2f(x1, y2);
    glEnd();
    glPopMatrix();
    // glPopMatrix works on the stack of the current mode, so each stack is selected before it is
    // popped. The saved mode itself comes back with glPopAttrib.
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopAttrib();
}

// Returns true when there was a band of this view to cancel. The flags are cleared before the
// window is looked up, so the band also ends when no window is open.
bool ogl_rubber_band_cancel()
{
    if (!tools().band_in_3d)
        return false;
    tools().band_in_3d = false;
    display_window_set_rubber_band(NS_FALSE);
    _OpenGLWindow* ogl = ogl_current();
    if (!ogl)
        return true;
    if (ogl->captured) {
        gui_release_capture();
        ogl->captured = 0;
    }
    // Only a band whose button is still down owns the next button-up.
    if (ogl->button_down)
        display_window_set_skip_next_release(NS_TRUE);
    ogl->button_down = 0;
    redraw3d(ogl);
    return true;
}

// Maps a menu tag to the shape number that bandFinish passes to the spine selection; any tag not
// listed gives 0.
nsint ogl_spine_shape_of(nsint32 tag)
{
    switch (tag) {
    case 40149: return 5;
    case 40298: return 1;
    case 40317: return 2;
    case 40339: return 6;
    case 40349: return 3;
    case 40350: return 4;
    default: return 0;
    }
}
