// The mouse modes of the display and the tools that navigate and edit
// positions: Zoom, Track (with moving and rotating the selection), Seed,
// Magnet and ROI; the rubber band and the seed searches they share.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "neuron/app/oglTools.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/app_options.h"
#include "neuron/ns/src/gui/display_window.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/ns/src/model/nsprofile.h"
#include "neuron/ns/src/std/nsprint.h"

namespace {

// State of the mouse tools that is shared by the whole program and not kept per display record.
// The sampling tools read and change it through the functions below.
struct ToolFlags {
    // While set, Zoom opens no rubber band and each release zooms out about the pointer.
    bool zoom_out = false;
    // True from display_window_start_drag_rect until the band is ended or cancelled.
    bool rubber_band = false;
    // Set when a band is cancelled with the button still down, so that the coming release doesn't
    // trigger the tool.
    bool skip_next_release = false;
    // Raised by the neurite tool around a trace and lowered once the trace has returned.
    bool tracer_waiting = false;
};

// A function-local static, created at the first call, so it is ready whatever the order in which
// other static objects are set up.
ToolFlags& flags()
{
    static ToolFlags f;
    return f;
}

// Null when the window isn't the current display's or has no workspace, so a handler that gets a
// record may rely on both.
tagDisplayWindow* recordOf(kv::host::Window* window)
{
    tagDisplayWindow* r = display_window_current();
    return r && window && r->window == window && r->workspace ? r : nullptr;
}

// The writable form, used to set one coordinate of a voxel by axis number; the overload below only
// reads.
nsint16& axisOf(NsPoint3s& p, nsint axis)
{
    return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
}

nsfloat axisOf(const NsVector3f& p, nsint axis)
{
    return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
}

void sendToWindow(tagDisplayWindow* r, nsuint32 message, nsuint64 wParam = 0, nsuint64 lParam = 0)
{
    gui_send_message(r->window, message, wParam, lParam);
}

void repaintAll(tagDisplayWindow* r)
{
    display_window_repaint(r);
    app_request_redraw();
}

} // namespace

// ---- shared helpers ---------------------------------------------------------------------

nsboolean display_window_zoom_out()
{
    return flags().zoom_out;
}

nsboolean display_window_rubber_band_open()
{
    return flags().rubber_band;
}

void display_window_set_rubber_band(nsboolean open)
{
    flags().rubber_band = open != 0;
}

nsboolean display_window_skip_next_release()
{
    return flags().skip_next_release;
}

void display_window_set_skip_next_release(nsboolean on)
{
    flags().skip_next_release = on != 0;
}

void display_window_set_tracer_waiting(nsboolean on)
{
    flags().tracer_waiting = on != 0;
}

nsboolean display_window_tracer_waiting()
{
    return flags().tracer_waiting;
}

// Maps through the geometry of the view as it is now, so the same client point gives another voxel
// after a pan or zoom. um may be null when only the voxel is wanted; its fourth component is set
// to 0.
void display_window_client_to_voxel(tagDisplayWindow* r, nsint64 x, nsint64 y, NsPoint3s* voxel, NsVector4f* um,
                                    nsboolean clamp)
{
    const DisplayView v = display_window_view_geometry(r);
    NsPoint3f p;
    display_view_client_to_voxel(&v, r->view, x, y, workspace_voxel_info(r->workspace), clamp, voxel, &p);
    if (um)
        *um = NsVector4f{p.x, p.y, p.z, 0};
}

void display_window_start_drag_rect(tagDisplayWindow* r, nsint64 x, nsint64 y, nsint min_size)
{
    // The whole 32-bit range, so a band may run beyond the window while it is dragged. The lowest
    // value is written as a subtraction because 2147483648 doesn't fit a 32-bit int literal.
    ns_drag_rect_set_bounds(&r->drag_rect, -2147483647 - 1, -2147483647 - 1, 2147483647, 2147483647);
    ns_drag_rect_start(&r->drag_rect, nsint(x), nsint(y));
    // The end starts on the start, so the band is empty until the first move. Zoom asks for a
    // minimum size of 6, the sampling tools for 0.
    ns_drag_rect_end(&r->drag_rect, nsint(x), nsint(y));
    ns_drag_rect_set_min_size(&r->drag_rect, min_size);
    flags().rubber_band = true;
}

