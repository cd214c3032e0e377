#pragma once
// The tracing window's side of the splat volume rendering: when the splats of
// the open stack are made and with which parameters (the configuration's
// "splats" group), how the 3-D scene hands them to the library's drawing, the
// "Volume Rendering" options, and the threshold and opacity dialogs. One set
// for the process, main thread.
#include <string>

#include "neuron/ns/src/std/nsdefs.h"

struct NsSplats;
struct NsProgress;
struct _WorkspaceResource;
class NeuronTracerWindowControl;

// ("Show", "Surface Only" and "Use Point Pre-Rendering" are options of the
// 3-D window's commands: ogl_view_options().)
struct SplatControls {
    bool ready = false;          // the last creation succeeded
    bool spine_splats = false;   // made from the model's spines instead of the volume
    bool allowed = true;         // asked at each 3-D viewer launch; no creation while false
    nsint32 create = 0;          // "create": the library's combine mode
    nsint32 type = 0;            // "type": the drawing style
    bool clip = false;           // "clip"
    nsulonglong default_threshold = 20, current_threshold = 20;
    bool thresholds_read = false;  // the thresholds come from the configuration once per process
    bool regenerate = true;      // the threshold dialog's check box
    bool translucent = false;    // the opacity dialog's translucency
    nsfloat opacity = 1;         // 0..1
};
SplatControls& splat_controls();

// The current splats (constructed on first use, for the life of the process).
NsSplats* splats_record();
// The 3-D viewer launch: the splats emptied, their table of palette colours
// kept, the spine-splats flag cleared.
void splats_init();
// The splats emptied and not ready.
void splats_free();

// The creation worker: reads the "splats" group of the configuration file
// (stops without splats when it cannot be read), sets the scene's ROI centre,
// and builds the splats of the workspace's volume within its applied region
// (or of its model's spine voxels), the threshold in 8-bit units. Ready on
// success; "couldnt allocate splats!" when the library has no memory for them.
void splats_create(_WorkspaceResource* ws, const std::string& config_file, NsProgress* progress);
// When volume rendering is allowed: the 3-D window disabled, the creation run
// through the tracing window's progress sheet, the window enabled again and
// redrawn.
void splats_create_with_progress(const std::string& config_file);
// "Regenerate": the splats freed and made again from the volume (from the
// spines with spines set).
void splats_regenerate(bool spines, const std::string& config_file);
// The tracing configuration file the splat keys live in.
const std::string& splats_config_file();

// The library's drawing flags for a frame: 1 translucency, 2 palette, 4
// lighting, 8 points while the camera moves or a tracing run works (with
// point pre-rendering on).
nsulong splats_render_flags(bool palette, bool lighting, bool moving);
// The scene's splat step: with ready and "Show" set, the splats drawn in
// colour 11 of the workspace, limited to the slice of the XY slice viewer.
void splats_draw(_WorkspaceResource* ws, bool palette, bool lighting, bool moving);

// Writes the current threshold into the configuration file, only into an
// existing "current_threshold" key of the "splats" group.
void splats_write_threshold(const std::string& config_file);
// The threshold chosen after OK: the first number of the text (0 when none),
// at most 255.
nsulonglong splats_parse_threshold(const nschar* text);
// After OK with the threshold typed: stored, written and, with "regenerate",
// the splats made again, only when it differs from the current one.
void splats_apply_threshold(nsulonglong threshold, const std::string& config_file);

// "Threshold..." and "Opacity...": the modal dialogs "SPLATS_THRESHOLD" and
// "SPLATS_OPACITY"; 1 on OK, 0 on Cancel (or when the dialog cannot be made).
// The threshold is written into the configuration file given.
nsint splats_threshold_dialog(const std::string& config_file);
nsint splats_opacity_dialog();
