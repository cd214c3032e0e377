/*
 * Builds, draws and configures the splats of the 3D scene around two function-level statics, a
 * settings struct and a library record, which the functions here share. A threshold change goes
 * from the dialog through saving to the configuration file and, if wanted, to a regenerate, which
 * frees the record, runs the create step under a progress window and redraws the scene. The create
 * step takes its settings from the configuration file and its voxels from the workspace. Its
 * success is told by the ready flag alone, which drawing checks first, so the flag has to be false
 * whenever the record is cleared or being rebuilt.
 */
#include "neuron/app/splatControls.h"

#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "foundation/stringf.h"
#include "neuron/app/oglScene.h"
#include "neuron/app/tracingStartup.h"
#include "neuron/app/viewerCommands.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/gui.h"
#include "neuron/ns/src/gui/modal_dialog.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/ns/src/image/nsrender.h"
#include "neuron/ns/src/image/nssplats.h"
#include "neuron/ns/src/model/nsmodel-spines.h"
#include "neuron/ns/src/std/nsconfigdb.h"
#include "neuron/ns/src/std/nsprint.h"

namespace {

// Ties the library's construct and destruct calls to the lifetime of the static record, which is
// built on first use.
struct SplatsHolder {
    NsSplats splats;
    SplatsHolder() { ns_splats_construct(&splats); }
    ~SplatsHolder() { ns_splats_destruct(&splats); }
};

bool hasKey(const NsConfigDb& db, const char* key)
{
    return ns_config_db_has_key(&db, "splats", key) != 0;
}

// A key that is absent or stored as another type gives the fallback, so the typed getter is called
// just for a key known to hold an integer.
nsint intKey(const NsConfigDb& db, const char* key, nsint fallback)
{
    return hasKey(db, key) && ns_config_db_get_type(&db, "splats", key) == NS_CONFIG_DB_INT
               ? ns_config_db_get_int(&db, "splats", key)
               : fallback;
}

// Without a "splats" group just create is reset to 0; type, clip and the thresholds keep the
// values they had.
void readConfig(const NsConfigDb& db, SplatControls& c)
{
    if (!ns_config_db_has_group(&db, "splats")) {
        c.create = 0;
        return;
    }
    c.create = intKey(db, "create", 0);
    c.type = intKey(db, "type", 0);
    c.clip = hasKey(db, "clip") && ns_config_db_get_type(&db, "splats", "clip") == NS_CONFIG_DB_BOOLEAN
                 ? ns_config_db_get_boolean(&db, "splats", "clip") != 0
                 : false;
    // Thresholds are taken from the file once per run. Later creates keep the value in memory, so
    // a threshold set in the dialog is not overwritten by the file.
    if (!c.thresholds_read) {
        // Clamped at 0 before the cast, since a negative integer would become a huge unsigned
        // threshold: -5 in the file gives 0.
        c.default_threshold = nsulonglong(std::max(0, intKey(db, "default_threshold", 20)));
        c.current_threshold = nsulonglong(std::max(0, intKey(db, "current_threshold", 20)));
    }
}

// Carries the arguments through the progress runner's untyped pointer. Both members are borrowed,
// so their targets must outlive the run.
struct CreateJob {
    _WorkspaceResource* ws;
    const std::string* config_file;
};

// Body of the progress run: unpacks the job, creates the splats and reports the end. It reports 0
// even if creation failed; the outcome is left in the ready flag.
void createJob(GuiProgressContext* context, nspointer)
{
    gui_progress_set_current(context);
    nspointer data = nullptr;
    gui_progress_args(context, &data, nullptr);
    NsProgress progress;
    workspace_progress_init(&progress);
    const auto* job = static_cast<const CreateJob*>(data);
    splats_create(job->ws, *job->config_file, &progress);
    gui_progress_done(context, 0);
}

// Switches the content view of the 3D window, so its controls are off while splats are rebuilt. It
// does nothing if there is no window, host window or content view.
void enableWindow(bool on)
{
    NeuronTracerWindowControl* w = ogl_scene_window();
    kv::host::Window* h = w ? w->hostWindow() : nullptr;
    if (kv::host::View* content = h ? h->contentView() : nullptr)
        content->setEnabled(on);
}

// Places a dialog at the middle of its screen.
void centre(windowT& w)
{
    kv::host::Window* h = w.window();
    if (!h)
        return;
    // Half of the spare space goes on each side: a dialog 400 wide on a visible frame 1440 wide
    // starting at 0 gets x = 520.
    const kv::host::Rect f = h->frame(), s = h->screenVisibleFrame();
    h->setFrameOrigin(s.x + (s.w - f.w) / 2, s.y + (s.h - f.h) / 2);
}

} // namespace