// Closes the band and turns it into what the caller needs: zoom_rect in Zoom mode, and a model box
// if box isn't null. True is returned only for a valid band, and only then are these results
// filled in.
nsboolean display_window_end_drag_rect(kv::host::Window* window, nsint64 x, nsint64 y, NsAABBox3d* box)
{
    tagDisplayWindow* r = recordOf(window);
    if (!r)
        return NS_FALSE;
    // With zoom-out on, the press opened no band, so the old rectangle is left alone and the
    // function reports false further down.
    if (!flags().zoom_out) {
        flags().rubber_band = false;
        ns_drag_rect_end(&r->drag_rect, nsint(x), nsint(y));
    }
    // The capture and the button state are given up before the band is judged, so the drag ends
    // even when the band is rejected.
    if (r->captured) {
        r->captured = 0;
        gui_release_capture();
    }
    r->mouse_down = 0;
    if (flags().zoom_out || !ns_drag_rect_is_valid(&r->drag_rect))
        return NS_FALSE;
    ns_drag_rect_clamp(&r->drag_rect);
    ns_drag_rect_normalize(&r->drag_rect);
    // Tested again because clamping may have changed the rectangle since the first test.
    if (!ns_drag_rect_is_valid(&r->drag_rect))
        return NS_FALSE;
    const DisplayView v = display_window_view_geometry(r);
    if (display_window_mouse_mode() == eDISPLAY_WINDOW_MOUSE_MODE_ZOOM) {
        nsint64 x1, y1, x2, y2;
        // The band is kept in client pixels, while zooming needs image coordinates, so both
        // corners go through the view geometry before they are limited to the image.
        display_view_client_to_image(&v, r->drag_rect.start_x, r->drag_rect.start_y, &x1, &y1);
        display_view_client_to_image(&v, r->drag_rect.end_x, r->drag_rect.end_y, &x2, &y2);
        ns_drag_rect_start(&r->zoom_rect, nsint(x1), nsint(y1));
        ns_drag_rect_end(&r->zoom_rect, nsint(x2), nsint(y2));
        // The bounds are the first and last pixel: a width of 512 gives 0 to 511. The maximum with
        // 0 keeps the upper bound from being -1 for an empty image.
        ns_drag_rect_set_bounds(&r->zoom_rect, 0, 0, nsint(std::max<nsint64>(v.image_width - 1, 0)),
                                nsint(std::max<nsint64>(v.image_height - 1, 0)));
        ns_drag_rect_clamp(&r->zoom_rect);
        ns_drag_rect_normalize(&r->zoom_rect);
    }
    if (box) {
        const NsPoint2i a{r->drag_rect.start_x, r->drag_rect.start_y}, b{r->drag_rect.end_x, r->drag_rect.end_y};
        const NsPoint2i corner{nsint(v.corner_x), nsint(v.corner_y)};
        ns_model_aabbox_from_view_rect(&a, &b, workspace_voxel_info(r->workspace), r->view, &corner, v.zoom, box);
    }
    return NS_TRUE;
}

// Serves as Zoom's move handler directly and is called by the sampling tools while their band is
// open. Moves without a button arrive here too, hence the mouse_down test.
void display_window_drag_rect_move(kv::host::Window* window, nsint64 x, nsint64 y, nsuint64)
{
    tagDisplayWindow* r = recordOf(window);
    if (!r || flags().zoom_out || !r->mouse_down)
        return;
    // The rubber band is drawn with the view (dashed white, from its start to here).
    ns_drag_rect_end(&r->drag_rect, nsint(x), nsint(y));
    display_window_repaint(r);
}

void display_window_end_selection()
{
    // A band of the 3-D view ends there.
    if (ogl_rubber_band_cancel())
        return;
    // Drops the band of the 2-D display without selecting anything.
    tagDisplayWindow* r = display_window_current();
    if (!r || !flags().rubber_band)
        return;
    flags().rubber_band = false;
    r->captured = 0;
    r->mouse_down = 0;
    // The button may still be down. Without this the coming release would be taken as the end of a
    // normal gesture and run the tool.
    flags().skip_next_release = true;
    display_window_repaint(r);
}

// Lets a click be used like a very small selection band. box is left untouched when the window has
// no usable record, so callers should have checked the record first.
void display_window_client_point_box(kv::host::Window* window, nsint64 x, nsint64 y, NsAABBox3d* box)
{
    tagDisplayWindow* r = recordOf(window);
    if (!r)
        return;
    const DisplayView v = display_window_view_geometry(r);
    // The band covers one client pixel: a click at (40, 30) becomes the corners (40, 30) and (41,
    // 31).
    const NsPoint2i a{nsint(x), nsint(y)}, b{nsint(x + 1), nsint(y + 1)};
    const NsPoint2i corner{nsint(v.corner_x), nsint(v.corner_y)};
    ns_model_aabbox_from_view_rect(&a, &b, workspace_voxel_info(r->workspace), r->view, &corner, v.zoom, box);
}

void display_window_zoom_out_on()
{
    // Repeated calls return here, so the cursor is set only when the state really changes.
    if (flags().zoom_out)
        return;
    flags().zoom_out = true;
    if (tagDisplayWindow* r = display_window_current())
        display_window_set_cursor(r->window, "ZOOM_OUT_TOOL_CURSOR", NS_TRUE);
}

void display_window_zoom_out_off()
{
    if (!flags().zoom_out)
        return;
    flags().zoom_out = false;
    if (tagDisplayWindow* r = display_window_current())
        display_window_set_cursor(r->window, "ZOOM_IN_TOOL_CURSOR", NS_TRUE);
}

// ---- seed searches ----------------------------------------------------------------------

namespace {

// The body of both seed workers. It takes its input from the record's seed_find_job and writes the
// result through the pointers kept there. ok is set only by a search that ended without error, so
// a cancelled or failed one leaves it false.
void seedJob(GuiProgressContext* context, bool maxima)
{
    gui_progress_set_current(context);
    nspointer data = nullptr;
    gui_progress_args(context, &data, nullptr);
    auto* r = static_cast<tagDisplayWindow*>(data);
    if (!gui_run_cancelled() && r) {
        gui_progress_set_title(context, "Finding seed...");
        DisplaySeedFindJob& j = r->seed_find_job;
        NsProgress progress;
        workspace_progress_init(&progress);
        const nserror e = maxima
                              ? ns_image_profile_maxima(j.volume, &j.roi, j.a, j.b, j.axis, j.maxima, j.num_maxima, &progress)
                              : ns_image_profile_peak(j.volume, &j.roi, j.a, j.b, j.axis, j.peak, &progress);
        if (ns_is_error(e))
            ns_println("Not enough memory to find seed!");
        else
            j.ok = NS_TRUE;
    }
    // Stands outside the condition so that it is reached after a cancelled run, a failed search or
    // a null record as well.
    gui_progress_done(context, 0);
}

void seedFindWorker(GuiProgressContext* context, nspointer)
{
    seedJob(context, false);
}

void seedMaximaWorker(GuiProgressContext* context, nspointer)
{
    seedJob(context, true);
}

} // namespace

