// The display's tools that work through the ray sampler: Measure takes a
// transverse sample between two dragged points, Spine creates a manual spine
// at a clicked place, Neurite traces from a sample towards a dragged point
// or, on a plain click, turns the samples into neurites. With Option held
// each selects with a rubber band instead.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "neuron/app/tracingRuns.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/app_options.h"
#include "neuron/ns/src/gui/display_window.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/ns/src/gui/workspace_runs.h"
#include "neuron/ns/src/model/nsmodel-graft.h"
#include "neuron/ns/src/model/nsmodel-spines.h"
#include "neuron/ns/src/std/nsprint.h"

namespace {

// Gives the current display's record only when it belongs to the window passed in and has a
// workspace. Handlers that return on null can therefore use r->workspace without testing it again.
tagDisplayWindow* recordOf(kv::host::Window* window)
{
    tagDisplayWindow* r = display_window_current();
    return r && window && r->window == window && r->workspace ? r : nullptr;
}

// Returns a reference, so callers can write a coordinate as well as read it. Axis 0 is x, 1 is y,
// and every other value falls through to z.
nsint16& axisOf(NsPoint3s& p, nsint axis)
{
    return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
}

NsPoint3f point3(const NsVector4f& p)
{
    return NsPoint3f{p.x, p.y, p.z};
}

// A voxel index times the voxel size, with no half-voxel offset: voxel (10, 20, 5) with sizes
// (0.5, 0.5, 1) gives (5, 10, 5). The fourth component is set to 0.
NsVector4f micrometres(const NsPoint3s& v, const NsVoxelInfo* vi)
{
    return NsVector4f{nsfloat(v.x) * vi->size.x, nsfloat(v.y) * vi->size.y, nsfloat(v.z) * vi->size.z, 0};
}

NsPoint3s jitter()
{
    const AppOptions& o = app_options();
    return NsPoint3s{nsint16(o.jitter_x), nsint16(o.jitter_y), nsint16(o.jitter_z)};
}

void printJitter()
{
    const AppOptions& o = app_options();
    ns_println("jitter=%d,%d,%d", o.jitter_x, o.jitter_y, o.jitter_z);
}

void readGraftingParams(_WorkspaceResource* ws)
{
    workspace_read_grafting_params(ws);
}

// Leaves out the count of created samples. Callers test the returned error first and then
// contrast, since a run without an error may still have found nothing, which they read from a
// contrast of 0.
nserror runSampler(_WorkspaceResource* ws, const NsPoint3f& p1, const NsPoint3f& p2, nsint64 steps, nsfloat* radius,
                   nsfloat* length, nsfloat* contrast)
{
    return display_window_run_sampler(ws, &p1, &p2, steps, radius, length, contrast, nullptr);
}

// Both points inside the ROI being edited on the view's two axes.
bool insideRoi(tagDisplayWindow* r)
{
    const NsCubei* roi = workspace_roi(r->workspace);
    nsint h, w;
    display_view_axes(r->view, &h, &w, nullptr);
    // Copies, because axisOf needs a writable reference and the ROI is const here.
    NsPoint3s lo = roi->c1, hi = roi->c2;
    // Both limits are inclusive, so a point on the ROI's edge passes. The depth axis is left out
    // because the callers run this test before they settle the depth of the points.
    for (NsPoint3s* p : {&r->p1_voxel, &r->p2_voxel})
        for (nsint a : {h, w})
            if (axisOf(*p, a) < axisOf(lo, a) || axisOf(*p, a) > axisOf(hi, a))
                return false;
    return true;
}

// Writes the voxel and the micrometre form of the point together. Later depth changes touch the
// voxel alone, which is why recomputeMicrometres exists.
void setP1(tagDisplayWindow* r, nsint64 x, nsint64 y)
{
    display_window_client_to_voxel(r, x, y, &r->p1_voxel, &r->p1_um, NS_TRUE);
}

void setP2(tagDisplayWindow* r, nsint64 x, nsint64 y)
{
    display_window_client_to_voxel(r, x, y, &r->p2_voxel, &r->p2_um, NS_TRUE);
}

// mouse_down has to be set, as display_window_drag_rect_move ignores moves without it. captured
// tells display_window_end_drag_rect that there is a mouse capture to give back. The minimum size
// is 0.
void openRubberBand(tagDisplayWindow* r, nsint64 x, nsint64 y)
{
    display_window_start_drag_rect(r, x, y, 0);
    gui_set_capture(r->window);
    r->captured = 1;
    r->mouse_down = 1;
}

// Tells findDepth which fallback applies: Measure may borrow the depth of the last sample, while
// Spine and Neurite go straight to the brightest voxel.
enum class Tool { Measure, Spine, Neurite };

// The depth of one point along the view's depth axis: the single strong
// maximum, else (Measure) the last sample's depth, else the brightest voxel.
void findDepth(tagDisplayWindow* r, NsPoint3s& p, Tool tool)
{
    nsint d;
    display_view_axes(r->view, nullptr, nullptr, &d);
    // a and b are the two fixed coordinates of the line searched along axis d: (z, y) for d = 0,
    // (x, z) for d = 1 and (x, y) for d = 2.
    const nsint16 a = d == 0 ? p.z : p.x;
    const nsint16 b = d == 1 ? p.z : p.y;
    const NsImage* volume = workspace_volume(r->workspace);
    const NsCubei* roi = workspace_roi(r->workspace);
    nsuint16* maxima = nullptr;
    nssize count = 0;
    // The result can be ignored: maxima and count are reset to null and 0 before the search, so a
    // failed one reads as no maximum and the fallbacks below take over.
    display_window_seed_maxima(r, volume, roi, a, b, d, &maxima, &count);
    const bool single = count == 1;
    // Has to be read before the array is freed on the next line. This function owns the array, and
    // freeing a null pointer is harmless when nothing was found.
    const nsint16 only = single ? nsint16(maxima[0]) : 0;
    std::free(maxima);
    if (single) {
        axisOf(p, d) = only;
        return;
    }
    NsSampler* sampler = workspace_sampler(r->workspace);
    // The size is tested first, so the last sample is asked for only when there is one.
    if (tool == Tool::Measure && ns_sampler_size(sampler) > 0) {
        NsPoint3f c{};
        ns_sample_get_center(ns_sampler_last(sampler), &c);
        const nsfloat centre[3] = {c.x, c.y, c.z};
        const NsVoxelInfo* vi = workspace_voxel_info(r->workspace);
        const nsfloat reciprocal[3] = {vi->one_over_size.x, vi->one_over_size.y, vi->one_over_size.z};
        // Turns micrometres into the nearest voxel. A centre at 7.4 with voxel size 0.5 has
        // reciprocal 2, so 14.8 + 0.5 is floored to 15.
        axisOf(p, d) = nsint16(std::floor(centre[d] * reciprocal[d] + 0.5f));
        return;
    }
    ns_println("The seed location may not be accurate!");
    nsint16 peak = 0;
    // When this search fails too, the point keeps the depth that the mapping from client
    // coordinates gave it.
    if (display_window_seed_find(r, volume, roi, a, b, d, &peak))
        axisOf(p, d) = peak;
}

// Fills the depths of the gesture points (the second only when asked, in XY;
// always in ZY and XZ) and gives the in-plane voxel distances.
void findDepths(tagDisplayWindow* r, Tool tool, bool both, nsint64* steps_a, nsint64* steps_b)
{
    findDepth(r, r->p1_voxel, tool);
    if (r->view != DISPLAY_VIEW_XY || both)
        findDepth(r, r->p2_voxel, tool);
    nsint h, w;
    display_view_axes(r->view, &h, &w, nullptr);
    // Widened to 64 bits before subtracting, so 16-bit coordinates can't overflow. The distance
    // along the depth axis isn't reported, so a caller's step count depends on the drag as seen in
    // the view.
    if (steps_a)
        *steps_a = std::llabs(nsint64(axisOf(r->p1_voxel, h)) - axisOf(r->p2_voxel, h));
    if (steps_b)
        *steps_b = std::llabs(nsint64(axisOf(r->p1_voxel, w)) - axisOf(r->p2_voxel, w));
}

// In this case the depth is already known to be the current slice, so the callers skip the depth
// search altogether.
bool sliceCase(tagDisplayWindow* r)
{
    return r->view == DISPLAY_VIEW_XY && app_slice_view();
}

// Shared by Measure, Spine and Neurite. The rubber band is asked about first because
// openRubberBand sets mouse_down too; without that order a selection drag would move the second
// point. The first point stays where the press put it.
void measureMove(tagDisplayWindow* r, nsint64 x, nsint64 y)
{
    if (display_window_rubber_band_open()) {
        display_window_drag_rect_move(r->window, x, y, 0);
        return;
    }
    if (!r->mouse_down)
        return;
    setP2(r, x, y);
    gui_send_message(r->window, DISPLAY_MSG_REPAINT, 0, 0);
}

// The release of Measure, Spine and Neurite: with Option held the rubber
// band's box selects, else the tool acts (unless the release is skipped).
template <class Select, class Act>
void release(kv::host::Window* window, tagDisplayWindow* r, nsint64 x, nsint64 y, Select select, Act act)
{
    // Option is read at the release. When a band was closed earlier by
    // display_window_end_selection, the skip flag it sets keeps this release from running the tool
    // instead.
    if (app_options().option_down) {
        NsAABBox3d box;
        // False means the band gave no valid box; then nothing is selected and no repaint is asked
        // for.
        if (display_window_end_drag_rect(window, x, y, &box)) {
            select(&box);
            display_window_repaint(r);
            app_request_redraw();
        }
    } else if (!display_window_skip_next_release())
        act();
    // Cleared whichever branch ran, so one skip covers a single release and the next gesture works
    // normally.
    display_window_set_skip_next_release(NS_FALSE);
}

// Has to run after the depths are settled and before the points go to the sampler, because
// findDepths and the slice case change the voxels and leave the micrometre points behind.
void recomputeMicrometres(tagDisplayWindow* r)
{
    const NsVoxelInfo* vi = workspace_voxel_info(r->workspace);
    r->p1_um = micrometres(r->p1_voxel, vi);
    r->p2_um = micrometres(r->p2_voxel, vi);
}

} // namespace

