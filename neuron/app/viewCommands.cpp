/*
 * Carries out the view, model editing and slice commands of one tracing window. view_command tries
 * the table of on/off options first, then its own tags, and leaves the rest to modelCommand, which
 * works on the displayed model and redraws afterwards. The tag arrays serve view_command_available
 * and must agree with those switches. Edits that change components also remove them from the raw
 * model. Options, the current slice and the flash are shared by the whole process, while the model
 * and region come from the window's workspace.
 */
#include "neuron/app/viewCommands.h"

#include <algorithm>
#include <memory>
#include <string>

#include "neuron/app/tracingStartup.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/app_options.h"
#include "neuron/ns/src/gui/display_window.h"
#include "neuron/ns/src/gui/gui.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/ns/src/gui/workspace_runs.h"
#include "neuron/ns/src/model/nsmodel-spines.h"
#include "neuron/ns/src/model/nsmodel.h"
#include "platform/dispatch.h"
#include "platform/resourceFolder.h"
#include "platform/url.h"
#include "platform/urlOpener.h"

namespace {

constexpr nsuint32 kCritical = 16;

// Accepts a null window, so callers can test the workspace alone.
HWorkspace workspaceOf(NeuronTracerWindowControl* w)
{
    return w ? w->workspace() : nullptr;
}

NsModel* modelOf(NeuronTracerWindowControl* w)
{
    HWorkspace ws = workspaceOf(w);
    return ws ? workspace_displayed_model(ws) : nullptr;
}

// Every view of the window drawn again.
void redrawBoth(NeuronTracerWindowControl* w)
{
    if (w)
        w->redraw();
}

// The components an edit changed are taken out of the raw model, so that
// filtering again does not bring their old form back.
void dropTouched(NeuronTracerWindowControl* w, NsList* touched)
{
    // touched must come from an edit of the displayed model that has already finished; an empty
    // list means that nothing changed and the raw model stays as it is.
    if (HWorkspace ws = workspaceOf(w); ws && !ns_list_is_empty(touched))
        ns_model_remove_conn_comps_by_iter(workspace_raw_model(ws), touched);
}

// Runs f with the model locked, so that a change or selection is complete before another holder of
// the lock sees the model.
template <class F>
void underLock(NsModel* model, F f)
{
    ns_model_lock(model);
    f();
    ns_model_unlock(model);
}

// Ties a menu tag to the option it flips; redraw says whether the views show the change at once.
struct Toggle {
    nsint32 tag;
    bool AppOptions::*flag;
    bool redraw;
};
// Both view_command_available and view_command walk this table, so a new row is enough to add
// another on/off command.
constexpr Toggle kToggles[] = {
    {40263, &AppOptions::flicker_free, false},
    {40267, &AppOptions::flag_40267, true},
    {40268, &AppOptions::flag_40268, true},
    {40271, &AppOptions::flag_40271, true},
};

// Off, Off, Off and Solid Ellipse, Line, Solid Ellipse: vertex, edge and spine shapes.
void setShapePreset(NeuronTracerWindowControl* w, const nsint32 tags[3])
{
    AppOptions& o = app_options();
    // Pointers to the three options, in the same order as tags, let one loop handle vertices,
    // edges and spines.
    nsint32* groups[3] = {&o.vertex_mode, &o.edge_mode, &o.spine_mode};
    for (int i = 0; i < 3; ++i)
        if (*groups[i] != tags[i]) {
            // The old item is unchecked before its tag is overwritten, since the option is the one
            // record of which item was checked. With vertex_mode 40189 and the solid preset, 40189
            // loses its mark, then 40059 is stored and checked.
            w->SetMenuItemChecked(*groups[i], 0);
            *groups[i] = tags[i];
            w->SetMenuItemChecked(tags[i], 1);
        }
    redrawBoth(w);
}

void runSholl(NeuronTracerWindowControl* w)
{
    NsModel* model = modelOf(w);
    if (!model)
        return;
    // The analysis needs exactly one origin. None and several are refused with their own messages,
    // before the run starts.
    const nssize origins = ns_model_num_origins(model);
    if (origins > 1) {
        gui_message_box(w->hostWindow(),
                        "Multiple origins detected. There must be only\none model origin to run a Sholl Analysis.",
                        "NeuronTracer", kCritical);
        return;
    }
    if (origins == 0) {
        gui_message_box(w->hostWindow(),
                        "No model origin detected. You must create a\nmodel before running Sholl Analysis.",
                        "NeuronTracer", kCritical);
        return;
    }
    workspace_run_sholl(w->hostWindow(), workspaceOf(w));
    w->redraw();
}

// Model commands: each redraws every view afterwards.
bool modelCommand(NeuronTracerWindowControl* w, nsint32 tag)
{
    NsModel* model = modelOf(w);
    // Without a model the answer is false even for a tag listed below, and nothing is redrawn.
    if (!model)
        return false;
    const nsint mode = w->currentMouseMode();
    NsList touched;
    // Built for each command, though few fill it, and destroyed after the switch; a case must
    // therefore leave with break and not return.
    ns_list_construct(&touched, nullptr);
    bool known = true;
    switch (tag) {
    case 40257:
        // In other mouse modes the command does nothing, yet it still counts as known and the
        // window is redrawn.
        if (mode == eDISPLAY_WINDOW_MOUSE_MODE_NEURITE || mode == eDISPLAY_WINDOW_MOUSE_MODE_MAGNET) {
            ns_model_connect_selected(model, &touched);
            dropTouched(w, &touched);
        }
        break;
    case 40262:
        ns_model_set_selected_origin(model, &touched);
        dropTouched(w, &touched);
        break;
    case 40281: underLock(model, [&] { ns_model_select_trees(model); }); break;
    case 40310: underLock(model, [&] { ns_model_select_branches(model); }); break;
    case 40337: underLock(model, [&] { ns_model_select_paths(model); }); break;
    case 40284:
        // The mouse mode decides whether neurites or spines are hidden; the command for showing
        // them again follows the same split.
        if (mode == eDISPLAY_WINDOW_MOUSE_MODE_NEURITE)
            underLock(model, [&] { ns_model_hide_selected(model, NS_TRUE); });
        else if (mode == eDISPLAY_WINDOW_MOUSE_MODE_SPINE)
            ns_model_spines_hide_selected(model, NS_TRUE);
        break;
    case 40285:
        if (mode == eDISPLAY_WINDOW_MOUSE_MODE_NEURITE)
            underLock(model, [&] { ns_model_set_all_hidden(model, NS_FALSE); });
        else if (mode == eDISPLAY_WINDOW_MOUSE_MODE_SPINE)
            ns_model_spines_set_hidden(model, NS_FALSE);
        break;
    case 40293: case 40291: case 40292:
        // The menu tags do not follow the library's numbering: 40293 gives 0, 40291 gives 1 and
        // 40292 gives 2. The section command below maps its tags in the same way.
        underLock(model, [&] { ns_model_order_edges(model, tag == 40293 ? 0 : tag == 40291 ? 1 : 2); });
        break;
    case 40296: case 40294: case 40295:
        underLock(model, [&] { ns_model_section_edges(model, tag == 40296 ? 0 : tag == 40294 ? 1 : 2); });
        break;
    case 40299: case 40300: case 40301: case 40302:
        // Types count from 1: 40299 selects type 1 and 40302 type 4, so the four tags must stay
        // consecutive.
        ns_model_spines_select_by_type(model, tag - 40299 + 1);
        break;
    case 40303: underLock(model, [&] { ns_model_select_by_kind(model, NS_MODEL_VERTEX_ORIGIN); }); break;
    case 40305: underLock(model, [&] { ns_model_select_by_kind(model, NS_MODEL_VERTEX_EXTERNAL); }); break;
    case 40306: underLock(model, [&] { ns_model_select_by_kind(model, NS_MODEL_VERTEX_JUNCTION); }); break;
    case 40304: underLock(model, [&] { ns_model_select_by_kind(model, NS_MODEL_VERTEX_LINE); }); break;
    case 40315: case 40311: case 40312: case 40313: case 40314:
        // 40315 stands for type 0, and 40311 to 40314 give 1 to 4 by subtracting 40310.
        underLock(model, [&] { ns_model_select_by_func_type(model, tag == 40315 ? 0 : tag - 40310); });
        break;
    case 40343: ns_model_spines_select_invalid_sa(model); break;
    // The stems of detached spine heads, with the merge constants of the
    // configuration's "spines" group; without them nothing changes, and the
    // window says why.
    case 40278:
        if (ns_is_error(ns_model_spines_merge(model, app_startup_state().configFile.c_str())))
            gui_message_box(w->hostWindow(), NS_SPINES_MISSING_CONSTANTS, "NeuronTracer", 0x30);
        break;
    case 40372: underLock(model, [&] { ns_model_reverse_selected_edges(model); }); break;
    default: known = false; break;
    }
    ns_list_destruct(&touched);
    if (known)
        redrawBoth(w);
    return known;
}

// The same tags as the cases in modelCommand; one left out here would be reported as unavailable
// although the command exists.
constexpr nsint32 kModelTags[] = {40257, 40262, 40281, 40310, 40337, 40284, 40285, 40293, 40291, 40292, 40296,
                                  40294, 40295, 40299, 40300, 40301, 40302, 40303, 40305, 40306, 40304, 40315,
                                  40311, 40312, 40313, 40314, 40343, 40278, 40372};
constexpr nsint32 kOtherTags[] = {40034, 40251, 40368, 40318, 40346, 40370, 40371, 40336, 40361, 40333, 40164};

// The spine runs over the model's neurites, through the window's progress sheet.
void runOnSpines(NeuronTracerWindowControl* w, nsint (*run)(kv::host::Window*, HWorkspace))
{
    // run gets the window's host for its progress sheet; the views are redrawn whatever it
    // returns.
    if (HWorkspace ws = workspaceOf(w)) {
        run(w->hostWindow(), ws);
        redrawBoth(w);
    }
}

// ---- the flash ----
struct Flash {
    // One timer serves the whole process, so one flash runs at a time, whichever window or option
    // it is for.
    kv::dispatch::Timer timer;
    int ticks = 0;
    bool running = false;
};
Flash& flashState()
{
    static Flash f;
    return f;
}
// The start switches the flag on and ticks 1 to 5 flip it, so it is on from 0, 1.0 and 2.0 seconds
// for half a second each. Tick 6, at 3.0 seconds, ends the flash with the flag off.
constexpr int kFlashTicks = 6;  // three blinks of 500 ms on and off

void startFlash(NeuronTracerWindowControl* w, bool AppOptions::*flag)
{
    Flash& f = flashState();
    // A request during a flash is dropped, since restarting would leave the first flash's option
    // wherever its last tick had put it.
    if (!w || f.running || !app_window_is_open(w))
        return;
    f.running = true;
    f.ticks = 0;
    app_options().*flag = true;
    redrawBoth(w);
    f.timer.start(0.5, true, [w, flag] {
        Flash& s = flashState();
        // The window may have closed between ticks, so the captured pointer is checked against the
        // open windows before it is used for drawing.
        const bool open = app_window_is_open(w);
        // A closed window ends the flash early. The flag and running are reset in that case too,
        // so the option does not stay on and another window can flash.
        if (++s.ticks >= kFlashTicks || !open) {
            s.timer.cancel();
            s.running = false;
            app_options().*flag = false;
        } else
            app_options().*flag = !(app_options().*flag);
        if (open)
            redrawBoth(w);
    });
}

void sliceStep(NeuronTracerWindowControl* w, nsint64 target)
{
    HWorkspace ws = workspaceOf(w);
    if (!ws || !app_slice_view())
        return;
    const NsCubei& r = *workspace_applied_roi(ws);
    // The target is held to the slices of the applied region, which needs c1.z to be no greater
    // than c2.z. For slices 10 to 40, stepping on from 40 asks for 41, gets 40 and returns below
    // without remaking the slice.
    target = std::clamp<nsint64>(target, r.c1.z, r.c2.z);
    if (target == nsint64(app_current_slice()))
        return;
    // The new slice is stored first, because the next line builds the image from the stored value.
    app_set_current_slice(nssize(target));
    workspace_make_slice(ws, app_current_slice());
    w->redraw();
}

} // namespace