// Searches one line through the volume for its peak and returns whether that worked. On failure
// callers keep the depth they had, so peak must be used only after a true result.
nsboolean display_window_seed_find(tagDisplayWindow* r, const NsImage* volume, const NsCubei* roi, nsint16 a,
                                   nsint16 b, nsint axis, nsint16* peak)
{
    // The ROI is copied into the job, but peak stays a pointer to the caller's variable, which the
    // worker writes to. Each record holds one job, so a new search overwrites the previous one.
    r->seed_find_job = DisplaySeedFindJob{volume, *roi, a, b, axis, peak, nullptr, nullptr, NS_FALSE};
    gui_progress_run(r->window, nullptr, seedFindWorker, r, nullptr, nullptr);
    return r->seed_find_job.ok;
}

// As display_window_seed_find, but for all maxima on the line. The outputs are cleared first, so a
// failed search leaves null and 0 for the caller to see. The caller frees the array with
// std::free.
nsboolean display_window_seed_maxima(tagDisplayWindow* r, const NsImage* volume, const NsCubei* roi, nsint16 a,
                                     nsint16 b, nsint axis, nsuint16** maxima, nssize* count)
{
    *maxima = nullptr;
    *count = 0;
    r->seed_find_job = DisplaySeedFindJob{volume, *roi, a, b, axis, nullptr, maxima, count, NS_FALSE};
    gui_progress_run(r->window, nullptr, seedMaximaWorker, r, nullptr, nullptr);
    return r->seed_find_job.ok;
}

// ---- moving and rotating the selection ----------------------------------------------------

namespace {

// Works out where the mark of the transformed selection goes in client pixels. The neurite
// transform supplies centre and size if it holds anything; the spines supply them only when it is
// empty.
void placeIndicator(tagDisplayWindow* r)
{
    NsPoint3f centre{};
    NsVector3f extents{};
    if (ns_model_transform_size(&r->model_transform) > 0) {
        ns_model_transform_center(&r->model_transform, &centre);
        ns_model_transform_extents(&r->model_transform, &extents);
    } else {
        ns_spines_transform_center(&r->spines_transform, &centre);
        ns_spines_transform_extents(&r->spines_transform, &extents);
    }
    const NsVoxelInfo* vi = workspace_voxel_info(r->workspace);
    const DisplayView v = display_window_view_geometry(r);
    nsint h, w;
    display_view_axes(r->view, &h, &w, nullptr);
    // Goes from micrometres to voxels, with half a voxel added. A centre at 20 with voxel size 0.5
    // becomes 40.5; with the view's corner at 10 and zoom 2 it lands on pixel 61.
    const NsVector3f voxel{centre.x * vi->one_over_size.x + 0.5f, centre.y * vi->one_over_size.y + 0.5f,
                           centre.z * vi->one_over_size.z + 0.5f};
    r->indicator_center[0] = nsint32((axisOf(voxel, h) - nsfloat(v.corner_x)) * v.zoom);
    r->indicator_center[1] = nsint32((axisOf(voxel, w) - nsfloat(v.corner_y)) * v.zoom);
    // The largest extent of all three axes counts, including the one that points into the view. An
    // extent of 3 voxels at zoom 2 gives a radius of 6 pixels.
    const nsfloat largest = std::max({extents.x * vi->one_over_size.x, extents.y * vi->one_over_size.y,
                                      extents.z * vi->one_over_size.z});
    r->indicator_radius = nsint32(v.zoom * largest);
}

// Gives the spines the centre and extents of the neurites, so both transforms work from the same
// values. It has to follow both begin calls, which set up the two transforms. With no neurites
// selected the spines keep their own.
void shareCentre(tagDisplayWindow* r)
{
    if (ns_model_transform_size(&r->model_transform) == 0)
        return;
    r->spines_transform.center = r->model_transform.center;
    for (int i = 0; i < 3; ++i)
        r->spines_transform.extents[i] = r->model_transform.extents[i];
}

// Finishes both transforms in the same order they were begun, neurites before spines. drag_kind
// isn't touched here, so the mouse handlers remain in charge of it.
void endTransform(tagDisplayWindow* r, bool rotation)
{
    NsList touched;
    ns_list_construct(&touched, nullptr);
    if (rotation)
        ns_model_transform_end_rotate(&r->model_transform, NS_TRUE, &touched);
    else
        ns_model_transform_end_translate(&r->model_transform, NS_TRUE, &touched);
    // Ending the neurite transform fills the list. The matching connected components are removed
    // from the raw model only if it holds something, and the list is destructed on either path.
    if (!ns_list_is_empty(&touched))
        ns_model_remove_conn_comps_by_iter(workspace_raw_model(r->workspace), &touched);
    ns_list_destruct(&touched);
    if (rotation)
        ns_spines_transform_end_rotate(&r->spines_transform, NS_TRUE);
    else
        ns_spines_transform_end_translate(&r->spines_transform, NS_TRUE);
    (rotation ? r->rotating : r->translating) = 0;
    repaintAll(r);
}

} // namespace

