#include "neuron/app/tracingKeys.h"

#include "neuron/app/oglWindow.h"
#include "neuron/app/tracingDispatch.h"
#include "neuron/app/viewCommands.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/app_options.h"
#include "neuron/ns/src/gui/display_window.h"
#include "neuron/ns/src/gui/gui.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/ns/src/image/nssampler.h"
#include "neuron/ns/src/model/nsmodel-spines.h"
#include "neuron/ns/src/std/nsprint.h"

namespace {

bool isPlus(nsint code)
{
    return code == 107 || code == 187;
}

bool isMinus(nsint code)
{
    return code == 109 || code == 189;
}

// The keys that run a command of the window's menus, by their menu tags
// (the command is the menu item's; a tag none runs does nothing).
struct MenuKey {
    nsint code;
    nsint32 tag;
};
constexpr MenuKey kMenuKeys[] = {
    {67, 40236},  // C: Convert Measurements
    {69, 40093},  // E: Seed
    {70, 40013},  // F: Fit Image
    {71, 40373},  // G: Magnet
    {73, 40234},  // I: Spine
    {77, 40124},  // M: Measure
    {78, 40008},  // N: Build Neurites
    {82, 40320},  // R: ROI
    {84, 40006},  // T: Track
    {85, 40240},  // U: Neurite
    {90, 40005},  // Z: Zoom
    {116, 40155}, // F5: regenerate the projections
    {119, 40132}, // F8: "Blur More - MP"
    {120, 40323}, // F9: Visualize ROI
};

} // namespace

void sample_key(nsint code)
{
    HWorkspace ws = app_current_workspace();
    if (!ws)
        return;
    NsSampler* sampler = workspace_sampler(ws);
    if (ns_sampler_size(sampler) == 0)
        return;
    const nssample last = ns_sampler_last(sampler);
    const NsVoxelInfo* vi = workspace_voxel_info(ws);
    const bool arrow = code >= 37 && code <= 40;
    if (ns_sample_get_num_steps(last) > 0 && arrow) {
        switch (code) {
        case 37: ns_sample_angle_increase(last); break;
        case 39: ns_sample_angle_decrease(last); break;
        case 38: ns_sample_step_forward(last); break;
        default: ns_sample_step_back(last); break;
        }
        const AppOptions& o = app_options();
        const NsPoint3s jitter{nsint16(o.jitter_x), nsint16(o.jitter_y), nsint16(o.jitter_z)};
        nsfloat radius = 0;
        if (ns_is_error(
                ns_sample_remeasure(last, workspace_volume(ws), vi, &jitter, &radius, ws->average_intensity)))
            ns_println("not enough memory to complete sample");
    } else if (isPlus(code) || isMinus(code)) {
        ns_sample_scale_radius(last, isPlus(code) ? 105.0f : 95.0f, vi->min_size_half);
    }
    if (NeuronTracerWindowControl* w = app_current_window())
        w->redraw();
    display_window_show_measure_status(ws);
}

void spine_id_key(nsint code, nsuint64)
{
    HWorkspace ws = app_current_workspace();
    if (!ws)
        return;
    NsModel* model = workspace_displayed_model(ws);
    if (ns_model_spines_count_selected(model, nullptr) == 1)
        ns_model_spines_shift_selected_id(model, isPlus(code) ? NS_TRUE : NS_FALSE);
    if (NeuronTracerWindowControl* w = app_current_window())
        w->redraw();
}

nsint app_key_down(nsint code, nsint, nsuint64 context)
{
    if (display_window_rubber_band_open())
        return 0;
    const bool control = (context & kTracingKeyControl) != 0;
    NeuronTracerWindowControl* w = app_current_window();
    HWorkspace ws = app_current_workspace();
    // Keys that act without a workspace.
    if (code == 112) {
        open_help();
        return 0;
    }
    if (code == 79 && control && !ws) {
        tracing_dispatch().app(40001, 0);
        return 0;
    }
    if (!ws)
        return code == 18 ? 1 : 0;
    const nsint mode = display_window_mouse_mode();
    switch (code) {
    case 18:
        app_options().option_down = true;
        if (mode == eDISPLAY_WINDOW_MOUSE_MODE_ZOOM)
            display_window_zoom_out_on();
        return 0;
    case 27: tracing_dispatch().app(40247, 0); return 0;  // Deselect All
    case 33:
    case 34:
    case 35:
    case 36:
        if (!app_slice_view())
            return 0;
        if (code == 33)
            slice_previous(w);
        else if (code == 34)
            slice_next(w);
        else if (code == 35)
            slice_last(w);
        else
            slice_first(w);
        return 0;
    case 37:
    case 38:
    case 39:
    case 40:
        if (mode == eDISPLAY_WINDOW_MOUSE_MODE_RAY)
            sample_key(code);
        else if ((mode == eDISPLAY_WINDOW_MOUSE_MODE_NEURITE || mode == eDISPLAY_WINDOW_MOUSE_MODE_MAGNET) &&
                 (code == 38 || code == 40))
            scale_selected_vertices(w, code == 38);
        else if (mode == eDISPLAY_WINDOW_MOUSE_MODE_SPINE && (code == 38 || code == 40))
            scale_selected_spines(w, code == 38);
        return 0;
    case 46: tracing_dispatch().app(40239, 0); return 0;                  // Delete Selected
    case 65: tracing_dispatch().app(control ? 40248 : 40152, 0); return 0; // Select All, else Actual Pixels
    case 74:
        if (mode == eDISPLAY_WINDOW_MOUSE_MODE_NEURITE || mode == eDISPLAY_WINDOW_MOUSE_MODE_MAGNET)
            tracing_dispatch().app(40257, 0);  // Join / Unjoin 2-Selected
        return 0;
    case 76:  // the grafting state of both models emptied
        workspace_clear_grafter_voxels(ws);
        if (w)
            w->redraw();
        return 0;
    case 83: tracing_dispatch().app(control ? 40032 : 40080, 0); return 0;  // Save Neurites, else Build Spines
    case 114: flash_hidden(w); return 0;                          // F3
    case 115: flash_model(w); return 0;                           // F4
    case 122: ogl_spin_start(ogl_current(), 20); return 0;        // F11: the 3-D view spins
    case 123: ogl_spin_stop(ogl_current()); return 0;             // F12
    default: break;
    }
    if (isPlus(code) || isMinus(code)) {
        if (mode == eDISPLAY_WINDOW_MOUSE_MODE_SPINE)
            spine_id_key(code, context);
        else if (mode == eDISPLAY_WINDOW_MOUSE_MODE_RAY)
            sample_key(code);
        return 0;
    }
    for (const MenuKey& k : kMenuKeys)
        if (k.code == code) {
            tracing_dispatch().app(k.tag, 0);
            break;
        }
    return 0;
}