// Tells whether the tag is handled here, whatever the state of the window; a model command can
// still answer false later for want of a model.
bool view_command_available(nsint32 tag)
{
    for (const Toggle& t : kToggles)
        if (t.tag == tag)
            return true;
    return std::find(std::begin(kModelTags), std::end(kModelTags), tag) != std::end(kModelTags) ||
           std::find(std::begin(kOtherTags), std::end(kOtherTags), tag) != std::end(kOtherTags);
}

bool view_command(NeuronTracerWindowControl* w, nsint32 tag)
{
    if (!w)
        return false;
    for (const Toggle& t : kToggles)
        if (t.tag == tag) {
            // A reference to the option itself, so flipping it changes the shared setting and the
            // menu mark is taken from the same value.
            bool& flag = app_options().*(t.flag);
            flag = !flag;
            w->SetMenuItemChecked(tag, flag);
            if (t.redraw)
                w->redraw();
            return true;
        }
    switch (tag) {
    case 40034: open_help(); return true;
    case 40251: toggle_slice_viewer(w); return true;
    case 40368: runSholl(w); return true;
    case 40318: flash_model(w); return true;
    case 40346: flash_hidden(w); return true;
    case 40336: runOnSpines(w, workspace_run_select_spines); return true;
    case 40361: runOnSpines(w, workspace_run_recompute_attachments); return true;
    case 40333: runOnSpines(w, workspace_run_recompute_manual_spines); return true;
    case 40164:
        if (NsModel* model = modelOf(w))
            gui_message_box(w->hostWindow(), model_info_text(model).c_str(), "NeuronTracer", 0);
        return true;
    case 40370: {
        static constexpr nsint32 off[3] = {40189, 40190, 40110};
        setShapePreset(w, off);
        return true;
    }
    case 40371: {
        static constexpr nsint32 solid[3] = {40059, 40055, 40298};
        setShapePreset(w, solid);
        return true;
    }
    // Tags not handled above end here, and modelCommand answers false for those it does not know
    // either.
    default: return modelCommand(w, tag);
    }
}

