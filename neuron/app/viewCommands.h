#pragma once
// The small commands of a tracing window that are neither tools, files nor
// tracing runs: the help page, the XY slice viewer and its stepping, the
// selection and editing commands on the traced model and its spines, display
// switches, the Sholl analysis start, shape presets and the model flash.
#include <string>

#include "neuron/ns/src/std/nsdefs.h"

class NeuronTracerWindowControl;
struct NsModel;

// Runs the command of a menu tag on the window; false for tags that are not
// these commands.
bool view_command(NeuronTracerWindowControl* window, nsint32 tag);
// Whether the tag is one of these commands.
bool view_command_available(nsint32 tag);

// "Model Info...": the counts of the model's vertices, edges, origins and spines.
std::string model_info_text(const NsModel* model);

// The slice viewer: on shows the current slice instead of the projections;
// the steps move the slice within the applied region's z range.
void toggle_slice_viewer(NeuronTracerWindowControl* window);
void slice_first(NeuronTracerWindowControl* window);
void slice_last(NeuronTracerWindowControl* window);
void slice_next(NeuronTracerWindowControl* window);
void slice_previous(NeuronTracerWindowControl* window);

// The arrow keys' scaling of the selected vertices' radii and spines' sizes
// by 5 %, never below half the smallest voxel size (vertices) or the
// smallest voxel size (spines).
void scale_selected_vertices(NeuronTracerWindowControl* window, bool up);
void scale_selected_spines(NeuronTracerWindowControl* window, bool up);

// Opens the help page of the installation in the desktop's browser.
void open_help();
// The help page's path in the installation.
const char* help_page_path();

// The model flash (79) and the hidden items' flash (89): a few blinks, then
// the flag is cleared again; a flash asked for while one runs does nothing.
void flash_model(NeuronTracerWindowControl* window);
void flash_hidden(NeuronTracerWindowControl* window);
bool flash_running();
