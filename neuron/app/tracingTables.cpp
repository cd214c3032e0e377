/*
 * Carries out the save, delete and selection commands on the current window's workspace.
 * tracing_tables_command takes a menu tag, refuses to touch the data while a tracing run is under
 * way, and then goes either through a table of delete commands or to one function per tag. The
 * save functions ask for a path and leave the format to the library. For spines, save_spines also
 * reads the wanted columns, has the attachments they need computed first, and gives the writer
 * callbacks for its question and for image intensities. What delete and select act on follows the
 * display window's mouse mode.
 */
#include "neuron/app/tracingTables.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <strings.h>

#include "neuron/app/modelFiles.h"
#include "neuron/app/tracingModes.h"
#include "neuron/app/tracingRuns.h"
#include "neuron/app/tracingStartup.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/display_window.h"
#include "neuron/ns/src/gui/gui.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/ns/src/gui/workspace_io.h"
#include "neuron/ns/src/gui/workspace_runs.h"
#include "neuron/ns/src/model/nsmodel-spines.h"
#include "neuron/ns/src/model/nsmodel-stats.h"
#include "neuron/ns/src/model/nsspines-classifier.h"
#include "neuron/ns/src/std/nsconfigdb.h"

namespace {

// The keys of the "file-spines" group, bit i for key i.
const nschar* const kSpineColumnKeys[32] = {
    "id",            "section_number", "section_length", "branch_order",  "rayburst_volume", "voxel_volume",
    "layers_volume", "non_attach_sa",  "attach_sa",      "layers_sa",     "x",               "y",
    "z",             "min_dts",        "max_dts",        "type",          "auto",            "head_diameter",
    "neck_diameter", "xyplane_angle",  "swc_node_id",    "swc_node_offset", "attach_x",      "attach_y",
    "attach_z",      "soma_distance",  "head_center_x",  "head_center_y", "head_center_z",   "neck_center_x",
    "neck_center_y", "neck_center_z"};

// Styles are joined with a bitwise or: 4 | 48 makes 52, a Yes/No question shown as a warning.
constexpr nsuint32 kMessageYesNo = 4, kMessageWarning = 48, kMessageCritical = 16;

NeuronTracerWindowControl* window()
{
    return app_current_window();
}

kv::host::Window* hostWindow()
{
    NeuronTracerWindowControl* w = window();
    return w ? w->hostWindow() : nullptr;
}

// The slice display, the tracing window and the 3D view each draw the same model and samples, so
// an edit has to refresh them together. The first two may be absent.
void redrawBoth()
{
    if (tagDisplayWindow* r = display_window_current())
        display_window_repaint(r);
    if (NeuronTracerWindowControl* w = window())
        w->redraw();
    redraw_3d_view();
    app_request_redraw();
}

bool askYesNo(const nschar* question)
{
    // 6 is the answer for Yes; whatever else comes back counts as No, so nothing is deleted
    // without a clear Yes.
    return gui_message_box(hostWindow(), question, "NeuronTracer", kMessageYesNo | kMessageWarning) == 6;
}

void showCritical(kv::host::Window* parent, const nschar* text)
{
    gui_message_box(parent, text, "NeuronTracer", kMessageCritical);
}

// The extension after the last '.', compared without case.
bool hasExtension(const std::string& path, const char* extension)
{
    // A dot inside a folder name does not count: in "/data.txt/spines" a slash follows the last
    // dot, so there is no extension. "a.txt.CSV" matches ".csv" and not ".txt".
    const std::size_t dot = path.rfind('.');
    return dot != std::string::npos && path.find('/', dot) == std::string::npos &&
           ::strcasecmp(path.c_str() + dot, extension) == 0;
}

// When the panel is cancelled, chosen keeps its value. The result is true just when there is a
// path to write to, so callers need no check of their own.
bool savePanel(const nschar* title, const nschar* const* types, std::size_t count, const std::string& start,
               std::string& chosen)
{
    nschar path[1024] = {};
    if (!gui_save_file_panel(hostWindow(), title, nullptr, path, sizeof path, types, count, start.c_str()))
        return false;
    chosen = path;
    return !chosen.empty();
}

void clearSpines(HWorkspace ws)
{
    ns_model_clear_spines_in_roi(workspace_filtered_model(ws), workspace_voxel_info(ws), nullptr);
}

// The status shown for the samples is cleared along with them, since it would otherwise describe
// samples that are gone.
void clearMeasurements(HWorkspace ws)
{
    ns_sampler_clear(workspace_sampler(ws));
    display_window_clear_measure_status();
}

// Deletes what the current tool can select: neurites, spines or samples. Other tools return early,
// without a redraw.
void deleteSelected(HWorkspace ws)
{
    switch (display_window_mouse_mode()) {
    case eDISPLAY_WINDOW_MOUSE_MODE_NEURITE: {
        NsList touched;
        ns_list_construct(&touched, nullptr);
        // The deletion lists the components it touched in the filtered model, and those are then
        // removed from the raw model, so that filtering again does not bring them back. If the
        // deletion fails, the raw model is left alone.
        if (!ns_is_error(ns_model_delete_selected(workspace_filtered_model(ws), &touched)))
            ns_model_remove_conn_comps_by_iter(workspace_raw_model(ws), &touched);
        ns_list_destruct(&touched);
        break;
    }
    case eDISPLAY_WINDOW_MOUSE_MODE_SPINE: ns_model_spines_delete_selected(workspace_filtered_model(ws)); break;
    case eDISPLAY_WINDOW_MOUSE_MODE_RAY:
        ns_sampler_remove_selected(workspace_sampler(ws));
        display_window_show_measure_status(ws);
        break;
    default: return;  // the other tools select nothing to delete
    }
    redrawBoth();
}

void selectAll(HWorkspace ws)
{
    switch (display_window_mouse_mode()) {
    case eDISPLAY_WINDOW_MOUSE_MODE_NEURITE: ns_model_select_all(workspace_filtered_model(ws), NS_TRUE); break;
    case eDISPLAY_WINDOW_MOUSE_MODE_SPINE: ns_model_spines_select_all(workspace_filtered_model(ws), NS_TRUE); break;
    case eDISPLAY_WINDOW_MOUSE_MODE_RAY: ns_sampler_select_all(workspace_sampler(ws), NS_TRUE); break;
    default: return;
    }
    redrawBoth();
}

// Unlike selectAll, this ignores the mouse mode and clears samples, spines and neurites together,
// so a selection made with another tool does not linger.
void deselectAll(HWorkspace ws)
{
    ns_sampler_select_all(workspace_sampler(ws), NS_FALSE);
    ns_model_spines_select_all(workspace_filtered_model(ws), NS_FALSE);
    ns_model_select_all(workspace_filtered_model(ws), NS_FALSE);
    redrawBoth();
}

// What the spines writer's callbacks reach: the window its question goes to,
// and the workspace whose image gives the spines' intensities.
struct SpinesWriteContext {
    // save_spines keeps this object on its stack, so the callbacks may use it during the write
    // call and not after it.
    kv::host::Window* window;
    HWorkspace ws;
};

// The channels of the traced frame: the host image's, or the volume alone.
nsint spineIntensityChannels(nspointer user)
{
    // The channel count is held at 1 or more, so the writer has a channel to ask for even if the
    // image reports none.
    NsHostImage* host = static_cast<SpinesWriteContext*>(user)->ws->host_image;
    return host ? std::max<nsint>(1, host->channelCount()) : 1;
}

// The mean intensity of a channel of the traced frame over the voxels whose
// centres lie within the sphere (micrometres); 0 when none does.
nsdouble spineIntensity(nspointer user, nsint channel, const NsPoint3f* centre, nsfloat radius)
{
    // Reads the host image when the workspace has one and the volume otherwise; the volume has a
    // single channel, so the channel argument is not used for it.
    HWorkspace ws = static_cast<SpinesWriteContext*>(user)->ws;
    NsHostImage* host = ws->host_image;
    const NsImage* volume = workspace_volume(ws);
    const nsint64 size[3] = {nsint64(host ? host->width() : ns_image_width(volume)),
                             nsint64(host ? host->height() : ns_image_height(volume)),
                             nsint64(host ? host->zCount() : ns_image_length(volume))};
    const int bytes = host ? host->bytesPerPixel() : 0;
    // The reading below knows pixels of one or two bytes; other widths give 0 rather than misread
    // values.
    if (host && bytes != 1 && bytes != 2)
        return 0;
    NsVoxelAccess va;
    if (!host)
        ns_voxel_access_init(&va, volume);
    const NsVector3f& voxel = workspace_voxel_info(ws)->size;
    const nsfloat c[3] = {centre->x, centre->y, centre->z}, v[3] = {voxel.x, voxel.y, voxel.z};
    nsint64 lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
        // Voxel i has its centre at i times the voxel size, so the box of candidates runs from the
        // rounded-up lower bound to the rounded-down upper one. With centre 1.0, radius 0.5 and
        // voxel size 0.25, that is indices 2 to 6. The limits are cut to the image; a sphere
        // wholly outside gives lo above hi and the loops do not run.
        lo[a] = std::max<nsint64>(0, nsint64(std::ceil((c[a] - radius) / v[a])));
        hi[a] = std::min<nsint64>(size[a] - 1, nsint64(std::floor((c[a] + radius) / v[a])));
    }
    nsdouble sum = 0;
    nsuint64 count = 0;
    for (nsint64 z = lo[2]; z <= hi[2]; ++z) {
        // A slice that cannot be had is left out of both sum and count, so it does not pull the
        // mean down.
        const void* plane = host ? host->slicePixels(ws->host_frame, channel, z) : nullptr;
        if (host && !plane)
            continue;
        for (nsint64 y = lo[1]; y <= hi[1]; ++y)
            for (nsint64 x = lo[0]; x <= hi[0]; ++x) {
                const nsdouble dx = x * v[0] - c[0], dy = y * v[1] - c[1], dz = z * v[2] - c[2];
                // The box also holds corners outside the sphere; the squared distance in
                // micrometres drops them, which works for voxels of unequal sides too.
                if (dx * dx + dy * dy + dz * dz > nsdouble(radius) * radius)
                    continue;
                // Pixels are addressed row after row with no padding: in a plane 512 wide, x = 3
                // and y = 2 is element 1027. This counts pixels, not bytes, as the cast below
                // supplies the width.
                const nssize at = nssize(y * size[0] + x);
                sum += !host       ? va.get(&va, nsint(x), nsint(y), nsint(z))
                       : bytes == 1 ? static_cast<const nsuint8*>(plane)[at]
                                    : static_cast<const nsuint16*>(plane)[at];
                ++count;
            }
    }
    return count ? sum / nsdouble(count) : 0;
}

} // namespace

