// The display view's contextual menu: its items in each mouse mode and the
// commands they run on the window's workspace (spine types and classes,
// neurite function types and selections, region commands, zoom commands).
#include <algorithm>

#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/app_options.h"
#include "neuron/ns/src/gui/display_window.h"
#include "neuron/ns/src/gui/tracing_dialogs.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/ns/src/model/nsmodel-spines.h"
#include "neuron/ns/src/model/nsspines-classifier.h"

namespace {

// The last command chosen from the Spine, Neurite and ROI menus.
nsint64 lastSpine = 0, lastNeurite = 0, lastRoi = 0;

// Gives the current display record only if it belongs to this window. A null window, no current
// record or a record of another window all give null, and callers must test for it.
tagDisplayWindow* recordOf(kv::host::Window* window)
{
    tagDisplayWindow* r = display_window_current();
    return r && window && r->window == window ? r : nullptr;
}

// The general redraw request goes out even when the window has no matching record, so a change to
// the model still asks for a redraw then.
void repaintAll(kv::host::Window* window)
{
    if (tagDisplayWindow* r = recordOf(window))
        display_window_repaint(r);
    app_request_redraw();
}

} // namespace

// Tags are unique only within one mode: 72845 is Unknown in the Neurite menu but full width in the
// ROI menu. A tag must therefore travel with its mode to the command functions.
std::vector<DisplayMenuItem> display_window_context_menu(nsint mode)
{
    std::vector<DisplayMenuItem> items;
    auto item = [&](const char* title, nsint64 tag) { items.push_back({title, tag}); };
    // A separator is an entry with an empty title and tag 0. The titled entry added near the end
    // also has tag 0, so the title is what tells them apart.
    auto separator = [&] { items.push_back({"", 0}); };
    switch (mode) {
    case eDISPLAY_WINDOW_MOUSE_MODE_SPINE:
        if (const NsSpinesClassifier* c = ns_spines_classifier_get_current()) {
            // Each class gets its value added to 72840 as its tag, and the spine command subtracts
            // the same base to find the class again. A class with value 3 gets 72843. The two
            // bases must change together.
            for (nsspinesclass it = ns_spines_classifier_classes_begin(c); it != ns_spines_classifier_classes_end(c);
                 it = ns_list_iter_next(it))
                items.push_back({ns_spines_class_name(it), 72840 + ns_spines_class_value(it)});
            separator();
            item("Add to Classifier", 72838);
        } else {
            // Without a classifier the four fixed tags stand for types 1 to 4, as the spine
            // command adds one after subtracting 72840.
            item("Stubby", 72840);
            item("Thin", 72841);
            item("Mushroom", 72842);
            item("Other", 72843);
        }
        separator();
        item("Delete", 72839);
        break;
    case eDISPLAY_WINDOW_MOUSE_MODE_NEURITE:
        item("Soma", 72846);
        item("Basal Dendrite", 72847);
        item("Apical Dendrite", 72848);
        item("Axon", 72849);
        item("Unknown", 72845);
        separator();
        item("Select Sub-Trees", 72850);
        item("Set Order...", 72851);
        break;
    case eDISPLAY_WINDOW_MOUSE_MODE_ROI:
        item("100% Width (X)", 72845);
        item("100% Height (Y)", 72846);
        item("100% Length (Z)", 72847);
        item("100% All Dimensions", 72848);
        separator();
        item("Visualize", 72849);
        separator();
        item("Build Neurites", 72850);
        item("Build Spines", 72851);
        break;
    default:
        break;
    }
    separator();
    item("NeuronTracer: no show", 0);
    if (mode == eDISPLAY_WINDOW_MOUSE_MODE_ZOOM) {
        item("Fit Image", 76990);
        item("Actual Pixels", 76991);
        item("Zoom In", 76992);
        item("Zoom Out", 76993);
    }
    return items;
}