// The common entry to the 3-D sampler: the caller gives the points and steps, and the rest comes
// from the workspace, its settings and the application options. ws is read directly and must not
// be null, while created may be.
nserror display_window_run_sampler(_WorkspaceResource* ws, const NsPoint3f* p1, const NsPoint3f* p2, nsint64 steps,
                                   nsfloat* radius, nsfloat* length, nsfloat* contrast, nsint* created)
{
    const NsSettings* s = workspace_settings(ws);
    const NsPoint3s j = jitter();
    const AppOptions& o = app_options();
    // Receives the count when the caller passed no place for it, so the sampler gets a valid
    // pointer either way.
    nsint made = 0;
    return ns_sampler_run(workspace_sampler(ws), workspace_volume(ws), p1, p2, steps, o.radius_flag,
                          ws->average_intensity, ws->aabbox_scalar, s->threshold.fixed_value, o.kernel_type,
                          app_interpolation_type(), workspace_voxel_info(ws), &j, ws->use_2d_sampling, ws->min_window,
                          s->threshold.use_fixed, radius, length, contrast, created ? created : &made);
}

// ---- status of the last sample ------------------------------------------------------------

void display_window_clear_measure_status()
{
    for (nsint f = 5; f <= 8; ++f)
        display_window_status(f, "");
}