// Prepares moving the selection but doesn't set mouse_down; the press handlers of Track, Magnet
// and Neurite do that themselves.
void display_window_begin_translate(tagDisplayWindow* r, nsint64 x, nsint64 y)
{
    r->drag_kind = 1;
    r->translating = 1;
    NsPoint3s voxel;
    // p1_um becomes the anchor of the whole drag, from which each later move measures its offset.
    display_window_client_to_voxel(r, x, y, &voxel, &r->p1_um, NS_TRUE);
    NsModel* model = workspace_displayed_model(r->workspace);
    ns_model_transform_begin_translate(&r->model_transform, model);
    ns_spines_transform_begin_translate(&r->spines_transform, model);
    shareCentre(r);
    placeIndicator(r);
}

// Like beginning a move, with the view handed to both transforms as well. p1_um takes the pressed
// point here too.
void display_window_begin_rotate(tagDisplayWindow* r, nsint64 x, nsint64 y)
{
    r->drag_kind = 2;
    r->rotating = 1;
    NsPoint3s voxel;
    display_window_client_to_voxel(r, x, y, &voxel, &r->p1_um, NS_TRUE);
    NsModel* model = workspace_displayed_model(r->workspace);
    ns_model_transform_begin_rotate(&r->model_transform, model, nsuint32(r->view));
    ns_spines_transform_begin_rotate(&r->spines_transform, model, nsuint32(r->view));
    shareCentre(r);
    placeIndicator(r);
}

void display_window_translate_move(tagDisplayWindow* r, nsint64 x, nsint64 y)
{
    NsPoint3s voxel;
    display_window_client_to_voxel(r, x, y, &voxel, &r->p2_um, NS_TRUE);
    // The offset runs from the press and not from the last move. A press at x = 10 followed by
    // moves to 12 and 15 sends 2 and then 5, so p1_um must not change during the drag.
    const NsVector3f offset{r->p2_um.x - r->p1_um.x, r->p2_um.y - r->p1_um.y, r->p2_um.z - r->p1_um.z};
    ns_model_transform_translate(&r->model_transform, &offset);
    ns_spines_transform_translate(&r->spines_transform, &offset);
    placeIndicator(r);
    repaintAll(r);
}

// Passes the pointer's own position, not an offset. The indicator isn't placed again, so it stays
// where the start of the rotation put it.
void display_window_rotate_move(tagDisplayWindow* r, nsint64 x, nsint64 y)
{
    NsPoint3s voxel;
    display_window_client_to_voxel(r, x, y, &voxel, &r->p2_um, NS_TRUE);
    const NsPoint3f p{r->p2_um.x, r->p2_um.y, r->p2_um.z};
    ns_model_transform_rotate(&r->model_transform, &p);
    ns_spines_transform_rotate(&r->spines_transform, &p);
    repaintAll(r);
}

// Applies the release position as a last move before ending, so the result matches the point where
// the button came up even if no move was reported there.
void display_window_end_translate(tagDisplayWindow* r, nsint64 x, nsint64 y)
{
    display_window_translate_move(r, x, y);
    endTransform(r, false);
}

void display_window_end_rotate(tagDisplayWindow* r, nsint64 x, nsint64 y)
{
    display_window_rotate_move(r, x, y);
    endTransform(r, true);
}

// ---- Zoom ---------------------------------------------------------------------------------

void display_window_leave_mode(kv::host::Window* window, nsint64, nsint64, nsuint64)
{
    // The same cursor that the ROI mode starts with. The Seed, Measure and ROI leave handlers call
    // this first and then clear their status fields.
    gui_set_class_cursor(window, -12, gui_load_cursor_id(32512));
}

void display_window_zoom_enter(kv::host::Window* window, nsint64, nsint64, nsuint64)
{
    // The zoom-out flag may already be set when the mode is entered, so the cursor is chosen from
    // it.
    display_window_set_cursor(window, flags().zoom_out ? "ZOOM_OUT_TOOL_CURSOR" : "ZOOM_IN_TOOL_CURSOR", NS_TRUE);
}

void display_window_zoom_down(kv::host::Window* window, nsint64 x, nsint64 y, nsuint64)
{
    tagDisplayWindow* r = recordOf(window);
    if (!r)
        return;
    ns_drag_rect_set_bounds(&r->drag_rect, -2147483647 - 1, -2147483647 - 1, 2147483647, 2147483647);
    r->captured = 1;
    gui_set_capture(window);
    // With zoom-out on there is no band, and the release goes straight to zooming about the
    // pointer.
    if (!flags().zoom_out)
        display_window_start_drag_rect(r, x, y, 6);
    r->mouse_down = 1;
}

void display_window_zoom_up(kv::host::Window* window, nsint64 x, nsint64 y, nsuint64)
{
    tagDisplayWindow* r = recordOf(window);
    if (!r)
        return;
    // Two outcomes: a valid band has left its image rectangle in zoom_rect and the view is fitted
    // to it. A plain click, a rejected band or zoom-out makes the call return false and ends in
    // display_window_zoom_about.
    if (display_window_end_drag_rect(window, x, y, nullptr)) {
        // A copy is worked on, so nothing changes in the display until
        // display_window_store_geometry writes it back.
        DisplayView v = display_window_view_geometry(r);
        const DisplayRect rect{r->zoom_rect.start_x, r->zoom_rect.start_y, r->zoom_rect.end_x, r->zoom_rect.end_y};
        display_view_zoom_to_rect(&v, &rect);
        display_view_center_and_limit(&v, app_options().center_and_limit ? NS_TRUE : NS_FALSE);
        display_window_store_geometry(r, v);
        display_window_repaint(r);
        return;
    }
    display_window_zoom_about(r, x, y, flags().zoom_out ? NS_FALSE : NS_TRUE);
}