SplatControls& splat_controls()
{
    static SplatControls c;
    return c;
}

NsSplats* splats_record()
{
    static SplatsHolder h;
    return &h.splats;
}

void splats_init()
{
    ns_splats_clear(splats_record());
    splat_controls().spine_splats = false;
}

// Ready is dropped before the record is cleared, so a draw that follows skips the emptied record.
void splats_free()
{
    splat_controls().ready = false;
    ns_splats_clear(splats_record());
}

void splats_create(_WorkspaceResource* ws, const std::string& config_file, NsProgress* progress)
{
    SplatControls& c = splat_controls();
    // Cleared up front so that each early return below leaves the splats marked as not drawable.
    c.ready = false;
    if (!ws)
        return;
    NsConfigDb db;
    if (ns_is_error(ns_config_db_construct(&db)))
        return;
    const bool read = !ns_is_error(ns_config_db_read(&db, config_file.c_str(), nullptr));
    if (read)
        readConfig(db, c);
    // The database is released before the read result is tested, so a failed read frees it too.
    ns_config_db_destruct(&db);
    if (!read)
        return;
    c.thresholds_read = true;

    const NsCubei roi = *workspace_applied_roi(ws);
    const NsVoxelInfo* vi = workspace_voxel_info(ws);
    // The scene centre is the midpoint of the region scaled by the voxel size: corners 10 and 30
    // with a voxel size of 0.5 give (10 + 30) * 0.5 / 2 = 10.
    ogl_scene_set_roi_centre(NsPoint3f{(roi.c1.x + roi.c2.x) * vi->size.x / 2, (roi.c1.y + roi.c2.y) * vi->size.y / 2,
                                       (roi.c1.z + roi.c2.z) * vi->size.z / 2});
    ns_println("splats_create = %d", c.create);
    const auto start = std::chrono::steady_clock::now();
    nserror error = NS_NO_ERROR;
    {
        // The projection worker swaps the projections in under this lock.
        std::lock_guard<std::mutex> hold(workspace_image_lock(ws));
        // Spine splats pick their voxels from the table of the filtered model and use neither the
        // region nor the threshold; the other branch uses both.
        if (c.spine_splats) {
            error = ns_splats_create_by_voxels(splats_record(), workspace_volume(ws), nullptr,
                                               ns_model_spines_voxel_table(workspace_filtered_model(ws)), &ws->proj_xy,
                                               &ws->proj_zy, &ws->proj_xz, c.create, ogl_view_options().allLayers, progress);
        } else {
            // The threshold is in 8-bit units (0..255): it is the library's
            // contrast over a passed threshold of 0.
            error = ns_splats_create_by_threshold(splats_record(), workspace_volume(ws), &roi, &ws->proj_xy,
                                                  &ws->proj_zy, &ws->proj_xz, 0, c.create, ogl_view_options().allLayers,
                                                  nsulong(c.current_threshold), progress);
        }
    }
    if (ns_is_error(error))
        ns_println("couldnt allocate splats!");
    else
        c.ready = true;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    ns_println("time to create splats = %f seconds.", took.count());
}

const std::string& splats_config_file()
{
    return app_startup_state().configFile;
}