// Fills status fields 5 to 8 from the sampler's last sample. With no workspace or an empty sampler
// the fields are cleared, so figures of a sample that was removed don't linger.
void display_window_show_measure_status(_WorkspaceResource* ws)
{
    NsSampler* sampler = ws ? workspace_sampler(ws) : nullptr;
    if (!sampler || ns_sampler_size(sampler) == 0) {
        display_window_clear_measure_status();
        return;
    }
    const nssample last = ns_sampler_last(sampler);
    status_bar_print(5, "L: %.3f", double(ns_sample_get_length(last)));
    // The width shown is the diameter: a radius of 0.4 reads as 0.800.
    status_bar_print(6, "W: %.3f", double(2 * ns_sample_get_radius(last)));
    status_bar_print(7, "V: %.3f", ns_sample_get_volume(last));
    status_bar_print(8, "SA: %.3f", ns_sample_get_surface_area(last));
}

// ---- Measure ------------------------------------------------------------------------------

void display_window_measure_enter(kv::host::Window* window, nsint64, nsint64, nsuint64)
{
    display_window_set_cursor(window, "RAY_TOOL_CURSOR", NS_TRUE);
    if (tagDisplayWindow* r = recordOf(window))
        display_window_show_measure_status(r->workspace);
}

void display_window_measure_leave(kv::host::Window* window, nsint64, nsint64, nsuint64)
{
    display_window_leave_mode(window, 0, 0, 0);
    display_window_clear_measure_status();
}

