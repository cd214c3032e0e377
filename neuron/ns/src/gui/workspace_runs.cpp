/*
 * Carries out volume edits and tracing work for a workspace as progress-reporting jobs. An entry
 * function gathers its parameters from a dialog, the settings file or its arguments and passes a
 * job to gui_progress_run, which returns a status: 0 for success or cancellation, nonzero for
 * failure. Pixel edits go through PixelJob and pixelJob, which keep the operation history in step
 * and then restart the projections. Resize and subsample build a second image that replaces the
 * volume, after which voxel size, region, seed and slice are rescaled. Tracing and spine jobs work
 * on the filtered or raw model and leave the history alone.
 */
#include "neuron/ns/src/gui/workspace_runs.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "neuron/app/tracingRuns.h"
#include "neuron/app/tracingStartup.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/app_options.h"
#include "neuron/ns/src/gui/display_window.h"
#include "neuron/ns/src/gui/gui.h"
#include "neuron/ns/src/gui/image_dialogs.h"
#include "neuron/ns/src/image/nssubsampler.h"
#include "neuron/ns/src/model/nsmodel-graft.h"
#include "neuron/ns/src/model/nsmodel-spines.h"
#include "neuron/ns/src/model/nsshollanalysis.h"
#include "neuron/ns/src/std/nsconfigdb.h"
#include "neuron/ns/src/std/nsprint.h"

namespace {

// What a job needs: its workspace and the operation it runs.
struct PixelJob {
    HWorkspace ws;
    // Becomes the title of the history record that pixelJob appends before the operation starts.
    const nschar* title;
    // Receives the job's progress and its new history record. Its captures must stay valid until
    // gui_progress_run returns, since it is called inside the run.
    std::function<nserror(NsProgress*, NsClosureRecord*)> op;
    // A replacing job fills this image instead of changing the volume in place.
    NsImage* fresh = nullptr;
};

// Shared first step of the jobs here: it makes the context current and prepares a progress object
// that lives on the job's own stack, so the object is valid only while the job function is
// running.
void begin(GuiProgressContext* context, NsProgress* progress)
{
    gui_progress_set_current(context);
    workspace_progress_init(progress);
}

// A new record at the end of operation_records; null when out of memory.
NsClosureRecord* appendRecord(HWorkspace ws, const nschar* title)
{
    auto* record = static_cast<NsClosureRecord*>(std::calloc(1, sizeof(NsClosureRecord)));
    if (!record)
        return nullptr;
    // The record was never constructed if this fails, so the raw calloc block is released with
    // free. Once construction has succeeded, workspace_free_record has to do it instead.
    if (ns_is_error(ns_closure_record_construct(record, title, 0))) {
        std::free(record);
        return nullptr;
    }
    // From a successful push onward the list holds the record, and the returned pointer is just a
    // view for the operation to fill in. A failed push leaves it with this function, which must
    // release it.
    if (ns_is_error(ns_list_push_back(workspace_operation_records(ws), record))) {
        workspace_free_record(record);
        return nullptr;
    }
    return record;
}

// Undoes appendRecord by position, not by pointer. It is correct only while the job's own record
// is still the last one, so nothing else may append to the list during a pixel job.
void dropNewestRecord(HWorkspace ws)
{
    NsList* records = workspace_operation_records(ws);
    if (!ns_list_is_empty(records))
        ns_list_pop_back(records);
}

// Takes the new image's pixels into the volume and rebuilds what depends on
// the volume's size: projections, geometry and (when shown) the slice.
nsint replaceVolume(HWorkspace ws, NsImage* fresh)
{
    NsImage* volume = workspace_volume(ws);
    // The order matters: the old pixels go first, the new ones are swapped in, and whatever fresh
    // holds afterwards is cleared. The caller still has to destruct fresh itself.
    ns_image_clear(volume);
    workspace_swap_image_pixels(volume, fresh);
    ns_image_clear(fresh);
    // These images were sized for the old volume, so they are emptied before being allocated again
    // from the new dimensions.
    for (NsImage* image : {&ws->proj_xy, &ws->proj_zy, &ws->proj_xz, &ws->slice_xy})
        ns_image_clear(image);
    if (ns_is_error(workspace_allocate_projections(ws))) {
        workspace_clear_slice(ws);
        app_set_last_error(1);
        return 1;
    }
    // Must follow the swap, because it clamps the region to the size of the new volume, and it
    // relies on scale_percent having been set before the job began.
    workspace_rescale_geometry(ws);
    if (app_slice_view() && ns_is_error(workspace_allocate_slice(ws))) {
        workspace_clear_slice(ws);
        app_set_last_error(1);
        return 1;
    }
    // Comes last because the projections need the buffers allocated above. The failure paths
    // return without starting them.
    workspace_start_projections(ws);
    return 0;
}

// Runs the operation with a freshly appended record, then settles the outcome. A replacing job
// drops its record on error or cancellation and otherwise installs the new image; an in-place job
// drops it on cancellation and otherwise restarts the projections. Each path calls
// gui_progress_done exactly once.
void pixelJob(GuiProgressContext* context, nspointer)
{
    NsProgress progress;
    begin(context, &progress);
    nspointer data = nullptr;
    gui_progress_args(context, &data, nullptr);
    auto* job = static_cast<PixelJob*>(data);
    HWorkspace ws = job->ws;
    // Appended before the operation runs because the operation is handed the record to fill in.
    // That is why an abandoned run has to take it off again.
    NsClosureRecord* record = appendRecord(ws, job->title);
    if (!record) {
        ns_println("%s", ns_error_string(ns_error_nomem()));
        gui_progress_done(context, 1);
        return;
    }
    const nserror error = job->op(&progress, record);
    // Read once, after the operation has returned, so the history and the image are settled from
    // the same answer.
    const bool cancelled = ns_progress_cancelled(&progress) != 0;
    // Until replaceVolume is called the volume is untouched, so an error or a cancellation only
    // has to discard the half-built image and the record. An error is tested first and gives
    // status 1 even if the user also cancelled.
    if (job->fresh) {
        nsint status = 0;
        if (ns_is_error(error)) {
            dropNewestRecord(ws);
            ns_image_clear(job->fresh);
            app_set_last_error(1);
            status = 1;
        } else if (cancelled) {
            dropNewestRecord(ws);
            ns_image_clear(job->fresh);
        } else
            status = replaceVolume(ws, job->fresh);
        gui_progress_done(context, status);
        return;
    }
    if (cancelled)
        dropNewestRecord(ws);
    else
        workspace_start_projections(ws);
    gui_progress_done(context, 0);
}

// Blocks until the run has finished, which lets callers keep the job and its image on the stack. A
// cancelled run is reported as 0, so callers can't tell it from success.
nsint runPixelJob(kv::host::Window* window, PixelJob& job)
{
    nsint cancelled = 0;
    const nsint status = gui_progress_run(window, nullptr, pixelJob, &job, nullptr, &cancelled);
    return cancelled ? 0 : status;
}

// Wraps an operation that edits the volume directly. With no fresh image set, pixelJob takes its
// in-place branch.
nsint inPlace(kv::host::Window* window, HWorkspace ws, const nschar* title,
              std::function<nserror(NsImage*, const NsPixelRegion*, NsProgress*, NsClosureRecord*)> op)
{
    PixelJob job{ws, title, nullptr};
    job.op = [ws, op](NsProgress* progress, NsClosureRecord* record) {
        // Looked up when the job runs, not when it is set up, and kept as a local so that the
        // pointer passed to the operation stays valid for the whole call.
        const NsPixelRegion region = workspace_applied_region(ws);
        return op(workspace_volume(ws), &region, progress, record);
    };
    return runPixelJob(window, job);
}

// The configuration file as a database; false when it cannot be read.
bool readConfig(NsConfigDb* db, const nschar* file)
{
    if (ns_is_error(ns_config_db_construct(db)))
        return false;
    // On true the caller owns the database and must destruct it. On false nothing is left to
    // release, because a constructed database is destructed here. A null file name counts as
    // unreadable.
    if (!file || ns_is_error(ns_config_db_read(db, file, nullptr))) {
        ns_config_db_destruct(db);
        return false;
    }
    return true;
}

} // namespace

