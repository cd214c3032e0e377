/*
 * Keeps the single set of menu choices, the 3-D view's interaction flag, and the command that
 * feeds selected spines to the current classifier. The flag is a plain variable that callers save
 * and restore around an interaction.
 */
#include "neuron/ns/src/gui/app_options.h"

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

void app_gl_begin_interaction(nsint32* saved)
{
    if (saved)
        *saved = glInteraction;
    // Saving the old value lets interactions nest: an inner begin saves 1 and its end puts 1 back,
    // and the flag falls to 0 only when the outer end restores its own saved 0.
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
    // Checked before anything is added, so one unclassified spine in the selection stops the whole
    // command and the classifier gains no examples.
    if (ns_model_spines_selected_unclassified(model)) {
        gui_message_box(currentWindow(),
                        "You must set the class for all selected spines before\nadding them as examples in the "
                        "current classifier.",
                        "NeuronTracer", 64);
        return;
    }
    ns_model_spines_add_selected_to_classifier(model, classifier);
}