std::string model_info_text(const NsModel* model)
{
    return "Vertices: " + std::to_string(ns_model_num_vertices(model)) +
           "\nEdges: " + std::to_string(ns_model_num_edges(model)) +
           "\nOrigins: " + std::to_string(ns_model_num_origins(model)) +
           "\nSpines: " + std::to_string(ns_model_num_spines(model));
}

void toggle_slice_viewer(NeuronTracerWindowControl* w)
{
    HWorkspace ws = workspaceOf(w);
    if (!ws)
        return;
    // Holds the state before the switch, so !on below is the new state.
    const bool on = app_slice_view();
    // Turning off frees the slice. Turning on allocates it before the flag or the menu mark
    // changes, so a failed allocation leaves the viewer off and consistent.
    if (on)
        workspace_clear_slice(ws);
    else if (ns_is_error(workspace_allocate_slice(ws))) {
        gui_message_box(w->hostWindow(), "Not enough memory to create slice viewer.", "NeuronTracer", 0);
        return;
    }
    app_set_slice_view(!on);
    w->SetMenuItemChecked(40251, !on);
    if (!on)
        workspace_make_slice(ws, app_current_slice());
    else
        w->setStatusText("", 2);
    w->redraw();
}

void slice_first(NeuronTracerWindowControl* w)
{
    // The region is read through the workspace here, so the workspace has to be checked before
    // sliceStep does it again.
    if (HWorkspace ws = workspaceOf(w))
        sliceStep(w, workspace_applied_roi(ws)->c1.z);
}