// Starts the drag for Measure and, through display_window_neurite_down, also the plain drag of
// Neurite.
void display_window_measure_down(kv::host::Window* window, nsint64 x, nsint64 y, nsuint64)
{
    tagDisplayWindow* r = recordOf(window);
    if (!r)
        return;
    if (app_options().option_down) {
        openRubberBand(r, x, y);
        return;
    }
    r->mouse_down = 1;
    r->drag_kind = 0;
    gui_set_capture(window);
    setP1(r, x, y);
    // The second point begins on the first, so a gesture without movement starts out with zero
    // length.
    r->p2_voxel = r->p1_voxel;
    r->p2_um = r->p1_um;
}

void display_window_measure_move(kv::host::Window* window, nsint64 x, nsint64 y, nsuint64)
{
    if (tagDisplayWindow* r = recordOf(window))
        measureMove(r, x, y);
}

// The release belonging to a double click is ignored. Otherwise release() decides between
// selecting samples with the band's box and taking a new sample.
void display_window_measure_up(kv::host::Window* window, nsint64 x, nsint64 y, nsuint64 wParam)
{
    tagDisplayWindow* r = recordOf(window);
    if (!r || display_window_double_click())
        return;
    release(
        window, r, x, y, [r](const NsAABBox3d* box) { ns_sampler_select_by_aabbox(workspace_sampler(r->workspace), box); },
        [&] { display_window_measure_sample(window, x, y, wParam); });
}