void display_window_zoom_right_down(kv::host::Window*, nsint64, nsint64, nsuint64)
{
    // The zoom commands come with their own tag (the context menu); a plain
    // right button has none.
}

// ---- Track --------------------------------------------------------------------------------

void display_window_track_enter(kv::host::Window* window, nsint64, nsint64, nsuint64)
{
    display_window_set_cursor(window, "DRAG_TOOL_CURSOR", NS_TRUE);
}

void display_window_track_down(kv::host::Window* window, nsint64 x, nsint64 y, nsuint64 wParam)
{
    tagDisplayWindow* r = recordOf(window);
    if (!r)
        return;
    r->captured = 1;
    gui_set_capture(window);
    r->last_mouse[0] = x;
    r->last_mouse[1] = y;
    // 0 means panning. The begin functions change it to 1 or 2, so this reset must come before
    // them. If both keys are held, Control wins.
    r->drag_kind = 0;
    if (wParam & DISPLAY_MK_CONTROL)
        display_window_begin_translate(r, x, y);
    else if (wParam & DISPLAY_MK_SHIFT)
        display_window_begin_rotate(r, x, y);
    r->mouse_down = 1;
}

namespace {

void pan(tagDisplayWindow* r, nsint64 x, nsint64 y)
{
    DisplayView v = display_window_view_geometry(r);
    display_view_pan(&v, r->last_mouse[0], r->last_mouse[1], x, y);
    // Each step starts where the last one ended, so the shifts add up. This differs from moving
    // the selection, where the offset is always taken from the press.
    r->last_mouse[0] = x;
    r->last_mouse[1] = y;
    // Limits the new position before it is stored, so an excessive pan never reaches the display.
    display_view_center_and_limit(&v, app_options().center_and_limit ? NS_TRUE : NS_FALSE);
    display_window_store_geometry(r, v);
    display_window_repaint(r);
}

} // namespace

// Also used by Magnet, whose press leaves drag_kind at 0 or sets it to 1.
void display_window_track_move(kv::host::Window* window, nsint64 x, nsint64 y, nsuint64)
{
    tagDisplayWindow* r = recordOf(window);
    if (!r || !r->mouse_down)
        return;
    if (r->drag_kind == 0)
        pan(r, x, y);
    else if (r->drag_kind == 1)
        display_window_translate_move(r, x, y);
    else
        display_window_rotate_move(r, x, y);
}

void display_window_track_up(kv::host::Window* window, nsint64 x, nsint64 y, nsuint64)
{
    tagDisplayWindow* r = recordOf(window);
    if (!r)
        return;
    // A release without a matching press has no capture, so it can't end a transform that was
    // never begun.
    if (r->captured) {
        r->captured = 0;
        gui_release_capture();
        if (r->drag_kind == 2)
            display_window_end_rotate(r, x, y);
        else if (r->drag_kind == 1)
            display_window_end_translate(r, x, y);
    }
    r->mouse_down = 0;
}

// Brings all three views of this display to the clicked place at the same zoom. The depth missing
// from the click is searched for along the view's depth axis.
void display_window_track_double_click(kv::host::Window* window, nsint64 x, nsint64 y, nsuint64)
{
    tagDisplayWindow* r = recordOf(window);
    if (!r)
        return;
    _WorkspaceResource* ws = r->workspace;
    const DisplayView v = display_window_view_geometry(r);
    for (nsint view = 0; view < 3; ++view)
        workspace_set_view_zoom(ws, r->display_index, view, v.zoom);
    nsint64 ix, iy;
    display_view_client_to_image(&v, x, y, &ix, &iy);
    const NsImage* volume = workspace_volume(ws);
    const nsint64 size[3] = {nsint64(ns_image_width(volume)), nsint64(ns_image_height(volume)),
                             nsint64(ns_image_length(volume))};
    nsint h, w, d;
    display_view_axes(r->view, &h, &w, &d);
    nsint64 point[3] = {0, 0, 0};
    point[h] = ix;
    point[w] = iy;
    const bool inside = ix >= 0 && iy >= 0 && ix < size[h] && iy < size[w];
    // The middle of the volume is the fallback depth, used when the click lies outside the image
    // or the search fails: a length of 100 gives 50.
    point[d] = size[d] / 2;
    if (inside) {
        // The fixed coordinates of the search along the depth axis.
        const nsint16 a = nsint16(d == 0 ? point[2] : point[0]);
        const nsint16 b = nsint16(d == 1 ? point[2] : point[1]);
        nsint16 peak = 0;
        if (display_window_seed_find(r, volume, workspace_applied_roi(ws), a, b, d, &peak))
            point[d] = peak;
    }
    GuiRect client{0, 0, 0, 0};
    display_window_get_client_rect(window, &client);
    const nsint64 cx = (client.right - client.left) / 2, cy = (client.bottom - client.top) / 2;
    for (nsint view = 0; view < 3; ++view) {
        nsint vh, vw;
        display_view_axes(view, &vh, &vw, nullptr);
        // Puts the point in the middle of the window. With a client width of 800, zoom 2 and the
        // point at 300, half the window covers 200 image pixels, so the view's corner goes to 100.
        workspace_set_view_position(ws, r->display_index, view, point[vh] - nsint64(nsfloat(cx) / v.zoom),
                                    point[vw] - nsint64(nsfloat(cy) / v.zoom));
    }
    display_window_repaint(r);
}