void workspace_read_grafting_params(HWorkspace ws)
{
    // The current values go in as starting points and are copied back only when the read succeeds,
    // so a failed read leaves all three workspace fields as they were.
    nsboolean is2d = ws->use_2d_sampling;
    nsfloat scalar = ws->aabbox_scalar;
    nsint window = ws->min_window;
    if (!ns_is_error(ns_grafting_read_params(app_settings_file(), &is2d, &scalar, &window))) {
        ws->use_2d_sampling = is2d;
        ws->aabbox_scalar = scalar;
        ws->min_window = window;
    }
}

namespace {

// The jobs call this just before they pass these fields on, so settings edited since the last run
// take effect.
void readGraftingParams(HWorkspace ws)
{
    workspace_read_grafting_params(ws);
}

// Points into the workspace's own region, not at a copy, and depends on c1 and c2 lying next to
// each other so that they can be read as an array of two.
const NsPoint3s* roiCorners(HWorkspace ws)
{
    return &workspace_roi(ws)->c1;  // c1 then c2, as two voxel corners
}

// Passed to the graft and spine analysis as their drawing callback, so the display can follow the
// model while a run is under way.
void renderDuringRun()
{
    app_request_redraw();
}

// Same purpose as renderDuringRun, with the extra pointer argument that the sampler's callback
// type requires; the pointer is unused.
void renderDuringTrace(nspointer)
{
    app_request_redraw();
}

} // namespace

// Returns a complete configuration in all cases. Defaults are filled in first and a key in the
// file replaces just its own field, so an unreadable file or a missing key is not an error.
WorkspaceRunConfig workspace_run_config(HWorkspace ws, const nschar* file)
{
    const NsImage* volume = workspace_volume(ws);
    // The sizes start as those of the current volume, so a resize with no size keys in the file
    // keeps the present dimensions. For a 512 x 512 x 60 volume, a file that sets only width=256
    // gives 256 x 512 x 60.
    WorkspaceRunConfig c{nsint(ns_image_width(volume)),
                         nsint(ns_image_height(volume)),
                         nsint(ns_image_length(volume)),
                         0,
                         0.0,
                         0,
                         1.0,
                         0.0,
                         500000.0,
                         1.0,
                         NS_FALSE};
    NsConfigDb db;
    if (!readConfig(&db, file))
        return c;
    // The out value is written only if both the group and the key exist; otherwise the default
    // stays.
    auto getInt = [&](const char* group, const char* key, nsint& out) {
        if (ns_config_db_has_group(&db, group) && ns_config_db_has_key(&db, group, key))
            out = ns_config_db_get_int(&db, group, key);
    };
    auto getDouble = [&](const char* group, const char* key, nsdouble& out) {
        if (ns_config_db_has_group(&db, group) && ns_config_db_has_key(&db, group, key))
            out = ns_config_db_get_double(&db, group, key);
    };
    getInt("resize", "width", c.resize_width);
    getInt("resize", "height", c.resize_height);
    getInt("resize", "length", c.resize_length);
    getInt("resize", "interp_type", c.resize_interp_type);
    getDouble("noise", "level", c.noise_level);
    getInt("noise", "iterations", c.noise_iterations);
    getDouble("gamma", "value", c.gamma);
    // Records that the group is present, even when it holds none of the three radius keys.
    c.has_sholl = ns_config_db_has_group(&db, "sholl");
    getDouble("sholl", "min_radius", c.sholl_min_radius);
    getDouble("sholl", "max_radius", c.sholl_max_radius);
    getDouble("sholl", "radius_delta", c.sholl_radius_delta);
    ns_config_db_destruct(&db);
    return c;
}