// Keeps one remembered tag per mode, shared by all windows. Zoom and other modes store nothing,
// since zoom commands receive their tag directly.
void display_window_set_last_command(nsint mode, nsint64 tag)
{
    if (mode == eDISPLAY_WINDOW_MOUSE_MODE_SPINE)
        lastSpine = tag;
    else if (mode == eDISPLAY_WINDOW_MOUSE_MODE_NEURITE)
        lastNeurite = tag;
    else if (mode == eDISPLAY_WINDOW_MOUSE_MODE_ROI)
        lastRoi = tag;
}

void display_window_context_command(kv::host::Window* window, _WorkspaceResource* workspace, nsint mode, nsint64 tag,
                                    nsint64 x, nsint64 y)
{
    switch (mode) {
    case eDISPLAY_WINDOW_MOUSE_MODE_ZOOM:
        display_window_zoom_command(window, x, y, tag);
        break;
    case eDISPLAY_WINDOW_MOUSE_MODE_SPINE:
        // The tag must be stored first: the spine, neurite and ROI commands take no tag and read
        // the remembered one. Calling them earlier would repeat the previous choice.
        display_window_set_last_command(mode, tag);
        display_window_spine_command(window, workspace);
        break;
    case eDISPLAY_WINDOW_MOUSE_MODE_NEURITE:
        display_window_set_last_command(mode, tag);
        display_window_neurite_command(window, workspace);
        break;
    case eDISPLAY_WINDOW_MOUSE_MODE_ROI:
        display_window_set_last_command(mode, tag);
        display_window_roi_command(window, workspace);
        break;
    default:
        break;
    }
}

// Needs the window to be the current display, and does nothing while display_window_zoom_out() is
// already true. Only the two step commands use the point.
void display_window_zoom_command(kv::host::Window* window, nsint64 x, nsint64 y, nsint64 command)
{
    tagDisplayWindow* r = recordOf(window);
    if (!r || display_window_zoom_out())
        return;
    switch (command) {
    case 76990:
        gui_send_message(window, DISPLAY_MSG_FIT_IMAGE, 0, 0);
        break;
    case 76991:
        display_window_actual_pixels();
        break;
    case 76992:
    case 76993: {
        // As a click of the Zoom tool at the point, zooming out for its own step only.
        const bool out = command == 76993;
        if (out)
            display_window_zoom_out_on();
        display_window_zoom_down(window, x, y, 0);
        display_window_zoom_up(window, x, y, 0);
        // The early return above means zooming out was not set on entry, so clearing it after
        // either step leaves it as it was found.
        display_window_zoom_out_off();
        break;
    }
    default:
        break;
    }
}

// Acts on the remembered spine tag, not on an argument. With a current classifier the tag is
// looked up among its classes; otherwise it is read as one of the fixed types.
void display_window_spine_command(kv::host::Window* window, _WorkspaceResource* ws)
{
    if (!ws)
        return;
    NsModel* model = workspace_displayed_model(ws);
    if (NsSpinesClassifier* c = ns_spines_classifier_get_current()) {
        const nsspinesclass it = ns_spines_classifier_find_class_by_value(c, nsint32(lastSpine - 72840));
        // Null and the end position both count as not found. The lookup runs before the tests for
        // Delete and Add to Classifier: 72839 becomes value -1, so Delete is reached only when no
        // class has that value.
        if (it && it != ns_spines_classifier_classes_end(c)) {
            ns_model_spines_set_type_of_selected(model, ns_spines_class_value(it));
            repaintAll(window);
        } else if (lastSpine == 72839) {
            ns_model_spines_delete_selected(model);
            repaintAll(window);
        } else if (lastSpine == 72838)
            app_add_spines_to_classifier();
        // Leaves even if nothing matched, so the fixed types below are never applied while a
        // classifier is current.
        return;
    }
    if (lastSpine == 72839) {
        ns_model_spines_delete_selected(model);
        repaintAll(window);
    } else if (lastSpine >= 72840 && lastSpine <= 72843) {
        // Turns 72840 into type 1 and 72843 into type 4. With a classifier, 72840 would mean class
        // value 0 instead.
        ns_model_spines_set_type_of_selected(model, nsint32(lastSpine - 72840 + 1));
        repaintAll(window);
    }
}