// ---- Seed ---------------------------------------------------------------------------------

void display_window_seed_enter(kv::host::Window* window, nsint64, nsint64, nsuint64)
{
    display_window_set_cursor(window, "SEED_TOOL_CURSOR", NS_TRUE);
    display_window_print_seed();
}

void display_window_seed_leave(kv::host::Window* window, nsint64, nsint64, nsuint64)
{
    display_window_leave_mode(window, 0, 0, 0);
    display_window_status(5, "");
}

void display_window_seed_down(kv::host::Window* window, nsint64, nsint64, nsuint64)
{
    tagDisplayWindow* r = recordOf(window);
    if (!r)
        return;
    r->captured = 1;
    r->mouse_down = 1;
    gui_set_capture(window);
    // Remembered so that the release can tell whether the seed has moved at all.
    const NsPoint3s seed = workspace_seed(r->workspace);
    r->saved_seed[0] = seed.x;
    r->saved_seed[1] = seed.y;
    r->saved_seed[2] = seed.z;
}

namespace {

// One step of dragging the seed, used for moves and once more for the release. The new seed is
// stored at once, so the printed text and the repaint show it.
void seedStep(tagDisplayWindow* r, nsint64 x, nsint64 y)
{
    NsPoint3s voxel;
    display_window_client_to_voxel(r, x, y, &voxel, nullptr, NS_TRUE);
    nsint h, w;
    display_view_axes(r->view, &h, &w, nullptr);
    NsPoint3s seed = workspace_seed(r->workspace);
    // Only the two axes of the view follow the mouse; the depth stays as it was and is searched
    // for at the release.
    axisOf(seed, h) = axisOf(voxel, h);
    axisOf(seed, w) = axisOf(voxel, w);
    const NsCubei* roi = workspace_roi(r->workspace);
    const NsPoint3s corners[2] = {roi->c1, roi->c2};
    // Keeps the seed within the ROI on all three axes, limits included: with x from 10 to 200, a
    // drag to 250 stops at 200. This relies on c1 holding the lower corner.
    seed.x = std::min(std::max(seed.x, corners[0].x), corners[1].x);
    seed.y = std::min(std::max(seed.y, corners[0].y), corners[1].y);
    seed.z = std::min(std::max(seed.z, corners[0].z), corners[1].z);
    workspace_set_seed(r->workspace, seed);
    display_window_print_seed();
    sendToWindow(r, DISPLAY_MSG_REPAINT);
    app_request_redraw();
}

} // namespace

void display_window_seed_move(kv::host::Window* window, nsint64 x, nsint64 y, nsuint64)
{
    tagDisplayWindow* r = recordOf(window);
    if (r && r->mouse_down)
        seedStep(r, x, y);
}

void display_window_seed_up(kv::host::Window* window, nsint64 x, nsint64 y, nsuint64)
{
    tagDisplayWindow* r = recordOf(window);
    if (!r)
        return;
    r->captured = 0;
    gui_release_capture();
    // The release position counts as the last step, so it must be applied before the seed is
    // compared with the saved one.
    seedStep(r, x, y);
    r->mouse_down = 0;
    NsPoint3s seed = workspace_seed(r->workspace);
    // A click that left the seed in place ends here, so its depth isn't searched for again and
    // stays as it was set.
    if (seed.x == r->saved_seed[0] && seed.y == r->saved_seed[1] && seed.z == r->saved_seed[2])
        return;
    nsint d;
    display_view_axes(r->view, nullptr, nullptr, &d);
    // In slice view the depth is the slice being looked at, and no search is needed.
    if (r->view == DISPLAY_VIEW_XY && app_slice_view())
        seed.z = nsint16(app_current_slice());
    else {
        const nsint16 a = d == 0 ? seed.z : seed.x;
        const nsint16 b = d == 1 ? seed.z : seed.y;
        nsint16 peak = 0;
        // If the search fails, the seed keeps its earlier depth but still takes its new place in
        // the plane.
        if (display_window_seed_find(r, workspace_volume(r->workspace), workspace_roi(r->workspace), a, b, d, &peak))
            axisOf(seed, d) = peak;
    }
    workspace_set_seed(r->workspace, seed);
    display_window_print_seed();
    ns_model_spines_print_clump_mergers(workspace_displayed_model(r->workspace), seed.x, seed.y, seed.z);
}

// ---- Magnet -------------------------------------------------------------------------------

void display_window_magnet_enter(kv::host::Window* window, nsint64, nsint64, nsuint64)
{
    display_window_set_cursor(window, "MAGNET_TOOL_CURSOR", NS_TRUE);
}

void display_window_magnet_down(kv::host::Window* window, nsint64 x, nsint64 y, nsuint64)
{
    tagDisplayWindow* r = recordOf(window);
    if (!r)
        return;
    r->captured = 1;
    gui_set_capture(window);
    r->last_mouse[0] = x;
    r->last_mouse[1] = y;
    r->drag_kind = 0;
    NsModel* model = workspace_filtered_model(r->workspace);
    // Clears the earlier selection first, so the drag takes along only what lies under the
    // pointer.
    ns_model_select_all(model, NS_FALSE);
    NsAABBox3d box;
    display_window_client_point_box(window, x, y, &box);
    nssize count = 0;
    ns_model_select_by_aabbox_ex(model, &box, &count);
    // With nothing under the pointer drag_kind stays 0, and the shared Track handlers then pan the
    // view instead.
    if (count > 0)
        display_window_begin_translate(r, x, y);
    r->mouse_down = 1;
}

