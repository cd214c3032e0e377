#include "neuron/ns/src/gui/tracing_dialogs.h"

#include <string>

#include "foundation/stringf.h"
#include "neuron/app/oglScene.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/gui.h"
#include "neuron/ns/src/gui/settings_dialog.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/ns/src/model/nsmodel.h"
#include "platform/dialogHost.h"

namespace {

windowControllerT* (*g_makeController)() = nullptr;

// The settings record the Settings window edits, and the one it started from.
NsSettings g_working, g_start;

} // namespace

void tracing_dialog_set_controller_maker(windowControllerT* (*make)())
{
    g_makeController = make;
}

bool tracing_dialog_load(windowT& dialog, const nschar* nib)
{
    if (!g_makeController)
        return false;
    return dialog.loadNibWindow(nib, g_makeController()) == 0 && dialog.hasController() && dialog.window();
}

nsint32 tracing_dialog_loop(windowT& dialog, const TracingDialogProcedure& procedure)
{
    nsint32 result = 0;
    NeuronTracerWindowControl* c = gui_window_control(dialog.window());
    if (!c)
        return 0;
    const auto life = dialog.liveness();
    while (!life.expired() && !c->dialogEnded(&result)) {
        const long tag = dialog.modalLoop(false);
        if (life.expired())
            return 0;
        if (tag == 0) {
            // The quit ended the dialog: as Cancel.
            dialog.setVisible(false);
            return 0;
        }
        procedure(dialog, 273, tag);
    }
    if (!life.expired())
        dialog.setVisible(false);
    return result;
}

nsint32 tracing_dialog_run(const nschar* nib, const TracingDialogProcedure& procedure)
{
    windowT dialog;
    if (!tracing_dialog_load(dialog, nib))
        return 0;
    procedure(dialog, 272, 0);
    return tracing_dialog_loop(dialog, procedure);
}

// ---- Settings... --------------------------------------------------------------------------------

void run_settings_dialog()
{
    HWorkspace ws = app_current_workspace();
    if (!ws)
        return;
    g_working = ws->settings;
    g_start = ws->settings;
    nsint result = 0;
    {
        NeuronTracerSettingsDialog dialog(ws, &g_working, &g_start, app_settings_place());
        if (!dialog.awakeFromNib())
            return;
        result = dialog.runModal();
        dialog.finish(result);
    }
    if (result != 1)
        return;
    ws->settings = g_working;
    // The grid follows the voxel size: its step is chosen again at the next drawing.
    ogl_scene_launch_reset();
    if (settings_neurites_differ(&ws->settings, &g_start))
        workspace_apply_settings(ws, &ws->settings, app_settings_place().entry_name.c_str());
    app_request_redraw();
}

// ---- Set Order of Selected Neurites... -----------------------------------------------------------

SetOrderValues& set_order_values()
{
    static SetOrderValues values;
    return values;
}

void set_order_dialog_procedure(windowT& dialog, nsuint32 message, long tag)
{
    if (message != 273)
        return;
    if (tag == 2) {
        gui_end_dialog(dialog.window(), 0);
    } else if (tag == 1) {
        SetOrderValues& v = set_order_values();
        v.checked = dialog.isItemChecked(1117) ? 1 : 0;
        std::string text;
        kv::host::View* content = dialog.contentView();
        if (kv::host::View* field = content ? content->viewWithTag(1102) : nullptr; field && kv::host::dialogHost())
            text = kv::host::dialogHost()->stringValue(field);
        if (text.size() > 63)
            text.resize(63);
        v.order = std::strtoull(text.c_str(), nullptr, 10);
        gui_end_dialog(dialog.window(), 1);
    }
}

void set_order_of_selected()
{
    HWorkspace ws = app_current_workspace();
    if (!ws)
        return;
    NsModel* model = workspace_displayed_model(ws);
    SetOrderValues& v = set_order_values();
    nsuint16 largest = 0;
    ns_model_selected_max_order(model, &largest);
    v.order = largest;
    v.checked = 1;
    const nsint32 result = tracing_dialog_run("SET_ORDER", [&v](windowT& d, nsuint32 message, long tag) {
        if (message == 272) {
            if (kv::host::View* box = d.contentView() ? d.contentView()->viewWithTag(1117) : nullptr)
                gui_send_control_message(box, 0xF0F1, nsuint64(v.checked), 0);
            d.setItemString(1102, stringf("%llu", (unsigned long long)v.order));
            return;
        }
        set_order_dialog_procedure(d, message, tag);
    });
    if (result == 0)
        return;
    if (v.order >= 65536)
        v.order = 65535;
    ns_model_set_selected_order(model, nsuint16(v.order));
    app_request_redraw();
}
