#include "neuron/ns/src/gui/app_options.h"

#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/display_window.h"
#include "neuron/ns/src/gui/gui.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/ns/src/gui/workspace_runs.h"
#include "neuron/ns/src/model/nsmodel-spines.h"
#include "neuron/ns/src/model/nsspines-classifier.h"

namespace {

nsint32 glInteraction = 0;

kv::host::Window* currentWindow()
{
    NeuronTracerWindowControl* c = app_current_window();
    return c ? c->hostWindow() : nullptr;
}

} // namespace

AppOptions& app_options()
{
    static AppOptions options;
    return options;
}

nsint app_key_down(nsint key, nsint, nsuint64)
{
    AppOptions& o = app_options();
    if (key == 18) {
        o.option_down = true;
        if (display_window_mouse_mode() == eDISPLAY_WINDOW_MOUSE_MODE_ZOOM)
            display_window_zoom_out_on();
        return 1;
    }
    HWorkspace ws = app_current_workspace();
    if (!ws)
        return 0;
    if (key == 'N' || key == 'n') {
        workspace_run_graft(currentWindow(), ws);
        return 1;
    }
    if (key == 'S' || key == 's') {
        workspace_run_spine_analysis(currentWindow(), ws);
        return 1;
    }
    return 0;
}

void app_gl_begin_interaction(nsint32* saved)
{
    if (saved)
        *saved = glInteraction;
    glInteraction = 1;
}

void app_gl_end_interaction(nsint32 value)
{
    glInteraction = value;
}

nsint32 app_gl_interaction()
{
    return glInteraction;
}

nsint app_start_neurite_tracer(const NsVector4f* p1, const NsVector4f* p2)
{
    HWorkspace ws = app_current_workspace();
    if (!ws)
        return 0;
    return workspace_run_neurite_tracer(currentWindow(), ws, p1, p2);
}

void app_after_tracer_run()
{
    HWorkspace ws = app_current_workspace();
    if (!ws || ns_sampler_size(workspace_sampler(ws)) == 0)
        return;
    NsModel traced;
    if (ns_is_error(ns_model_construct(&traced)))
        return;
    NsList touched;
    ns_list_construct(&touched, nullptr);
    if (!ns_is_error(ns_sampler_to_model(workspace_sampler(ws), &traced)) &&
        !ns_is_error(ns_model_merge_and_join(workspace_filtered_model(ws), &traced, &touched)))
        ns_model_remove_conn_comps_by_iter(workspace_raw_model(ws), &touched);
    ns_list_destruct(&touched);
    ns_model_destruct(&traced);
    ns_sampler_clear(workspace_sampler(ws));
    if (tagDisplayWindow* r = display_window_current())
        display_window_repaint(r);
    app_request_redraw();
}

void app_add_spines_to_classifier()
{
    HWorkspace ws = app_current_workspace();
    NsSpinesClassifier* classifier = ns_spines_classifier_get_current();
    if (!ws || !classifier)
        return;
    NsModel* model = workspace_displayed_model(ws);
    if (ns_model_spines_selected_unclassified(model)) {
        gui_message_box(currentWindow(),
                        "You must set the class for all selected spines before\nadding them as examples in the "
                        "current classifier.",
                        "NeuronTracer", 64);
        return;
    }
    ns_model_spines_add_selected_to_classifier(model, classifier);
}