// The pointer must have been a kv::host::Window* when it was turned into nspointer, because it is
// cast straight back to that type.
nsint confirm_spines_save(const nschar* message, nspointer window)
{
    return gui_message_box(static_cast<kv::host::Window*>(window), message, "NeuronTracer",
                           kMessageYesNo | kMessageWarning) == 6;
}

void read_spine_columns(nsuint32* mask)
{
    *mask = 0;
    // Asks for the stored outcome and does not trigger the start-up; before that has run the path
    // is empty and the mask stays 0.
    const std::string& file = app_startup_state().configFile;
    NsConfigDb db;
    if (file.empty() || ns_is_error(ns_config_db_construct(&db)))
        return;
    // The file is read again on each call, so a changed column choice applies to the next save.
    // With just "id" and "x" true, bits 0 and 10 are set and the mask is 1025. The 32 keys fill
    // the mask exactly.
    const nschar* group = "file-spines";
    if (!ns_is_error(ns_config_db_read(&db, file.c_str(), nullptr)) && ns_config_db_has_group(&db, group))
        for (nsuint32 bit = 0; bit < 32; ++bit)
            if (ns_config_db_has_key(&db, group, kSpineColumnKeys[bit]) &&
                ns_config_db_get_boolean(&db, group, kSpineColumnKeys[bit]))
                *mask |= 1u << bit;
    ns_config_db_destruct(&db);
}