void display_window_measure_sample(kv::host::Window* window, nsint64 x, nsint64 y, nsuint64 wParam)
{
    tagDisplayWindow* r = recordOf(window);
    if (!r)
        return;
    _WorkspaceResource* ws = r->workspace;
    // The drag is closed before any of the early returns below, so a release outside the ROI
    // doesn't leave the tool tracking the mouse.
    r->mouse_down = 0;
    gui_release_capture();
    setP2(r, x, y);
    display_window_repaint(r);
    if (!insideRoi(r))
        return;
    nsint64 a = 0, b = 0;
    // Decided once, because both the way the depth is found and the sampler that runs further down
    // have to follow the same case.
    const bool slice = sliceCase(r);
    if (!slice)
        findDepths(r, Tool::Measure, true, &a, &b);
    else {
        // The slice case occurs only in the XY view, so the two in-plane distances are simply
        // those in x and y.
        a = std::llabs(nsint64(r->p1_voxel.x) - r->p2_voxel.x);
        b = std::llabs(nsint64(r->p1_voxel.y) - r->p2_voxel.y);
    }
    // The longer in-plane side sets the steps: from (100, 50) to (130, 40) the distances are 30
    // and 10, which gives 30 steps.
    const nsint64 steps = std::max(a, b);
    recomputeMicrometres(r);
    ns_print("\n");
    ns_println("%.2f,%.2f,%.2f to %.2f,%.2f,%.2f w/ steps %llu", double(r->p1_um.x), double(r->p1_um.y),
               double(r->p1_um.z), double(r->p2_um.x), double(r->p2_um.y), double(r->p2_um.z),
               static_cast<unsigned long long>(steps));
    printJitter();
    readGraftingParams(ws);
    NsSampler* sampler = workspace_sampler(ws);
    // Must be fetched before the run, since a new sample becomes the sampler's last one and the
    // earlier sample could no longer be found this way.
    const nssample previous = ns_sampler_size(sampler) > 0 ? ns_sampler_last(sampler) : nullptr;
    nsfloat radius = 0, length = 0, contrast = 0;
    nserror error;
    if (slice) {
        const NsVoxelInfo* vi = workspace_voxel_info(ws);
        const NsSettings* s = workspace_settings(ws);
        const AppOptions& o = app_options();
        nsint created = 0;
        // The 2-D run takes its depth from the current slice, not from the points: slice 12 with a
        // voxel depth of 0.5 is sampled at 6 micrometres.
        error = ns_sampler_run_2d(sampler, workspace_volume(ws), r->p1_um.x, r->p1_um.y, r->p2_um.x, r->p2_um.y, steps,
                                  nsfloat(app_current_slice()) * vi->size.z, ws->average_intensity, ws->aabbox_scalar,
                                  s->threshold.fixed_value, vi, o.jitter_x, o.jitter_y, ws->min_window,
                                  s->threshold.use_fixed, &radius, &length, &contrast, &created);
    } else
        error = runSampler(ws, point3(r->p1_um), point3(r->p2_um), steps, &radius, &length, &contrast);
    if (ns_is_error(error))
        ns_println("not enough memory to complete sample");
    else if (contrast != 0) {
        // With Control held the new sample replaces the one before it. The removal waits until the
        // new one has succeeded, so a failed attempt keeps the old measurement.
        if ((wParam & DISPLAY_MK_CONTROL) && previous)
            ns_sampler_remove(sampler, previous);
        const nssample last = ns_sampler_last(sampler);
        ns_print("volume       = %f\nsurface_area = %f\nthreshold    = %f\nradius       = %f\nlength       = %f\n",
                 ns_sample_get_volume(last), ns_sample_get_surface_area(last), double(ns_sample_get_threshold(last)),
                 double(radius), double(length));
        display_window_repaint(r);
        app_request_redraw();
    }
    // Runs after failures as well, so the fields keep matching whatever sample is now the last.
    display_window_show_measure_status(ws);
}

// ---- Spine --------------------------------------------------------------------------------

void display_window_spine_enter(kv::host::Window* window, nsint64, nsint64, nsuint64)
{
    display_window_set_cursor(window, "SPINE_TOOL_CURSOR", NS_TRUE);
}

void display_window_spine_down(kv::host::Window* window, nsint64 x, nsint64 y, nsuint64)
{
    tagDisplayWindow* r = recordOf(window);
    if (!r || display_window_double_click())
        return;
    if (app_options().option_down) {
        openRubberBand(r, x, y);
        return;
    }
    // While a skip is pending the press is ignored, so it starts no drag and moves neither point.
    if (display_window_skip_next_release())
        return;
    setP1(r, x, y);
    r->p2_voxel = r->p1_voxel;
    r->p2_um = r->p1_um;
    r->captured = 1;
    r->mouse_down = 1;
    gui_set_capture(window);
}

void display_window_spine_move(kv::host::Window* window, nsint64 x, nsint64 y, nsuint64)
{
    if (tagDisplayWindow* r = recordOf(window))
        measureMove(r, x, y);
}