void display_window_neurite_command(kv::host::Window* window, _WorkspaceResource* ws)
{
    if (!ws)
        return;
    NsModel* model = workspace_displayed_model(ws);
    if (lastNeurite >= 72845 && lastNeurite <= 72849) {
        nsint result = 0;
        // Function types run from 0 to 4 in tag order: 72845 (Unknown) gives 0, 72846 (Soma) gives
        // 1 and 72849 (Axon) gives 4. The result starts at 0, which shows no message.
        ns_model_set_selected_func_type(model, nsint32(lastNeurite - 72845), &result);
        repaintAll(window);
        if (result == 1)
            gui_message_box(window, "Cannot create multiple somas within a single component of the model.",
                            "NeuronTracer", 64);
        else if (result == 2)
            gui_message_box(window, "Dividing somas is not allowed.", "NeuronTracer", 64);
    } else if (lastNeurite == 72850) {
        ns_model_select_branches(model);
        repaintAll(window);
    } else if (lastNeurite == 72851) {
        // The order dialog of Edit > "Set Order of Selected Neurites...".
        set_order_of_selected();
    }
}

void display_window_roi_command(kv::host::Window* window, _WorkspaceResource* ws)
{
    if (!ws)
        return;
    NsCubei* roi = workspace_roi(ws);
    const NsImage* volume = workspace_volume(ws);
    // Region corners are inclusive, so the last index is the size less one: 512 pixels give 511.
    // Raising the size to at least 1 first keeps an empty dimension at 0 instead of -1.
    const nsint16 last[3] = {nsint16(std::max<nssize>(ns_image_width(volume), 1) - 1),
                             nsint16(std::max<nssize>(ns_image_height(volume), 1) - 1),
                             nsint16(std::max<nssize>(ns_image_length(volume), 1) - 1)};
    // Stretches one axis of the region over the whole volume and leaves the other two as they are.
    // It writes straight into the workspace's region.
    auto whole = [&](int axis) {
        if (axis == 0)
            roi->c1.x = 0, roi->c2.x = last[0];
        else if (axis == 1)
            roi->c1.y = 0, roi->c2.y = last[1];
        else
            roi->c1.z = 0, roi->c2.z = last[2];
    };
    switch (lastRoi) {
    case 72845:
    case 72846:
    case 72847:
        // The three tags are consecutive, so the difference is the axis: 72845 gives 0 for X and
        // 72847 gives 2 for Z.
        whole(int(lastRoi - 72845));
        display_window_print_roi(ws);
        repaintAll(window);
        break;
    case 72848:
        whole(0), whole(1), whole(2);
        display_window_print_roi(ws);
        repaintAll(window);
        break;
    case 72849:
        workspace_apply_roi(ws);
        repaintAll(window);
        break;
    case 72850:
        // Building is not done here but handed to the window as a key press, so the menu and the
        // keyboard share one path.
        gui_send_message(window, DISPLAY_MSG_KEYDOWN, 78, 0);
        repaintAll(window);
        break;
    case 72851:
        gui_send_message(window, DISPLAY_MSG_KEYDOWN, 83, 0);
        break;
    default:
        break;
    }
}

// Repeats the last ROI command on the window's own workspace; the position and flags are ignored.
// Until a command has been chosen the remembered tag is 0, which matches no case.
void display_window_roi_right_down(kv::host::Window* window, nsint64, nsint64, nsuint64)
{
    if (tagDisplayWindow* r = recordOf(window))
        display_window_roi_command(window, r->workspace);
}