// Does nothing unless splats are allowed. A null workspace is tolerated, as the create step
// returns early on it, and the scene is redrawn whatever the outcome.
void splats_create_with_progress(const std::string& config_file)
{
    if (!splat_controls().allowed)
        return;
    CreateJob job{app_current_workspace(), &config_file};
    NeuronTracerWindowControl* tracing = app_current_window();
    enableWindow(false);
    nsint cancelled = 0;
    gui_progress_run(tracing ? tracing->hostWindow() : nullptr, nullptr, createJob, &job, nullptr, &cancelled);
    enableWindow(true);
    ogl_scene_redraw();
}

// The mode is stored first because the create step reads it from the settings. The old splats are
// gone even if creation is not allowed or fails.
void splats_regenerate(bool spines, const std::string& config_file)
{
    SplatControls& c = splat_controls();
    c.spine_splats = spines;
    splats_free();
    splats_create_with_progress(config_file);
}

nsulong splats_render_flags(bool palette, bool lighting, bool moving)
{
    const SplatControls& c = splat_controls();
    nsulong flags = 0;
    if (c.translucent)
        flags |= NS_SPLATS_USE_OPACITY;
    if (palette)
        flags |= NS_SPLATS_USE_COLOR_TABLE;
    if (lighting)
        flags |= NS_SPLATS_LIGHTING;
    // Points replace full splats just while the view is moving, and then only if the view option
    // asks for it.
    if (ogl_view_options().pointPreRendering && moving)
        flags |= NS_SPLATS_POINTS;
    return flags;
}

void splats_draw(_WorkspaceResource* ws, bool palette, bool lighting, bool moving)
{
    const SplatControls& c = splat_controls();
    if (!c.ready || !ogl_view_options().showSplats || !ws)
        return;
    const nsuint32 colour = workspace_color(ws, 11);
    // The colour's byte channels become fractions of 1, so 51 gives 0.2; alpha is fixed at 1
    // because opacity is passed separately.
    const nsfloat rgba[4] = {NS_RENDER_COLOR_R(colour) / 255.0f, NS_RENDER_COLOR_G(colour) / 255.0f,
                             NS_RENDER_COLOR_B(colour) / 255.0f, 1};
    NsSplats* s = splats_record();
    // The slice is kept in the record between draws, so it must be cleared when slice view is off,
    // or the last slice would still apply.
    if (app_slice_view())
        ns_splats_set_slice(s, nsint(app_current_slice()));
    else
        ns_splats_clear_slice(s);
    ns_splats_render(s, workspace_voxel_info(ws), splats_render_flags(palette, lighting, moving),
                     reinterpret_cast<const nsuint8*>(workspace_palette(ws)), rgba, c.type, c.opacity, c.clip);
}

// Reads the whole file before writing it back, so that the change is made to its present contents.
// The file is left alone if it can't be read or has no current_threshold key.
void splats_write_threshold(const std::string& config_file)
{
    const SplatControls& c = splat_controls();
    NsConfigDb db;
    if (ns_is_error(ns_config_db_construct(&db)))
        return;
    if (!ns_is_error(ns_config_db_read(&db, config_file.c_str(), nullptr)) &&
        ns_config_db_has_key(&db, "splats", "current_threshold")) {
        ns_println("Writing splats current threshold of %llu to configuration file...", c.current_threshold);
        ns_config_db_set_int(&db, "splats", "current_threshold", nsint(c.current_threshold));
        ns_config_db_write(&db, config_file.c_str());
    }
    ns_config_db_destruct(&db);
}

// Gives a threshold within 0..255 from typed text: "300" gives 255, "12abc" gives 12, and null,
// empty or non-numeric text gives 0. At most 63 characters are looked at.
nsulonglong splats_parse_threshold(const nschar* text)
{
    const std::string t = std::string(text ? text : "").substr(0, 63);
    const unsigned long long v = std::strtoull(t.c_str(), nullptr, 10);
    return std::min<unsigned long long>(v, 255);
}