// A null path opens the panel; a given path is used as it is and does not alter the remembered
// one.
void save_spines(const nschar* given, nsfloat value)
{
    HWorkspace ws = app_current_workspace();
    if (!ws)
        return;
    std::string path = given ? given : "";
    if (!given) {
        static const nschar* const types[] = {"txt", "csv"};
        if (!savePanel("Save Spines", types, 2, model_file_state().spinesFile, path))
            return;
        // Remembered so that the next panel starts from this file.
        model_file_state().spinesFile = path;
    }
    nsuint32 mask = 0;
    read_spine_columns(&mask);
    NsModel* model = workspace_filtered_model(ws);
    const bool somaDistance = (mask & NS_SPINES_COLUMN_SOMA_DISTANCE) != 0;
    // These columns hold results that must exist before the table is written. Soma distances are
    // set first, as the attachment run is told whether they are wanted. With none of the three
    // columns chosen, the whole step is skipped.
    if (somaDistance || (mask & (NS_SPINES_COLUMN_SWC_NODE_ID | NS_SPINES_COLUMN_SWC_NODE_OFFSET))) {
        if (somaDistance)
            ns_model_set_soma_distances(model);
        workspace_run_attach_spines_to_swc(hostWindow(), ws, somaDistance ? NS_TRUE : NS_FALSE);
    }
    SpinesWriteContext context{hostWindow(), ws};
    NsSpinesWriteHost host{};
    // The writer knows just its opaque user pointer, so this lambda takes the window out of the
    // context and passes it on to the shared question.
    host.confirm = [](const nschar* message, nspointer user) {
        return confirm_spines_save(message, static_cast<SpinesWriteContext*>(user)->window);
    };
    host.num_channels = spineIntensityChannels;
    host.sphere_mean = spineIntensity;
    host.user_data = &context;
    nserror error = NS_NO_ERROR;
    // The extension chooses the format, in either case of letters. The value argument reaches the
    // CSV writer alone.
    if (hasExtension(path, ".txt"))
        error = ns_model_write_spines_text(model, path.c_str(), mask, &host);
    else if (hasExtension(path, ".csv"))
        error = ns_model_write_spines_csv(model, path.c_str(), mask, &host, value);
    else
        return;
    if (ns_is_error(error))
        showCritical(hostWindow(), "There was an error saving the spines to file. Try again.");
}