// The magnet drags what it took (or pans) as the Track tool does.
void display_window_magnet_move(kv::host::Window* window, nsint64 x, nsint64 y, nsuint64 wParam)
{
    display_window_track_move(window, x, y, wParam);
}

void display_window_magnet_up(kv::host::Window* window, nsint64 x, nsint64 y, nsuint64 wParam)
{
    display_window_track_up(window, x, y, wParam);
}

// ---- ROI ----------------------------------------------------------------------------------

GuiRect display_window_roi_client_rect(tagDisplayWindow* r, const NsCubei* roi, nsboolean inclusive)
{
    const DisplayView v = display_window_view_geometry(r);
    const NsPoint3s corners[2] = {roi->c1, roi->c2};
    const DisplayRect d = display_roi_client_rect(&v, r->view, corners, inclusive);
    GuiRect g;
    gui_rect_set(&g, nsint32(d.left), nsint32(d.top), nsint32(d.right), nsint32(d.bottom));
    return g;
}

namespace {

// Slice, seed and text follow a changed ROI.
void roiChanged(tagDisplayWindow* r, const NsPoint3s corners[2])
{
    // The workspace's own ROI is written in place. That has to come before the calls below, which
    // fit the slice and the seed to the new limits and print them.
    NsCubei* roi = workspace_roi(r->workspace);
    roi->c1 = corners[0];
    roi->c2 = corners[1];
    display_window_clamp_slice_to_roi(roi);
    display_window_clamp_seed_to_roi(r->workspace, roi);
    display_window_print_roi(r->workspace);
}

void setRoiCursor(tagDisplayWindow* r, nsint handle)
{
    // The handle indexes the 11 cursors filled in by display_window_roi_enter, so its range is
    // checked first. A cursor that didn't load leaves the current one showing.
    if (handle >= 0 && handle <= 10 && r->roi_cursors[handle])
        gui_set_class_cursor(r->window, -12, r->roi_cursors[handle]);
}

} // namespace

void display_window_roi_enter(kv::host::Window* window, nsint64, nsint64, nsuint64)
{
    tagDisplayWindow* r = recordOf(window);
    if (!r)
        return;
    // One entry for each handle: 0 to 3 are the corners, with opposite ones sharing a cursor, 4
    // and 5 the left and right sides, 6 and 7 the top and bottom. 8 moves the whole ROI, 9 is no
    // handle and 10 draws a new one.
    static const nsuint64 ids[11] = {32642, 32642, 32643, 32643, 32644, 32644, 32645, 32645, 32646, 32512, 32515};
    for (int i = 0; i < 11; ++i)
        r->roi_cursors[i] = gui_load_cursor_id(ids[i]);
    gui_set_class_cursor(window, -12, gui_load_cursor_id(32512));
    // Nothing counts as hit until the first move has tested the pointer's position.
    r->roi_handle = 9;
    display_window_print_roi(r->workspace);
}

void display_window_roi_leave(kv::host::Window* window, nsint64, nsint64, nsuint64)
{
    display_window_leave_mode(window, 0, 0, 0);
    display_window_status(5, "");
}

void display_window_roi_down(kv::host::Window* window, nsint64 x, nsint64 y, nsuint64)
{
    tagDisplayWindow* r = recordOf(window);
    if (!r)
        return;
    r->roi_changed = 0;
    // No hit test is made here: the handle found by the last move decides what the drag does, and
    // 9 means the press starts nothing.
    if (r->roi_handle == 9)
        return;
    const DisplayView v = display_window_view_geometry(r);
    nsint64 ix, iy;
    display_view_client_to_image(&v, x, y, &ix, &iy);
    // Kept in client pixels (entries 0 and 1) for resizing and in image coordinates (2 and 3) for
    // moving the whole ROI.
    r->roi_drag_start[0] = x;
    r->roi_drag_start[1] = y;
    r->roi_drag_start[2] = ix;
    r->roi_drag_start[3] = iy;
    r->mouse_down = 1;
    nsint32 saved = 0;
    // Has to be paired with app_gl_end_interaction, which gets the saved value back at the
    // release.
    app_gl_begin_interaction(&saved);
    r->roi_3d_flag_saved = saved;
}