// With the band, the box toggles the spines of the displayed model that it covers; without it the
// release places a spine.
void display_window_spine_up(kv::host::Window* window, nsint64 x, nsint64 y, nsuint64 wParam)
{
    tagDisplayWindow* r = recordOf(window);
    if (!r || display_window_double_click())
        return;
    release(
        window, r, x, y,
        [r](const NsAABBox3d* box) { ns_model_spines_toggle_in_box(workspace_displayed_model(r->workspace), box); },
        [&] { display_window_spine_click(window, x, y, wParam); });
}

void display_window_spine_click(kv::host::Window* window, nsint64 x, nsint64 y, nsuint64 wParam)
{
    tagDisplayWindow* r = recordOf(window);
    if (!r)
        return;
    r->mouse_down = 0;
    r->captured = 0;
    gui_release_capture();
    setP2(r, x, y);
    if (!insideRoi(r))
        return;
    ns_print("\n");
    // Both points need a proper depth, as the second is handed on to the building of the spine.
    // Slice view takes the current slice; otherwise each point is searched for on its own.
    if (sliceCase(r))
        r->p1_voxel.z = r->p2_voxel.z = nsint16(app_current_slice());
    else
        findDepths(r, Tool::Spine, true, nullptr, nullptr);
    recomputeMicrometres(r);
    display_window_add_spine(r->workspace, &r->p1_um, &r->p2_um, wParam);
}

// Samples at the point, samples again at the centre that was found, and builds a manual spine from
// the second result. point is required; second may be null and is then passed to the model as
// null. With Control in flags an existing spine is replaced.
void display_window_add_spine(_WorkspaceResource* ws, const NsVector4f* point, const NsVector4f* second, nsuint64 flags)
{
    if (!ws)
        return;
    ns_println("NEW SPINE WILL BE CENTERED AT %.2f,%.2f,%.2f", double(point->x), double(point->y), double(point->z));
    printJitter();
    readGraftingParams(ws);
    NsSampler* sampler = workspace_sampler(ws);
    const NsPoint3f p = point3(*point);
    nsfloat radius = 0, length = 0, contrast = 0;
    // The same point twice with 0 steps asks for a sample at a place, not across a dragged line.
    if (ns_is_error(runSampler(ws, p, p, 0, &radius, &length, &contrast))) {
        ns_println("not enough memory to create spine");
        return;
    }
    if (contrast == 0)
        return;
    ns_println("ok to create a spine since a sample was found.");
    NsPoint3f centre{};
    ns_sample_get_center(ns_sampler_last(sampler), &centre);
    ns_println("NEW SPINE WILL BE CENTERED AT %.2f,%.2f,%.2f", double(centre.x), double(centre.y), double(centre.z));
    // Threshold and centre are taken before the sample is removed. The sample serves only as a
    // probe here and must not stay among the user's measurements.
    nsfloat threshold = ns_sample_get_threshold(ns_sampler_last(sampler));
    ns_sampler_remove(sampler, ns_sampler_last(sampler));
    nsfloat radius2 = 0;
    // The refined run replaces the threshold only if it found something; otherwise the threshold
    // of the first sample stays in use. Its sample is removed like the first.
    if (!ns_is_error(runSampler(ws, centre, centre, 0, &radius2, &length, &contrast)) && contrast != 0) {
        threshold = ns_sample_get_threshold(ns_sampler_last(sampler));
        ns_sampler_remove(sampler, ns_sampler_last(sampler));
    }
    NsModel* model = workspace_displayed_model(ws);
    nsspine replaced = nullptr;
    if (flags & DISPLAY_MK_CONTROL) {
        nsspine selected = nullptr;
        // Exactly one selected spine is the one to replace. With none or several selected, the
        // last manual spine is taken, if there is one.
        if (ns_model_spines_count_selected(model, &selected) == 1)
            replaced = selected;
        else
            replaced = ns_model_spines_find_last_manual(model);
        if (replaced)
            ns_model_spines_keep_id_and_type(model, replaced);
    }
    nsspine spine = nullptr;
    // The new spine is created before the old one is removed, so running out of memory here leaves
    // the old spine in the model.
    if (ns_is_error(ns_model_new_spine(model, &spine))) {
        ns_println("not enough memory to create spine");
        return;
    }
    if (replaced)
        ns_model_remove_spine(model, replaced);
    NsSpine* s = ns_spine(spine);
    s->center = centre;
    s->is_auto = 0;
    NsAABBox3d box;
    const NsPoint3d c{centre.x, centre.y, centre.z};
    ns_model_aabbox_around_point(&c, 0.15, &box);
    ns_spine_set_bounds(spine, &box);
    s->head_diameter = 2.0 * radius2;
    // Leaves the new spine as the sole selection, so a following Control-click finds exactly one
    // selected spine and replaces this one.
    ns_model_spines_select_all(model, NS_FALSE);
    ns_spine_set_selected(spine, NS_TRUE);
    const NsPoint3f p2 = second ? point3(*second) : NsPoint3f{};
    nsboolean remove = NS_FALSE;
    const AppOptions& o = app_options();
    // The spine is already in the model at this point, so when the call succeeds but sets remove,
    // it has to be taken out again.
    if (!ns_is_error(ns_model_add_manual_spine(model, workspace_settings(ws), workspace_volume(ws), o.spine_interp_type,
                                               o.spine_kernel_type, spine, threshold, second ? &p2 : nullptr,
                                               &remove)) &&
        remove) {
        ns_println("Removing spine...");
        ns_model_remove_spine(model, spine);
    }
    // No window is passed in, so whichever display is current gets the repaint.
    if (tagDisplayWindow* r = display_window_current())
        display_window_repaint(r);
    app_request_redraw();
}