// ---- pixel runs ---------------------------------------------------------------------------

nsint workspace_run_brightness_contrast(kv::host::Window* window, HWorkspace ws)
{
    // Both start from zero on each call, so values from an earlier run are not applied a second
    // time through the dialog.
    ws->brightness = ws->contrast = 0;
    if (!brightness_contrast_dialog_run(window, &ws->brightness, &ws->contrast))
        return 0;
    // Leaves early only when both are practically zero, so an unchanged dialog adds no history
    // record. A brightness of 0 with a contrast of 5 still runs.
    if (std::fabs(ws->brightness) <= 1e-7 && std::fabs(ws->contrast) <= 1e-7)
        return 0;
    // Copied so that the job works with the values chosen here, whatever happens to the workspace
    // fields later.
    const nsdouble b = ws->brightness, c = ws->contrast;
    return inPlace(window, ws, "Brightness/Contrast",
                   [b, c](NsImage* image, const NsPixelRegion* region, NsProgress* progress, NsClosureRecord* record) {
                       ns_println("brightness = %f", b);
                       ns_println("contrast   = %f", c);
                       return ns_image_brightness_contrast(image, region, b, c, progress, record);
                   });
}

nsint workspace_run_resize(kv::host::Window* window, HWorkspace ws)
{
    // A successful run clears and reallocates the projection images, so work that is still filling
    // them has to end first.
    workspace_stop_projections(ws);
    const WorkspaceRunConfig c = workspace_run_config(ws, app_settings_file());
    const NsImage* volume = workspace_volume(ws);
    const nsdouble sizes[3] = {nsdouble(ns_image_width(volume)), nsdouble(ns_image_height(volume)),
                               nsdouble(ns_image_length(volume))};
    // Sizes below 1 in the file are raised to 1, so no axis of the new image is empty.
    const nsint fresh[3] = {std::max(c.resize_width, 1), std::max(c.resize_height, 1), std::max(c.resize_length, 1)};
    // Derives the percentage from the real sizes for workspace_rescale_geometry to use after the
    // swap: 512 to 256 gives 50, and 60 to 90 gives 150. An axis of size 0 gets 100, which avoids
    // dividing by zero and means no change.
    for (int a = 0; a < 3; ++a)
        ws->scale_percent[a] = sizes[a] > 0 ? nsdouble(fresh[a]) / sizes[a] * 100.0 : 100.0;
    // Belongs to this function throughout. The job only fills it, swaps its pixels or clears it,
    // so it is destructed here whatever the outcome.
    NsImage image;
    ns_image_construct(&image);
    PixelJob job{ws, "Resize", nullptr, &image};
    // Capturing c and image by reference is valid because runPixelJob does not return until the
    // job is over.
    job.op = [ws, fresh, &c, &image](NsProgress* progress, NsClosureRecord* record) {
        return ns_image_resize(workspace_volume(ws), nsenum(c.resize_interp_type), nssize(fresh[0]), nssize(fresh[1]),
                               nssize(fresh[2]), 1, &image, progress, record);
    };
    const nsint status = runPixelJob(window, job);
    ns_image_destruct(&image);
    return status;
}

nsint workspace_run_noise(kv::host::Window* window, HWorkspace ws)
{
    const WorkspaceRunConfig c = workspace_run_config(ws, app_settings_file());
    // The operation also writes the measured ratio into the workspace, which is why it is printed
    // only after the run has returned. A negative iteration count becomes 0 before it is converted
    // to a size.
    const nsint status = inPlace(
        window, ws, "Noise", [ws, c](NsImage* image, const NsPixelRegion* region, NsProgress* progress, NsClosureRecord* record) {
            return ns_image_noise(image, region, c.noise_level, nssize(std::max(c.noise_iterations, 0)),
                                  ws->average_intensity, &ws->signal_to_noise_ratio, progress, record);
        });
    ns_println("signal_to_noise_ratio = %f", ws->signal_to_noise_ratio);
    return status;
}

// Out-of-range types are clamped, not rejected: -1 acts as the vertical flip and 5 as the
// optical-axis flip. The same clamped value picks the title and the operation, so the history
// names what was done.
nsint workspace_run_flip(kv::host::Window* window, HWorkspace ws, nsint type)
{
    static const nschar* const titles[3] = {"Vertical Flip", "Horizontal Flip", "Optical-Axis Flip"};
    const nsint t = std::clamp(type, 0, 2);
    // The region argument is ignored: a flip always acts on the whole image, even when a smaller
    // region is applied.
    return inPlace(window, ws, titles[t],
                   [t](NsImage* image, const NsPixelRegion*, NsProgress* progress, NsClosureRecord* record) {
                       return t == 0   ? ns_image_flip_vertical(image, progress, record)
                              : t == 1 ? ns_image_flip_horizontal(image, progress, record)
                                       : ns_image_flip_optical_axis(image, progress, record);
                   });
}