void display_window_roi_move_handler(kv::host::Window* window, nsint64 x, nsint64 y, nsuint64)
{
    tagDisplayWindow* r = recordOf(window);
    if (!r)
        return;
    const DisplayView v = display_window_view_geometry(r);
    const NsCubei* roi = workspace_roi(r->workspace);
    // The corners are edited as a copy and written back through roiChanged, so slice and seed
    // follow each change.
    NsPoint3s corners[2] = {roi->c1, roi->c2};
    // With no button down the move only looks for the handle under the pointer, within a widened
    // rectangle. The cursor is set just when the handle changes.
    if (!r->mouse_down) {
        const DisplayRect cr = display_roi_widen_rect(&v, display_roi_client_rect(&v, r->view, corners, NS_TRUE));
        const nsint handle = display_roi_hit_test(&cr, x, y, app_options().option_down ? NS_TRUE : NS_FALSE);
        if (handle != r->roi_handle) {
            r->roi_handle = handle;
            setRoiCursor(r, handle);
        }
        return;
    }
    if (r->roi_handle == 9)
        return;
    nsint64 ix, iy;
    display_view_client_to_image(&v, x, y, &ix, &iy);
    r->roi_drag_current[0] = x;
    r->roi_drag_current[1] = y;
    r->roi_drag_current[2] = ix;
    r->roi_drag_current[3] = iy;
    // Starts from the ROI as it stands; the switch then replaces just the edges that the handle
    // drags. sides names those edges for display_roi_resize.
    DisplayRect rect = display_roi_client_rect(&v, r->view, corners, NS_FALSE);
    nsint sides = 0;
    switch (r->roi_handle) {
    case 0: rect.left = x, rect.top = y, sides = DISPLAY_ROI_LEFT | DISPLAY_ROI_TOP; break;
    case 1: rect.right = x, rect.bottom = y, sides = DISPLAY_ROI_RIGHT | DISPLAY_ROI_BOTTOM; break;
    case 2: rect.right = x, rect.top = y, sides = DISPLAY_ROI_RIGHT | DISPLAY_ROI_TOP; break;
    case 3: rect.left = x, rect.bottom = y, sides = DISPLAY_ROI_LEFT | DISPLAY_ROI_BOTTOM; break;
    case 4: rect.left = x, sides = DISPLAY_ROI_LEFT; break;
    case 5: rect.right = x, sides = DISPLAY_ROI_RIGHT; break;
    case 6: rect.top = y, sides = DISPLAY_ROI_TOP; break;
    case 7: rect.bottom = y, sides = DISPLAY_ROI_BOTTOM; break;
    case 10:
        // Sorting the coordinates lets the new ROI be drawn in any direction: a press at (50, 80)
        // dragged to (20, 120) gives left 20, top 80, right 50 and bottom 120.
        rect = DisplayRect{std::min(r->roi_drag_start[0], x), std::min(r->roi_drag_start[1], y),
                           std::max(r->roi_drag_start[0], x), std::max(r->roi_drag_start[1], y)};
        sides = DISPLAY_ROI_LEFT | DISPLAY_ROI_TOP | DISPLAY_ROI_RIGHT | DISPLAY_ROI_BOTTOM;
        break;
    default: break;
    }
    if (r->roi_handle == 8) {
        const nsint64 dx = ix - r->roi_drag_start[2], dy = iy - r->roi_drag_start[3];
        // Several client pixels can fall on one image pixel when zoomed in. Such a move has no
        // step in the image and leaves the ROI alone.
        if (dx != 0 || dy != 0) {
            display_roi_move(&v, r->view, corners, dx, dy);
            roiChanged(r, corners);
        }
    } else {
        display_roi_resize(&v, r->view, corners, &rect, sides);
        roiChanged(r, corners);
    }
    r->roi_changed = 1;
    sendToWindow(r, DISPLAY_MSG_REPAINT);
    app_request_redraw();
    // Moves and resizes go on from the latest position. A newly drawn ROI must keep the press as
    // its fixed corner, so handle 10 leaves the start alone.
    if (r->roi_handle != 10)
        for (int i = 0; i < 4; ++i)
            r->roi_drag_start[i] = r->roi_drag_current[i];
}

void display_window_roi_up(kv::host::Window* window, nsint64, nsint64, nsuint64)
{
    tagDisplayWindow* r = recordOf(window);
    if (!r)
        return;
    // Worked out before mouse_down is cleared. It holds only for a press that began a drag, so the
    // interaction is ended exactly when it had been started.
    const bool dragged = r->mouse_down && r->roi_handle != 9;
    r->mouse_down = 0;
    if (dragged) {
        app_gl_end_interaction(r->roi_3d_flag_saved);
        // A press and release without movement changed nothing, so no redraw is asked for.
        if (r->roi_changed)
            app_request_redraw();
    }
    r->roi_changed = 0;
}

// ---- the handler table ------------------------------------------------------------------

const DisplayMouseHandler DisplayMouseModeHandlers[DISPLAY_WINDOW_NUM_MOUSE_MODES][9] = {
    {nullptr, display_window_drag_rect_move, display_window_zoom_down, display_window_zoom_up, nullptr,
     display_window_zoom_right_down, nullptr, display_window_leave_mode, display_window_zoom_enter},
    {nullptr, display_window_track_move, display_window_track_down, display_window_track_up,
     display_window_track_double_click, nullptr, nullptr, display_window_leave_mode, display_window_track_enter},
    {nullptr, display_window_seed_move, display_window_seed_down, display_window_seed_up, nullptr, nullptr, nullptr,
     display_window_seed_leave, display_window_seed_enter},
    {nullptr, display_window_measure_move, display_window_measure_down, display_window_measure_up, nullptr, nullptr,
     nullptr, display_window_measure_leave, display_window_measure_enter},
    {nullptr, display_window_spine_move, display_window_spine_down, display_window_spine_up, nullptr,
     display_window_spine_right_down, nullptr, display_window_leave_mode, display_window_spine_enter},
    {nullptr, display_window_neurite_move, display_window_neurite_down, display_window_neurite_up, nullptr,
     display_window_neurite_right_down, nullptr, display_window_leave_mode, display_window_neurite_enter},
    {nullptr, display_window_roi_move_handler, display_window_roi_down, display_window_roi_up, nullptr,
     display_window_roi_right_down, nullptr, display_window_roi_leave, display_window_roi_enter},
    {nullptr, display_window_magnet_move, display_window_magnet_down, display_window_magnet_up, nullptr, nullptr,
     nullptr, display_window_leave_mode, display_window_magnet_enter},
};
