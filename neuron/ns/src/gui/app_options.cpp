#include "neuron/ns/src/gui/app_options.h"

#include "neuron/app/tracingRuns.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/display_window.h"
#include "neuron/ns/src/gui/gui.h"
#include "neuron/ns/src/gui/workspace.h"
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
        build_neurites();
        return 1;
    }
    if (key == 'S' || key == 's') {
        build_spines();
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