nsint workspace_run_subsample(kv::host::Window* window, HWorkspace ws)
{
    nsdouble percent[3];
    if (!subsample_dialog_run(window, workspace_volume(ws), percent))
        return 0;
    // Stored before the early returns below and read again by workspace_rescale_geometry once the
    // smaller image is in place.
    for (int a = 0; a < 3; ++a)
        ws->scale_percent[a] = percent[a];
    // Subsampling is skipped only when all three axes are at 100 or more; 100, 100, 50 still runs
    // and shortens the third axis.
    if (percent[0] >= 100 && percent[1] >= 100 && percent[2] >= 100)
        return 0;
    const NsImage* volume = workspace_volume(ws);
    nsint w, h, l;
    // Takes fractions, whereas the subsampling call below takes percentages, hence the division by
    // 100 here only.
    ns_subsampler_calc_dims(nsint(ns_image_width(volume)), nsint(ns_image_height(volume)),
                            nsint(ns_image_length(volume)), percent[0] / 100, percent[1] / 100, percent[2] / 100, &w, &h,
                            &l);
    // A small reduction on a short axis can come out at the same whole number of voxels. If no
    // dimension changes there is nothing to do, and the projections have not been stopped yet.
    if (nssize(w) == ns_image_width(volume) && nssize(h) == ns_image_height(volume) &&
        nssize(l) == ns_image_length(volume))
        return 0;
    // Left until the run is certain, so that a dismissed dialog or an unchanged size does not
    // interrupt the projections.
    workspace_stop_projections(ws);
    NsImage image;
    ns_image_construct(&image);
    PixelJob job{ws, "Subsample", nullptr, &image};
    job.op = [ws, percent, &image](NsProgress* progress, NsClosureRecord* record) {
        return ns_image_subsample(workspace_volume(ws), &image, 1, progress, record, percent[0], percent[1], percent[2]);
    };
    const nsint status = runPixelJob(window, job);
    ns_image_destruct(&image);
    return status;
}

// There is no dialog: the exponent comes from the settings file and stays at the default from
// workspace_run_config when the key is missing.
nsint workspace_run_gamma(kv::host::Window* window, HWorkspace ws)
{
    const WorkspaceRunConfig c = workspace_run_config(ws, app_settings_file());
    return inPlace(window, ws, "Gamma Correction",
                   [c](NsImage* image, const NsPixelRegion* region, NsProgress* progress, NsClosureRecord* record) {
                       return ns_image_gamma_correct(image, region, c.gamma, progress, record);
                   });
}

nsint workspace_run_dynamic_range(kv::host::Window* window, HWorkspace ws)
{
    nsfloat lo = 0, hi = 255;
    if (!dynamic_range_dialog_run(window, &lo, &hi))
        return 0;
    // From the 8-bit scale to the volume's: 12-bit values are 16 times, 16-bit 256 times.
    const nssize bits = ns_pixel_significant_bits(workspace_volume_pixel_type(ws));
    // With the dialog's full range of 0 to 255, a 12-bit volume gets 0 to 4080 and a 16-bit one 0
    // to 65280. Other depths use the dialog's numbers as they are.
    const nsfloat factor = bits == 12 ? 16.0f : bits == 16 ? 256.0f : 1.0f;
    ws->channel_min = lo * factor;
    ws->channel_max = hi * factor;
    ns_println("channel_min = %f", double(ws->channel_min));
    ns_println("channel_max = %f", double(ws->channel_max));
    // Local copies for the job, so it uses the limits just printed even if the workspace fields
    // change.
    const nsfloat mn = ws->channel_min, mx = ws->channel_max;
    return inPlace(window, ws, "Dynamic Range",
                   [mn, mx](NsImage* image, const NsPixelRegion* region, NsProgress* progress, NsClosureRecord* record) {
                       return ns_image_dynamic_range(image, region, mn, mx, progress, record);
                   });
}

nsint workspace_run_mp_filter(kv::host::Window* window, HWorkspace ws, nsint type, nsint num_cpu)
{
    static const nschar* const titles[7] = {"", "Blur - MP", "Median - MP", "Blur More - MP", "Invert - MP",
                                            "Z-Blur - MP", "12 to 16 - MP"};
    // The same number selects the title and is passed on as the filter type, so the order of the
    // titles must match the types that ns_image_mp_filter accepts. Clamping to 1 at the lower end
    // means the empty title at index 0 is never used, and a thread count below 1 becomes 1.
    const nsint t = std::clamp(type, 1, 6);
    return inPlace(window, ws, titles[t],
                   [t, num_cpu](NsImage* image, const NsPixelRegion* region, NsProgress* progress,
                                NsClosureRecord* record) {
                       return ns_image_mp_filter(image, region, t, nssize(std::max(num_cpu, 1)), progress, record);
                   });
}

nsint workspace_run_blur(kv::host::Window* window, HWorkspace ws)
{
    // The image is both source and destination, so no second volume is allocated here.
    return inPlace(window, ws, "Blur",
                   [](NsImage* image, const NsPixelRegion* region, NsProgress* progress, NsClosureRecord* record) {
                       return ns_image_blur(image, region, image, progress, record);
                   });
}

nsint workspace_run_blur_more(kv::host::Window* window, HWorkspace ws)
{
    return inPlace(window, ws, "Blur More",
                   [](NsImage* image, const NsPixelRegion* region, NsProgress* progress, NsClosureRecord* record) {
                       // Two blur passes in a row count as one operation: only the second is given
                       // the history record. If the first fails, the second is not attempted and
                       // its error is returned.
                       nserror e = ns_image_blur(image, region, image, progress, nullptr);
                       return ns_is_error(e) ? e : ns_image_blur(image, region, image, progress, record);
                   });
}

// ---- geometry after a resize or subsample -------------------------------------------------