void display_window_spine_right_down(kv::host::Window* window, nsint64, nsint64, nsuint64)
{
    if (tagDisplayWindow* r = recordOf(window))
        display_window_spine_command(window, r->workspace);
}

// ---- Neurite ------------------------------------------------------------------------------

void display_window_neurite_enter(kv::host::Window* window, nsint64, nsint64, nsuint64)
{
    display_window_set_cursor(window, "NEURITE_TOOL_CURSOR", NS_TRUE);
}

void display_window_neurite_down(kv::host::Window* window, nsint64 x, nsint64 y, nsuint64 wParam)
{
    tagDisplayWindow* r = recordOf(window);
    if (!r)
        return;
    if (app_options().option_down) {
        openRubberBand(r, x, y);
        return;
    }
    // Reset first, because the begin functions below set it to 1 for moving or 2 for rotating. The
    // move and release handlers read it to know which gesture is running.
    r->drag_kind = 0;
    r->mouse_down = 1;
    if (wParam & DISPLAY_MK_CONTROL)
        display_window_begin_translate(r, x, y);
    else if (wParam & DISPLAY_MK_SHIFT)
        display_window_begin_rotate(r, x, y);
    else
        display_window_measure_down(window, x, y, wParam);
}

void display_window_neurite_move(kv::host::Window* window, nsint64 x, nsint64 y, nsuint64)
{
    tagDisplayWindow* r = recordOf(window);
    if (!r)
        return;
    // An open band goes first, then a running rotation or move of the selection. What remains is a
    // tracing drag, and measureMove itself ignores moves with no button down.
    if (display_window_rubber_band_open())
        display_window_drag_rect_move(window, x, y, 0);
    else if (r->drag_kind == 2 && r->mouse_down)
        display_window_rotate_move(r, x, y);
    else if (r->drag_kind == 1 && r->mouse_down)
        display_window_translate_move(r, x, y);
    else
        measureMove(r, x, y);
}

void display_window_neurite_up(kv::host::Window* window, nsint64 x, nsint64 y, nsuint64)
{
    tagDisplayWindow* r = recordOf(window);
    if (!r || display_window_double_click())
        return;
    release(
        window, r, x, y,
        [r](const NsAABBox3d* box) { ns_model_select_by_aabbox(workspace_filtered_model(r->workspace), box); },
        [&] {
            if (r->drag_kind == 2)
                display_window_end_rotate(r, x, y);
            else if (r->drag_kind == 1)
                display_window_end_translate(r, x, y);
            else
                display_window_neurite_trace(window, x, y);
        });
    // Done after release(), whose callback still needs drag_kind to pick the right ending. It also
    // resets the state when the release was skipped or ended a band.
    r->mouse_down = 0;
    r->drag_kind = 0;
}