namespace {

// The save panel for one extension, then the write; a failed write shows its
// text in a critical alert.
template <class Write>
void saveTable(const nschar* title, const nschar* extension, const nschar* failure, Write write)
{
    // write gets the chosen path and returns an nserror. It runs only after the panel gave a path,
    // so a cancelled panel shows no alert.
    const nschar* const types[] = {extension};
    std::string path;
    if (savePanel(title, types, 1, "", path) && ns_is_error(write(path.c_str())))
        showCritical(nullptr, failure);
}

} // namespace

void save_labeling()
{
    // The statistics are those of the model on display, while save_spines works on the filtered
    // model.
    if (HWorkspace ws = app_current_workspace())
        saveTable("Save Labeling", "txt", "There was an error saving stats to file. Try again.",
                  [ws](const nschar* path) { return workspace_save_labeling(workspace_displayed_model(ws), path); });
}

void save_measurements()
{
    if (HWorkspace ws = app_current_workspace())
        saveTable("Save Measurements", "txt",
                  "An error occurred while saving the measurements to file. Please try again.",
                  [ws](const nschar* path) { return ns_sampler_write(workspace_sampler(ws), path); });
}

void save_spine_classifier()
{
    // Works on the classifier in use and not on the workspace, so with no classifier the panel
    // does not open.
    if (NsSpinesClassifier* classifier = ns_spines_classifier_get_current())
        saveTable("Save Spine Classifier", "nssc",
                  "An error occurred while saving the spine classifier to file. Please try again.",
                  [classifier](const nschar* path) { return ns_spines_classifier_write(classifier, path); });
}

// Answers by tag alone, without looking at the workspace. A new command needs its tag here as well
// as in tracing_tables_command, which turns away tags this function does not know.
bool tracing_tables_command_available(nsint32 tag)
{
    switch (tag) {
    case 40073: case 40099: case 40135: case 40358:
    case 40120: case 40121: case 40198: case 40127: case 40197:
    case 40239: case 40248: case 40247: return true;
    default: return false;
    }
}

bool tracing_tables_command(nsint32 tag)
{
    // The result tells whether the tag belongs here, not whether something was done: a known tag
    // with no workspace, or during a run, still gives true.
    if (!tracing_tables_command_available(tag))
        return false;
    HWorkspace ws = app_current_workspace();
    // The model, spines and samples are the worker's while a run is under way.
    if (!ws || tracing_run_under_way())
        return true;
    // The delete commands: the question (none: asked nothing) and what goes on Yes.
    static const struct {
        nsint32 tag;
        const nschar* question;
        bool models, spines, samples;
    } deletes[] = {
        {40120, "Are you sure you want to delete the neurites?", true, false, false},
        {40121, "Are you sure you want to delete the spines?", false, true, false},
        {40198, "Are you sure you want to delete the model?", true, true, false},
        {40127, nullptr, false, false, true},
        {40197, "Are you sure you want to delete everything?", true, true, true},
    };
    for (const auto& d : deletes)
        if (d.tag == tag) {
            // A row without a question goes ahead at once. The flags decide what is cleared, so
            // "everything" is the one row with all three set.
            if (!d.question || askYesNo(d.question)) {
                if (d.models)
                    workspace_clear_models(ws);
                if (d.spines)
                    clearSpines(ws);
                if (d.samples)
                    clearMeasurements(ws);
            }
            redrawBoth();
            return true;
        }
    // Reached by the save and selection commands; the delete rows have returned above.
    switch (tag) {
    case 40073: save_labeling(); break;
    case 40099: save_spines(nullptr, 0); break;
    case 40135: save_measurements(); break;
    case 40358: save_spine_classifier(); break;
    case 40239: deleteSelected(ws); break;
    case 40248: selectAll(ws); break;
    case 40247: deselectAll(ws); break;
    default: break;
    }
    return true;
}