void workspace_rescale_geometry(HWorkspace ws)
{
    NsVoxelInfo* vi = workspace_voxel_info(ws);
    // Taken as a copy before ns_voxel_info overwrites the size, because the coordinate mapping
    // below needs the old and the new value together.
    const NsVector3f old = vi->size;
    const nsfloat f[3] = {nsfloat(ws->scale_percent[0] / 100), nsfloat(ws->scale_percent[1] / 100),
                          nsfloat(ws->scale_percent[2] / 100)};
    const nsfloat oldSize[3] = {old.x, old.y, old.z};
    nsfloat fresh[3];
    // Fewer voxels over the same extent means larger voxels: at 50 percent, a size of 0.5 becomes
    // 1.0. A factor of 0 or less leaves the size alone.
    for (int a = 0; a < 3; ++a)
        fresh[a] = f[a] > 0 ? oldSize[a] / f[a] : oldSize[a];
    ns_voxel_info(vi, fresh[0], fresh[1], fresh[2]);
    display_window_center_image();
    // By now this is the replaced volume, so the limits used below are the new dimensions.
    const NsImage* volume = workspace_volume(ws);
    const nsint64 sizes[3] = {nsint64(ns_image_width(volume)), nsint64(ns_image_height(volume)),
                              nsint64(ns_image_length(volume))};
    // Converts a voxel index to a physical position with the old size and back with the new one,
    // rounding to the nearest index. Going from 0.5 to 1.0, index 101 gives 50.5 + 0.5 = 51, and
    // index 100 gives 50.5, cut to 50.
    auto map = [&](nsint64 c, int axis) {
        return nsint64(std::trunc(nsdouble(c) * oldSize[axis] * (1.0 / fresh[axis]) + 0.5));
    };
    // Both the region being edited and the applied one are remapped, otherwise one of them would
    // still refer to the old voxel grid.
    for (NsCubei* cube : {workspace_roi(ws), workspace_applied_roi(ws)}) {
        nsint16* first[3] = {&cube->c1.x, &cube->c1.y, &cube->c1.z};
        nsint16* second[3] = {&cube->c2.x, &cube->c2.y, &cube->c2.z};
        for (int a = 0; a < 3; ++a) {
            const nsint64 hi = std::max<nsint64>(sizes[a] - 1, 0);
            // Rounding can land one past the end: in a 512 to 256 reduction, corner 511 maps to
            // 256 and is clamped to 255. The swap then guarantees that c1 is not above c2 on any
            // axis, which the slice clamp further down depends on.
            nsint64 u = std::clamp<nsint64>(map(*first[a], a), 0, hi), v = std::clamp<nsint64>(map(*second[a], a), 0, hi);
            if (u > v)
                std::swap(u, v);
            *first[a] = nsint16(u);
            *second[a] = nsint16(v);
        }
    }
    NsPoint3s seed = workspace_seed(ws);
    nsint16* s[3] = {&seed.x, &seed.y, &seed.z};
    // The seed is held to the range of a non-negative 16-bit coordinate, not to the volume or the
    // region. graftJob checks it against the region before it starts.
    for (int a = 0; a < 3; ++a)
        *s[a] = nsint16(std::clamp<nsint64>(map(*s[a], a), 0, 32767));
    workspace_set_seed(ws, seed);
    const NsCubei* applied = workspace_applied_roi(ws);
    nsint64 slice = map(nsint64(app_current_slice()), 2);
    // Needs the applied region to be remapped and ordered already, since clamp requires its lower
    // bound not to exceed the upper. Slice 40 at 50 percent becomes 20, then is moved into the
    // region's z range if it falls outside.
    slice = std::clamp<nsint64>(slice, applied->c1.z, applied->c2.z);
    app_set_current_slice(nssize(std::max<nsint64>(slice, 0)));
    // Only the active mouse tool's readout is printed again, because the coordinates it shows have
    // just changed.
    if (display_window_mouse_mode() == eDISPLAY_WINDOW_MOUSE_MODE_ROI)
        display_window_print_roi(ws);
    else if (display_window_mouse_mode() == eDISPLAY_WINDOW_MOUSE_MODE_SEED)
        display_window_print_seed();
    app_request_redraw();
}

// ---- tracing runs -------------------------------------------------------------------------