void splats_apply_threshold(nsulonglong threshold, const std::string& config_file)
{
    SplatControls& c = splat_controls();
    threshold = std::min<nsulonglong>(threshold, 255);
    ns_println("regenerate: %s", c.regenerate ? "yes" : "no");
    ns_println("current T : %llu", threshold);
    ns_println("old     T : %llu", c.current_threshold);
    // An unchanged threshold is neither saved nor used to rebuild, even if regenerate is on.
    if (threshold == c.current_threshold)
        return;
    c.current_threshold = threshold;
    ns_println("saved T: %llu", threshold);
    splats_write_threshold(config_file);
    // Rebuilds in threshold mode, which replaces spine splats if those were shown. With regenerate
    // off, the new value waits for the next create in that mode.
    if (c.regenerate)
        splats_regenerate(false, config_file);
}

// Returns 1 for OK and 0 for cancel, close or a dialog that can't be opened. The threshold is held
// in a working copy until OK, while the regenerate setting changes at once and is put back on
// cancel.
nsint splats_threshold_dialog(const std::string& config_file)
{
    SplatControls& c = splat_controls();
    const bool regenerate = c.regenerate;
    nsulonglong working = c.current_threshold;
    nsgui::ModalDialog d;
    if (!d.open("SPLATS_THRESHOLD", nullptr, false))
        return 0;
    d.items.setChecked(1124, c.regenerate);
    d.w.setItemString(1125, stringf("%llu", working));
    nsint result = -1;
    while (result < 0) {
        const long tag = d.w.modalLoop(false);
        if (tag == 1) {
            c.regenerate = d.w.isItemChecked(1124);
            // The field's text is read at OK, so it wins over the working value, including one put
            // there by the default button.
            working = splats_parse_threshold(d.items.text(1125).c_str());
            result = 1;
        } else if (tag == 2 || tag == 0) {
            result = 0;
        } else if (tag == 1123) {
            working = c.default_threshold;
            d.items.setChecked(1124, c.regenerate);
            d.w.setItemString(1125, stringf("%llu", working));
        } else if (tag == 1124) {
            c.regenerate = !c.regenerate;
        }
    }
    // Hidden before applying, since that may start a progress run.
    d.w.setVisible(false);
    if (result == 1)
        splats_apply_threshold(working, config_file);
    else
        c.regenerate = regenerate;
    return result;
}

// Edits the live settings and redraws at each change, so the scene previews the result; cancel or
// close restores the two values saved at entry.
nsint splats_opacity_dialog()
{
    SplatControls& c = splat_controls();
    const bool translucent = c.translucent;
    const nsfloat opacity = c.opacity;
    nsgui::ModalDialog d;
    if (!d.open("SPLATS_OPACITY", nullptr, false))
        return 0;
    auto showText = [&] { d.w.setItemString(1102, stringf("%.0f%%", double(std::min(100 * c.opacity, 100.0f)))); };
    auto enableControls = [&] {
        d.items.setEnabled(1102, c.translucent);
        d.items.setEnabled(1150, c.translucent);
    };
    centre(d.w);
    // The box stands for opaque, the inverse of the stored flag, and the opacity controls are
    // enabled only while it is unchecked.
    d.items.setChecked(1117, !c.translucent);
    showText();
    enableControls();
    d.w.setItemInteger(1150, long(std::min(100 * c.opacity, 100.0f)));
    nsint result = -1;
    while (result < 0) {
        const long tag = d.w.modalLoop(false);
        if (tag == 1150) {
            // The control works in percent and the setting in fractions: 35 becomes 0.35, and
            // values outside 0..100 are held to 0 or 1.
            c.opacity = std::clamp(nsfloat(d.items.integer(1150)) / 100.0f, 0.0f, 1.0f);
            showText();
            ogl_scene_redraw();
        } else if (tag == 1) {
            result = 1;
        } else if (tag == 2 || tag == 0) {
            result = 0;
        } else if (tag == 1117) {
            c.translucent = !c.translucent;
            enableControls();
            ogl_scene_redraw();
        }
    }
    d.w.setVisible(false);
    if (result == 0) {
        c.translucent = translucent;
        c.opacity = opacity;
    }
    // This last redraw is needed after a cancel, to replace the preview with the restored values.
    ogl_scene_redraw();
    return result;
}
