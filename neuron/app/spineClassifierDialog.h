#pragma once
// The "Spine Classifier..." dialog of a tracing window: classify spines by
// the three ratios of the settings record or by a trainable classifier of the
// classifier folder; create, delete and choose classifiers, and browse a
// classifier's examples in the editor, each drawn as a schematic spine whose
// class can be changed there.
#include <string>

#include "neuron/ns/src/gui/workspace.h"

namespace kv {
class Canvas;
}
namespace kv::host {
class Window;
}

// Runs the dialog over the window's workspace, the classifiers read from the
// folder; true when it ended with OK.
bool run_spine_classifier_dialog(kv::host::Window* window, HWorkspace ws, const std::string& classifiersFolder);
// The command: the dialog over the current tracing window, then both views redrawn.
void spine_classifier_command();

// Whether a typed classifier name may become a file of the classifier folder:
// not empty, no "/" or NUL, not starting with ".".
bool spine_classifier_name_acceptable(const std::string& name);

// The editor's view size in micrometres stays within 1..6.
int spine_classifier_view_size_step(int size, int step);

// Draws one example (seven attributes: head diameter, neck diameter, ..,
// length, .., base width, angle) as a schematic spine of the class on a view
// of w x h pixels (y down) showing view_size micrometres across.
void draw_spine_schematic(kv::Canvas& canvas, const std::string& className, double w, double h,
                          const float attributes[7], int viewSize);