namespace {

// Builds the model from the seed, then its origins. The origins are skipped when grafting failed
// or did not run. Once the run has been marked as active, both the error path and the normal path
// must clear that mark.
void graftJob(GuiProgressContext* context, nspointer)
{
    NsProgress progress;
    begin(context, &progress);
    nspointer data = nullptr;
    gui_progress_args(context, &data, nullptr);
    // The workspace handle itself is the job's argument, so no wrapper structure is needed as in
    // the neurite tracer.
    auto* ws = static_cast<HWorkspace>(data);
    NsSettings* s = workspace_settings(ws);
    ns_print("\n");
    ns_println("settings.voxel_info.size_x = %f", double(s->voxel_info.size.x));
    ns_println("settings.voxel_info.size_y = %f", double(s->voxel_info.size.y));
    ns_println("settings.voxel_info.size_z = %f", double(s->voxel_info.size.z));
    ns_println("settings.neurite.attachment_ratio = %f", double(s->neurite.attachment_ratio));
    ns_println("settings.neurite.min_length = %f", double(s->neurite.min_length));
    ns_println("settings.neurite.use_random_sampling = %d", s->neurite.use_random_sampling);
    ns_println("settings.neurite.realign_junctions = %d", s->neurite.realign_junctions);
    ns_println("settings.neurite.labeling_type = %d", s->neurite.labeling_type);
    ns_println("settings.neurite.do_3d_radii = %d", s->neurite.do_3d_radii);
    ns_println("settings.neurite.origin_radius_scalar = %f", double(s->neurite.origin_radius_scalar));
    ns_println("settings.neurite.vertex_radius_scalar = %f", double(s->neurite.vertex_radius_scalar));
    ns_println("settings.neurite.smooth_count = %d", int(s->neurite.smooth_count));
    ns_println("settings.neurite.seed = %d, %d, %d", s->neurite.seed.x, s->neurite.seed.y, s->neurite.seed.z);
    ns_println("settings.threshold.use_fixed = %d", s->threshold.use_fixed);
    ns_println("settings.threshold.fixed_value = %f", double(s->threshold.fixed_value));
    ns_println("settings.volume.labeling_type = \"%s\"", ns_settings_volume_labeling_type_to_string(s->volume.labeling_type));
    ns_println("settings.volume.residual_smear_type = \"%s\"",
               ns_settings_residual_smear_type_to_string(s->volume.residual_smear_type));
    ns_print("\n");
    const NsCubei* roi = workspace_roi(ws);
    const NsPoint3s& seed = s->neurite.seed;
    // The bounds are inclusive: with x from 10 to 20, a seed at 20 is accepted and one at 21 is
    // refused. A refusal is only logged and ends with status 0, so it does not count as a failure.
    if (seed.x < roi->c1.x || seed.y < roi->c1.y || seed.z < roi->c1.z || seed.x > roi->c2.x || seed.y > roi->c2.y ||
        seed.z > roi->c2.z) {
        ns_println("The SEED is outside of the R.O.I. Cant graft!");
        gui_progress_done(context, 0);
        return;
    }
    const auto started = std::chrono::steady_clock::now();
    app_set_tracer_running(true);
    // These two printed numbers repeat the literals passed to ns_model_graft below, so a change to
    // one place has to be made in the other as well.
    ns_println("min confidence = %f", 0.2);
    ns_println("update rate    = %f", 0.5);
    readGraftingParams(ws);
    ns_println("ABOUT TO GRAFT!!!");
    // Separates a graft that returned without error but did no work from one that ran. Without it,
    // origins would be built for a run that never happened.
    nsboolean didRun = NS_FALSE;
    const nserror error = ns_model_graft(
        workspace_raw_model(ws), workspace_filtered_model(ws), s, workspace_volume(ws), roiCorners(ws), NS_FALSE,
        &ws->proj_xy, &ws->proj_zy, &ws->proj_xz, ws->graft_value_a, ws->graft_value_b, app_interpolation_type(),
        ws->average_intensity, 0.2f, 0.5f, ws->window ? NS_TRUE : NS_FALSE, ws->use_2d_sampling, ws->aabbox_scalar,
        ws->min_window, &progress, renderDuringRun, s->volume.labeling_type, s->volume.residual_smear_type, &didRun);
    if (ns_is_error(error)) {
        app_set_last_error(1);
        app_set_tracer_running(false);
        gui_progress_done(context, 1);
        return;
    }
    // Cleared before the origins are built, so the tracer counts as running only during the graft.
    // The time printed next leaves the origins out too.
    app_set_tracer_running(false);
    ns_println("time to build/radii = %f seconds.",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    if (!didRun) {
        ns_println("GRAFTING NEVER RAN!!!");
        gui_progress_done(context, 0);
        return;
    }
    if (ns_is_error(workspace_build_origins(ws, s, &progress, NS_FALSE))) {
        app_set_last_error(1);
        gui_progress_done(context, 1);
        return;
    }
    gui_progress_done(context, 0);
}

// The end points are held by value, so the job does not depend on the lifetime of the pointers
// given to workspace_run_neurite_tracer.
struct TracerArgs {
    HWorkspace ws;
    NsVector4f p1, p2;
};

void neuriteTracerJob(GuiProgressContext* context, nspointer)
{
    NsProgress progress;
    begin(context, &progress);
    nspointer data = nullptr;
    gui_progress_args(context, &data, nullptr);
    auto* args = static_cast<TracerArgs*>(data);
    // The waiting mark is cleared ahead of the cancellation test, so a run that is cancelled
    // before it starts does not leave the tool waiting.
    HWorkspace ws = args->ws;
    // The tracer has begun: the Neurite tool waits no longer.
    display_window_set_tracer_waiting(NS_FALSE);
    if (gui_run_cancelled()) {
        gui_progress_done(context, 0);
        return;
    }
    gui_progress_set_title(context, "Running neurite tracer...");
    const AppOptions& o = app_options();
    ns_print("\n");
    ns_println("jitter=%d,%d,%d", o.jitter_x, o.jitter_y, o.jitter_z);
    readGraftingParams(ws);
    const NsSettings* s = workspace_settings(ws);
    // The sampler takes three-component points, so the fourth component is dropped. The jitter
    // options are narrowed to 16 bits to fit the voxel point type.
    const NsPoint3f p1{args->p1.x, args->p1.y, args->p1.z}, p2{args->p2.x, args->p2.y, args->p2.z};
    const NsPoint3s jitter{nsint16(o.jitter_x), nsint16(o.jitter_y), nsint16(o.jitter_z)};
    nsint64 created = 0;
    NsSampler* sampler = workspace_sampler(ws);
    nserror error = NS_NO_ERROR;
    // The trace continues from the newest sample, so an empty sampler has nothing to start from.
    // In that case the error stays clear and the job ends normally without tracing.
    if (ns_sampler_size(sampler) > 0)
        error = ns_sampler_trace(sampler, ns_sampler_last(sampler), &p1, &p2, workspace_filtered_model(ws),
                                 workspace_volume(ws), roiCorners(ws), o.radius_flag, o.kernel_type,
                                 app_interpolation_type(), workspace_voxel_info(ws), ws->average_intensity, &jitter,
                                 ws->use_2d_sampling, ws->aabbox_scalar, ws->min_window, s->threshold.use_fixed,
                                 s->threshold.fixed_value, &created, renderDuringTrace, nullptr, &progress);
    if (ns_is_error(error)) {
        app_set_last_error(1);
        gui_progress_done(context, 1);
        return;
    }
    convert_measurements();
    gui_progress_done(context, 0);
}

// Logs the settings in force, then analyses spines on the filtered model within the region of
// interest. A run already cancelled on entry leaves before anything is logged, with status 0.
void spineAnalysisJob(GuiProgressContext* context, nspointer)
{
    NsProgress progress;
    begin(context, &progress);
    nspointer data = nullptr;
    gui_progress_args(context, &data, nullptr);
    auto* ws = static_cast<HWorkspace>(data);
    if (gui_run_cancelled()) {
        gui_progress_done(context, 0);
        return;
    }
    gui_progress_set_title(context, "Running spine analysis...");
    NsSettings* s = workspace_settings(ws);
    ns_print("\n");
    ns_println("settings.voxel_info.size_x = %f", double(s->voxel_info.size.x));
    ns_println("settings.voxel_info.size_y = %f", double(s->voxel_info.size.y));
    ns_println("settings.voxel_info.size_z = %f", double(s->voxel_info.size.z));
    ns_println("settings.spine.max_voxel_distance = %f", double(s->spine.max_voxel_distance));
    ns_println("settings.spine.max_layer_spread   = %f", double(s->spine.max_layer_spread));
    ns_println("settings.spine.elim_height        = %f", double(s->spine.elim_height));
    // The cast makes the argument match the %llu format whatever the width of the settings field.
    ns_println("settings.spines.min_attached_voxels = %llu", static_cast<unsigned long long>(s->spines.min_attached_voxels));
    ns_println("settings.spines.min_detached_voxels = %llu", static_cast<unsigned long long>(s->spines.min_detached_voxels));
    ns_println("settings.spines.z_spread_divisor    = %f", double(s->spines.z_spread_divisor));
    ns_println("settings.spines.z_spread_automated  = %s", s->spines.z_spread_automated ? "true" : "false");
    ns_println("settings.threshold.multiplier   = %f", double(s->threshold.multiplier));
    ns_print("\n");
    const AppOptions& o = app_options();
    const nserror error = ns_model_analyze_spines(
        workspace_filtered_model(ws), s, workspace_volume(ws), roiCorners(ws), &ws->pixel_proc_db, o.spine_interp_type,
        ws->use_2d_sampling, ws->average_intensity, o.spine_kernel_type, &progress, renderDuringRun, 0,
        app_startup_state().configFile.c_str(), s->volume.residual_smear_type);
    if (ns_is_error(error)) {
        // The run may be on a worker thread: its failure goes to the log, not to an alert.
        ns_println("%s", ns_error_string(error));
        app_set_last_error(1);
        gui_progress_done(context, 1);
        return;
    }
    gui_progress_done(context, 0);
}

void shollJob(GuiProgressContext* context, nspointer)
{
    NsProgress progress;
    begin(context, &progress);
    nspointer data = nullptr;
    gui_progress_args(context, &data, nullptr);
    auto* ws = static_cast<HWorkspace>(data);
    NsConfigDb db;
    // This first read only tests whether the file is readable, and the database is dropped at
    // once. It matters because workspace_run_config would fall back to defaults without a word,
    // whereas here an unreadable file means no analysis at all. The job still ends with status 0.
    if (readConfig(&db, app_settings_file())) {
        ns_config_db_destruct(&db);
        const WorkspaceRunConfig c = workspace_run_config(ws, app_settings_file());
        ns_println("Sholl Analysis Min Radius   = %f", c.sholl_min_radius);
        ns_println("Sholl Analysis Max Radius   = %f", c.sholl_max_radius);
        ns_println("Sholl Analysis Radius Delta = %f", c.sholl_radius_delta);
        ns_model_sholl_analysis(workspace_sholl(ws), workspace_filtered_model(ws), &progress,
                                nsfloat(c.sholl_min_radius), nsfloat(c.sholl_max_radius), nsfloat(c.sholl_radius_delta));
        // A cancelled analysis is not printed, because its counts would be incomplete.
        if (!ns_progress_cancelled(&progress))
            ns_sholl_analysis_print(workspace_sholl(ws));
    }
    app_request_redraw();
    gui_progress_done(context, 0);
}

// Wraps a callable that takes the workspace and the progress and returns an nserror, for runs that
// need no handling beyond a redraw and a status. Success gives 0 and an error gives 1; the error
// is neither logged nor stored here.
template <class F>
nsint runJob(kv::host::Window* window, HWorkspace ws, F f)
{
    // The job must be a plain function without captures, so the callable and the workspace travel
    // through the data pointer. The holder sits on this stack frame, which outlasts the run.
    struct Holder {
        HWorkspace ws;
        F f;
    } holder{ws, f};
    auto job = [](GuiProgressContext* context, nspointer) {
        NsProgress progress;
        begin(context, &progress);
        nspointer data = nullptr;
        gui_progress_args(context, &data, nullptr);
        auto* h = static_cast<Holder*>(data);
        const nserror e = h->f(h->ws, &progress);
        // Requested on failure too, since the callable may have changed the model before it
        // stopped.
        app_request_redraw();
        gui_progress_done(context, ns_is_error(e) ? 1 : 0);
    };
    nsint cancelled = 0;
    const nsint status = gui_progress_run(window, nullptr, job, &holder, nullptr, &cancelled);
    return cancelled ? 0 : status;
}

} // namespace

nsint workspace_run_graft(kv::host::Window* window, HWorkspace ws)
{
    // The busy mark surrounds the whole run and is removed before the result is looked at, so a
    // failed or cancelled graft can't leave it set.
    gui_set_busy(NS_TRUE);
    nsint cancelled = 0;
    const nsint status = gui_progress_run(window, nullptr, graftJob, ws, nullptr, &cancelled);
    gui_set_busy(NS_FALSE);
    app_request_redraw();
    return cancelled ? 0 : status;
}

nsint workspace_run_neurite_tracer(kv::host::Window* window, HWorkspace ws, const NsVector4f* p1, const NsVector4f* p2)
{
    // Both points are dereferenced here without a test, so neither may be null.
    TracerArgs args{ws, *p1, *p2};
    nsint cancelled = 0;
    const nsint status = gui_progress_run(window, nullptr, neuriteTracerJob, &args, nullptr, &cancelled);
    app_request_redraw();
    return cancelled ? 0 : status;
}

// The job receives the handle directly. The redraw follows whether the run succeeded, failed or
// was cancelled.
nsint workspace_run_spine_analysis(kv::host::Window* window, HWorkspace ws)
{
    nsint cancelled = 0;
    const nsint status = gui_progress_run(window, nullptr, spineAnalysisJob, ws, nullptr, &cancelled);
    app_request_redraw();
    return cancelled ? 0 : status;
}

// No redraw is requested at this level because shollJob asks for one itself before it finishes.
nsint workspace_run_sholl(kv::host::Window* window, HWorkspace ws)
{
    nsint cancelled = 0;
    const nsint status = gui_progress_run(window, nullptr, shollJob, ws, nullptr, &cancelled);
    return cancelled ? 0 : status;
}

nsint workspace_run_z_spread(kv::host::Window* window, HWorkspace ws)
{
    return runJob(window, ws, [](HWorkspace w, NsProgress* progress) {
        // Read first because the call below uses the sampling mode, window and box scalar that
        // this refreshes.
        readGraftingParams(w);
        nsfloat divisor = 0;
        NsSettings* s = workspace_settings(w);
        const nserror e = ns_model_compute_z_spread(workspace_filtered_model(w), s, workspace_volume(w), roiCorners(w),
                                                    w->use_2d_sampling, w->min_window, w->aabbox_scalar, &divisor,
                                                    progress);
        // The result goes through a local variable, so a failed computation leaves the previous
        // divisor in the settings.
        if (!ns_is_error(e))
            s->spines.z_spread_divisor = divisor;
        return e;
    });
}

namespace {

// The manual recomputation's sampler: a point sample with the window's
// choices, dropped again.
nserror sampleForSpines(nspointer user_data, const NsPoint3f* point, nsboolean* found, nsfloat* threshold)
{
    // The same handle that workspace_run_recompute_manual_spines passes along with this callback.
    auto* ws = static_cast<HWorkspace>(user_data);
    const AppOptions& o = app_options();
    const NsSettings* s = workspace_settings(ws);
    const NsPoint3s jitter{nsint16(o.jitter_x), nsint16(o.jitter_y), nsint16(o.jitter_z)};
    nsfloat radius = 0, length = 0, contrast = 0;
    nsint created = 0;
    NsSampler* sampler = workspace_sampler(ws);
    // The same point is given as start and end, which asks for a sample at one place instead of
    // along a segment.
    const nserror e = ns_sampler_run(sampler, workspace_volume(ws), point, point, 0, o.radius_flag,
                                     ws->average_intensity, ws->aabbox_scalar, s->threshold.fixed_value, o.kernel_type,
                                     app_interpolation_type(), workspace_voxel_info(ws), &jitter, ws->use_2d_sampling,
                                     ws->min_window, s->threshold.use_fixed, &radius, &length, &contrast, &created);
    *found = created ? NS_TRUE : NS_FALSE;
    // The threshold is written only when a sample was made, so the caller must check found before
    // using it. It has to be read before the removal on the next line, while the sample still
    // exists; the removal leaves the sampler as it was before the call.
    if (created) {
        *threshold = ns_sample_get_threshold(ns_sampler_last(sampler));
        ns_sampler_remove(sampler, ns_sampler_last(sampler));
    }
    return e;
}

} // namespace

// The model calls sampleForSpines back for thresholds. The grafting parameters are refreshed first
// because that callback reads them from the workspace, not from its arguments.
nsint workspace_run_recompute_manual_spines(kv::host::Window* window, HWorkspace ws)
{
    return runJob(window, ws, [](HWorkspace w, NsProgress* progress) {
        readGraftingParams(w);
        const AppOptions& o = app_options();
        return ns_model_spines_recompute_manual(workspace_filtered_model(w), workspace_settings(w), workspace_volume(w),
                                                sampleForSpines, w, o.spine_interp_type, o.spine_kernel_type, progress);
    });
}

// Works from the model and settings alone, so unlike the manual recomputation it takes no samples
// and needs no grafting parameters.
nsint workspace_run_recompute_attachments(kv::host::Window* window, HWorkspace ws)
{
    return runJob(window, ws, [](HWorkspace w, NsProgress* progress) {
        return ns_model_spines_recompute_attachments(workspace_filtered_model(w), workspace_settings(w), progress);
    });
}

nsint workspace_run_select_spines(kv::host::Window* window, HWorkspace ws)
{
    return runJob(window, ws, [](HWorkspace w, NsProgress* progress) {
        return ns_model_spines_select_on_selected_neurites(workspace_filtered_model(w), workspace_settings(w), progress);
    });
}

nsint workspace_run_attach_spines_to_swc(kv::host::Window* window, HWorkspace ws, nsboolean with_soma_distance)
{
    // The flag is captured by value and travels inside runJob's holder, since the job function
    // itself can't capture anything.
    return runJob(window, ws, [with_soma_distance](HWorkspace w, NsProgress* progress) {
        return ns_model_spines_calc_swc_attachments(workspace_filtered_model(w), workspace_settings(w),
                                                    with_soma_distance, progress);
    });
}