void slice_last(NeuronTracerWindowControl* w)
{
    if (HWorkspace ws = workspaceOf(w))
        sliceStep(w, workspace_applied_roi(ws)->c2.z);
}

void slice_next(NeuronTracerWindowControl* w)
{
    // The region's limit is applied in sliceStep, so no check is needed for the last slice.
    sliceStep(w, nsint64(app_current_slice()) + 1);
}

void slice_previous(NeuronTracerWindowControl* w)
{
    // The subtraction is done in a signed type: from slice 0 it gives -1, which the clamp raises
    // to the first slice of the region.
    sliceStep(w, nsint64(app_current_slice()) - 1);
}

void scale_selected_vertices(NeuronTracerWindowControl* w, bool up)
{
    NsModel* model = modelOf(w);
    if (!model)
        return;
    NsList touched;
    ns_list_construct(&touched, nullptr);
    // The lock covers just the scaling; the touched components are removed afterwards from the raw
    // model.
    ns_model_lock(model);
    ns_model_scale_selected_radii(model, &touched, up ? 105.0f : 95.0f,
                                  workspace_voxel_info(workspaceOf(w))->min_size_half);
    ns_model_unlock(model);
    dropTouched(w, &touched);
    ns_list_destruct(&touched);
    redrawBoth(w);
}

void scale_selected_spines(NeuronTracerWindowControl* w, bool up)
{
    NsModel* model = modelOf(w);
    if (!model)
        return;
    const nsfloat minimum = workspace_voxel_info(workspaceOf(w))->min_size;
    // Scales by 5 percent but not below the smallest voxel side: with a minimum of 0.2, a value of
    // 0.205 scaled down gives 0.19475 and is stored as 0.2. One step up and one down do not
    // cancel: 1.0 becomes 0.9975.
    for (nsspine s = ns_model_spines_begin(model); s != ns_model_spines_end(model); s = ns_spine_next(s))
        if (ns_spine(s)->is_selected)
            ns_spine(s)->max_dts = std::max(minimum, ns_spine(s)->max_dts * (up ? 1.05f : 0.95f));
    redrawBoth(w);
}

const char* help_page_path()
{
    // The string is static so that the returned pointer stays valid after the call.
    static const std::string path = kv::resourcePath("NeuronTracer/help/index.html");
    return path.c_str();
}

void open_help()
{
    // The page is handed to the desktop as a file address: no script or
    // command text is made from it.
    std::string error;
    // Percent-encoding keeps characters such as spaces or # in the folder's name from breaking or
    // cutting the address.
    kv::UrlOpener::current().openUrl("file://" + kv::percentEncodePath(help_page_path()), &error);
}

void flash_model(NeuronTracerWindowControl* w)
{
    // Shares its timer with flash_hidden, so whichever is asked for second is ignored until the
    // first has ended.
    startFlash(w, &AppOptions::flash_model);
}

void flash_hidden(NeuronTracerWindowControl* w)
{
    startFlash(w, &AppOptions::flash_hidden);
}

bool flash_running()
{
    return flashState().running;
}