void display_window_neurite_trace(kv::host::Window* window, nsint64 x, nsint64 y)
{
    tagDisplayWindow* r = recordOf(window);
    if (!r)
        return;
    _WorkspaceResource* ws = r->workspace;
    r->mouse_down = 0;
    gui_release_capture();
    setP2(r, x, y);
    display_window_repaint(r);
    if (!insideRoi(r))
        return;
    // Measured in voxels before the depth search, so a depth found later can't turn a click into a
    // drag.
    const nsint64 dx = nsint64(r->p2_voxel.x) - r->p1_voxel.x, dy = nsint64(r->p2_voxel.y) - r->p1_voxel.y,
                  dz = nsint64(r->p2_voxel.z) - r->p1_voxel.z;
    const double d = std::sqrt(double(dx * dx + dy * dy + dz * dz));
    // Zero is a plain click and goes on. A drag of (3, 0, 0) has length 3 and is refused, while
    // (3, 3, 0) has about 4.24 and is accepted.
    if (d != 0 && d < 4) {
        ns_println("have to drag that neurite tracer a little farther.");
        return;
    }
    // Outside slice view the XY case searches only the starting point's depth; the target keeps
    // the depth from the client mapping.
    if (sliceCase(r))
        r->p1_voxel.z = r->p2_voxel.z = nsint16(app_current_slice());
    else
        findDepths(r, Tool::Neurite, false, nullptr, nullptr);
    recomputeMicrometres(r);
    ns_println("P1i = %d,%d,%d  P2i = %d,%d,%d", r->p1_voxel.x, r->p1_voxel.y, r->p1_voxel.z, r->p2_voxel.x,
               r->p2_voxel.y, r->p2_voxel.z);
    ns_print("\n");
    ns_println("%.2f,%.2f,%.2f", double(r->p1_um.x), double(r->p1_um.y), double(r->p1_um.z));
    printJitter();
    NsSampler* sampler = workspace_sampler(ws);
    // Asked only when samples exist already. Any answer but 6 stops here, before the sampler runs,
    // so those samples stay as they were.
    if (ns_sampler_size(sampler) > 0 &&
        gui_message_box(window, "Existing measurements may not be connected properly. Proceed?", "NeuronTracer",
                        4 | 32) != 6)
        return;
    readGraftingParams(ws);
    nsfloat radius = 0, length = 0, contrast = 0;
    const NsPoint3f p1 = point3(r->p1_um);
    // A sample is taken at the first point for a click as well as for a drag, so a click adds its
    // own sample before the conversion below.
    if (ns_is_error(runSampler(ws, p1, p1, 0, &radius, &length, &contrast))) {
        ns_println("not enough memory to complete sample %d", 6053);
        return;
    }
    // A click converts even when its own sample found nothing, so samples taken earlier can still
    // be turned into neurites. A drag, by contrast, needs a sample at its start.
    if (d == 0) {
        convert_measurements();
        display_window_repaint(r);
        app_request_redraw();
        return;
    }
    if (contrast == 0)
        return;
    display_window_set_tracer_waiting(NS_TRUE);
    trace_between_points(&r->p1_um, &r->p2_um);
    // The tracer clears the flag when it begins and the runner returns when
    // it has ended; a run the runner refused never begins, so the flag is
    // cleared here instead of being waited for.
    display_window_set_tracer_waiting(NS_FALSE);
}

void display_window_neurite_right_down(kv::host::Window* window, nsint64, nsint64, nsuint64)
{
    if (tagDisplayWindow* r = recordOf(window))
        display_window_neurite_command(window, r->workspace);
}
