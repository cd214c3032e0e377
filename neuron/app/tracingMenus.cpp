#include "neuron/app/tracingMenus.h"

#include <iterator>
#include <string_view>

#include "foundation/alert.h"
#include "neuron/app/modelFiles.h"
#include "neuron/app/saveImageDialog.h"
#include "neuron/app/launch3dViewer.h"
#include "neuron/app/spineClassifierDialog.h"
#include "neuron/app/tracingExports.h"
#include "neuron/app/tracingRuns.h"
#include "neuron/app/viewCommands.h"
#include "neuron/app/tracingModes.h"
#include "neuron/app/tracingOpen.h"
#include "neuron/app/tracingStartup.h"
#include "neuron/app/tracingTables.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/app_options.h"
#include "neuron/ns/src/gui/display_view.h"
#include "neuron/ns/src/gui/display_window.h"
#include "neuron/ns/src/gui/gui.h"
#include "neuron/ns/src/gui/image_info_dialog.h"
#include "neuron/ns/src/gui/tracing_dialogs.h"
#include "neuron/ns/src/gui/workspace.h"

namespace {

const TracingMenuItem kDisplayMenus[] = {
    {"fileMenu", "Open...", nullptr, 40001, TracingMenuItem::plain, nullptr},
    {"fileMenu", "Close", nullptr, 40002, TracingMenuItem::plain, nullptr},
    {"fileMenu", nullptr, nullptr, 0, TracingMenuItem::separator, nullptr},
    {"fileMenu", "Export neurites", nullptr, 0, TracingMenuItem::submenu, nullptr},
    {"Export neurites", "Save Neurites", nullptr, 40032, TracingMenuItem::plain, nullptr},
    {"Export neurites", "Save Neurites As...", nullptr, 40256, TracingMenuItem::plain, nullptr},
    {"Export neurites", "to clipboard", nullptr, 31304, TracingMenuItem::plain, nullptr},
    {"Export neurites", "to Excel", nullptr, 31305, TracingMenuItem::plain, nullptr},
    {"fileMenu", "Export spines", nullptr, 0, TracingMenuItem::submenu, nullptr},
    {"Export spines", "Save Spines...", nullptr, 40099, TracingMenuItem::plain, nullptr},
    {"Export spines", "to clipboard", nullptr, 31303, TracingMenuItem::plain, nullptr},
    {"Export spines", "to Excel", nullptr, 31306, TracingMenuItem::plain, nullptr},
    {"Export spines", "to Excel w/ spine intensity", nullptr, 31307, TracingMenuItem::plain, nullptr},
    {"fileMenu", "Save Labeling...", nullptr, 40073, TracingMenuItem::plain, nullptr},
    {"fileMenu", "Save Measurements...", nullptr, 40135, TracingMenuItem::plain, nullptr},
    {"fileMenu", nullptr, nullptr, 0, TracingMenuItem::separator, nullptr},
    {"fileMenu", "Save Image...", nullptr, 40129, TracingMenuItem::plain, nullptr},
    {"fileMenu", "Save Projections...", nullptr, 40209, TracingMenuItem::plain, nullptr},
    {"fileMenu", nullptr, nullptr, 0, TracingMenuItem::separator, nullptr},
    {"fileMenu", "Import SWC...", nullptr, 40094, TracingMenuItem::plain, nullptr},
    {"fileMenu", "Import Spines...", nullptr, 40297, TracingMenuItem::plain, nullptr},
    {"fileMenu", "Export to NeuronJ", nullptr, 31308, TracingMenuItem::plain, nullptr},
    {"fileMenu", "Import a .ndf file from NeuronJ", nullptr, 31309, TracingMenuItem::plain, nullptr},
    {"fileMenu", nullptr, nullptr, 0, TracingMenuItem::separator, nullptr},
    {"fileMenu", "Image Info...", nullptr, 40153, TracingMenuItem::plain, nullptr},
    {"fileMenu", "Model Info...", nullptr, 40164, TracingMenuItem::plain, nullptr},
    {"editMenu", "Delete Neurites", nullptr, 40120, TracingMenuItem::plain, nullptr},
    {"editMenu", "Delete Spines", nullptr, 40121, TracingMenuItem::plain, nullptr},
    {"editMenu", "Delete Measurements", nullptr, 40127, TracingMenuItem::plain, nullptr},
    {"editMenu", "Delete All", nullptr, 40197, TracingMenuItem::plain, nullptr},
    {"editMenu", "Delete Selected", nullptr, 40239, TracingMenuItem::plain, nullptr},
    {"editMenu", nullptr, nullptr, 0, TracingMenuItem::separator, nullptr},
    {"editMenu", "Join / Unjoin 2-Selected", "j", 40257, TracingMenuItem::plain, nullptr},
    {"editMenu", "Set 1-Selected as Origin", nullptr, 40262, TracingMenuItem::plain, nullptr},
    {"editMenu", nullptr, nullptr, 0, TracingMenuItem::separator, nullptr},
    {"editMenu", "Select All Connected", nullptr, 40281, TracingMenuItem::plain, nullptr},
    {"editMenu", "Select Sub-Trees", nullptr, 40310, TracingMenuItem::plain, nullptr},
    {"editMenu", "Select by Type / Function", nullptr, 0, TracingMenuItem::submenu, nullptr},
    {"Select by Type / Function", "Origin Vertices", nullptr, 40303, TracingMenuItem::plain, nullptr},
    {"Select by Type / Function", "External Vertices", nullptr, 40305, TracingMenuItem::plain, nullptr},
    {"Select by Type / Function", "Line Vertices", nullptr, 40304, TracingMenuItem::plain, nullptr},
    {"Select by Type / Function", "Junction Vertices", nullptr, 40306, TracingMenuItem::plain, nullptr},
    {"Select by Type / Function", nullptr, nullptr, 0, TracingMenuItem::separator, nullptr},
    {"Select by Type / Function", "Soma Vertices", nullptr, 40311, TracingMenuItem::plain, nullptr},
    {"Select by Type / Function", "Basal Dendrite Vertices", nullptr, 40312, TracingMenuItem::plain, nullptr},
    {"Select by Type / Function", "Apical Dendrite Vertices", nullptr, 40313, TracingMenuItem::plain, nullptr},
    {"Select by Type / Function", "Axon Vertices", nullptr, 40314, TracingMenuItem::plain, nullptr},
    {"Select by Type / Function", "Unknown Vertices", nullptr, 40315, TracingMenuItem::plain, nullptr},
    {"Select by Type / Function", nullptr, nullptr, 0, TracingMenuItem::separator, nullptr},
    {"Select by Type / Function", "Stubby Spines", nullptr, 40299, TracingMenuItem::plain, nullptr},
    {"Select by Type / Function", "Thin Spines", nullptr, 40300, TracingMenuItem::plain, nullptr},
    {"Select by Type / Function", "Mushroom Spines", nullptr, 40301, TracingMenuItem::plain, nullptr},
    {"Select by Type / Function", "Other Spines", nullptr, 40302, TracingMenuItem::plain, nullptr},
    {"editMenu", "Select Spine Stems", nullptr, 40278, TracingMenuItem::plain, nullptr},
    {"editMenu", "Select Spines on Selected Neurites", nullptr, 40336, TracingMenuItem::plain, nullptr},
    {"editMenu", "Select Spines with Invalid S.A.", nullptr, 40343, TracingMenuItem::plain, nullptr},
    {"editMenu", "Create Neurite Selection Paths", nullptr, 40337, TracingMenuItem::plain, nullptr},
    {"editMenu", nullptr, nullptr, 0, TracingMenuItem::separator, nullptr},
    {"editMenu", "Set Order of Selected Neurites...", nullptr, 40342, TracingMenuItem::plain, nullptr},
    {"editMenu", "Add Selected Spines to Classifier", nullptr, 40359, TracingMenuItem::plain, nullptr},
    {"editMenu", "Transpose Children of Selected Vertices", nullptr, 40372, TracingMenuItem::plain, nullptr},
    {"editMenu", nullptr, nullptr, 0, TracingMenuItem::separator, nullptr},
    {"editMenu", "Hide Selected", nullptr, 40284, TracingMenuItem::plain, nullptr},
    {"editMenu", "Unhide All", nullptr, 40285, TracingMenuItem::plain, nullptr},
    {"editMenu", nullptr, nullptr, 0, TracingMenuItem::separator, nullptr},
    {"editMenu", "Select All", nullptr, 40248, TracingMenuItem::plain, nullptr},
    {"editMenu", "Deselect All", nullptr, 40247, TracingMenuItem::plain, nullptr},
    {"editMenu", nullptr, nullptr, 0, TracingMenuItem::separator, nullptr},
    {"editMenu", "Convert Measurements", nullptr, 40236, TracingMenuItem::plain, nullptr},
    {"editMenu", nullptr, nullptr, 0, TracingMenuItem::separator, nullptr},
    {"editMenu", "Mode", nullptr, 0, TracingMenuItem::submenu, nullptr},
    {"Mode", "Zoom", "z", 40005, TracingMenuItem::radio, "mouse mode"},
    {"Mode", "Track", "t", 40006, TracingMenuItem::radio, "mouse mode"},
    {"Mode", "Seed", "e", 40093, TracingMenuItem::radio, "mouse mode"},
    {"Mode", "Measure", "m", 40124, TracingMenuItem::radio, "mouse mode"},
    {"Mode", "Spine", "i", 40234, TracingMenuItem::radio, "mouse mode"},
    {"Mode", "Neurite", "u", 40240, TracingMenuItem::radio, "mouse mode"},
    {"Mode", "ROI", "r", 40320, TracingMenuItem::radio, "mouse mode"},
    {"Mode", "Magnet", "g", 40373, TracingMenuItem::radio, "mouse mode"},
    {"runMenu", "Settings...", nullptr, 40071, TracingMenuItem::plain, nullptr},
    {"runMenu", "Spine Classifier...", nullptr, 40338, TracingMenuItem::plain, nullptr},
    {"runMenu", nullptr, nullptr, 0, TracingMenuItem::separator, nullptr},
    {"runMenu", "Build Neurites", "n", 40008, TracingMenuItem::plain, nullptr},
    {"runMenu", "Build Spines", "s", 40080, TracingMenuItem::plain, nullptr},
    {"runMenu", "Recompute Spine Attachments", nullptr, 40361, TracingMenuItem::plain, nullptr},
    {"runMenu", "Recompute Manual Spines", nullptr, 40333, TracingMenuItem::plain, nullptr},
    {"runMenu", nullptr, nullptr, 0, TracingMenuItem::separator, nullptr},
    {"runMenu", "Visualize ROI", nullptr, 40323, TracingMenuItem::plain, nullptr},
    {"runMenu", nullptr, nullptr, 0, TracingMenuItem::separator, nullptr},
    {"runMenu", "Image Filter", nullptr, 0, TracingMenuItem::submenu, nullptr},
    {"Image Filter", "Subsample...", nullptr, 40384, TracingMenuItem::plain, nullptr},
    {"Image Filter", nullptr, nullptr, 0, TracingMenuItem::separator, nullptr},
    {"Image Filter", "Blur - MP", nullptr, 40131, TracingMenuItem::plain, nullptr},
    {"Image Filter", "Blur More - MP", nullptr, 40132, TracingMenuItem::plain, nullptr},
    {"Image Filter", "Median Blur - MP", nullptr, 40133, TracingMenuItem::plain, nullptr},
    {"Image Filter", "Invert - MP", nullptr, 40136, TracingMenuItem::plain, nullptr},
    {"Image Filter", "Z-Blur - MP", nullptr, 40137, TracingMenuItem::plain, nullptr},
    {"Image Filter", nullptr, nullptr, 0, TracingMenuItem::separator, nullptr},
    {"Image Filter", "Blur", nullptr, 40097, TracingMenuItem::plain, nullptr},
    {"Image Filter", "Blur More", nullptr, 40098, TracingMenuItem::plain, nullptr},
    {"Image Filter", "Dynamic Range...", nullptr, 40102, TracingMenuItem::plain, nullptr},
    {"Image Filter", "Brightness/Contrast...", nullptr, 40104, TracingMenuItem::plain, nullptr},
    {"Image Filter", "Gamma Correction...", nullptr, 40196, TracingMenuItem::plain, nullptr},
    {"Image Filter", "Noise...", nullptr, 40212, TracingMenuItem::plain, nullptr},
    {"Image Filter", nullptr, nullptr, 0, TracingMenuItem::separator, nullptr},
    {"Image Filter", "Flip Vertical", nullptr, 40253, TracingMenuItem::plain, nullptr},
    {"Image Filter", "Flip Horizontal", nullptr, 40254, TracingMenuItem::plain, nullptr},
    {"Image Filter", "Flip Optical Axis", nullptr, 40360, TracingMenuItem::plain, nullptr},
    {"Image Filter", "Resize...", nullptr, 40203, TracingMenuItem::plain, nullptr},
    {"runMenu", nullptr, nullptr, 0, TracingMenuItem::separator, nullptr},
    {"runMenu", "Projections", nullptr, 0, TracingMenuItem::submenu, nullptr},
    {"Projections", "Regenerate", nullptr, 40155, TracingMenuItem::plain, nullptr},
    {"Projections", nullptr, nullptr, 0, TracingMenuItem::separator, nullptr},
    {"Projections", "Maximum", nullptr, 40140, TracingMenuItem::radio, "projection type"},
    {"Projections", "Minimum", nullptr, 40141, TracingMenuItem::radio, "projection type"},
    {"Projections", "Sum", nullptr, 40142, TracingMenuItem::radio, "projection type"},
    {"runMenu", nullptr, nullptr, 0, TracingMenuItem::separator, nullptr},
    {"runMenu", "Edge Labeling", nullptr, 0, TracingMenuItem::submenu, nullptr},
    {"Edge Labeling", "No Order", nullptr, 40293, TracingMenuItem::plain, nullptr},
    {"Edge Labeling", "Centrifugal Order", nullptr, 40291, TracingMenuItem::plain, nullptr},
    {"Edge Labeling", "Centripetal Order", nullptr, 40292, TracingMenuItem::plain, nullptr},
    {"Edge Labeling", nullptr, nullptr, 0, TracingMenuItem::separator, nullptr},
    {"Edge Labeling", "No Sections", nullptr, 40296, TracingMenuItem::plain, nullptr},
    {"Edge Labeling", "Depth-First Sections (Spines)", nullptr, 40294, TracingMenuItem::plain, nullptr},
    {"Edge Labeling", "Breadth-First Sections", nullptr, 40295, TracingMenuItem::plain, nullptr},
    {"runMenu", nullptr, nullptr, 0, TracingMenuItem::separator, nullptr},
    {"runMenu", "Sholl Analysis", nullptr, 40368, TracingMenuItem::plain, nullptr},
    {"runMenu", "Sholl Analysis (Bonfire)", nullptr, 31310, TracingMenuItem::plain, nullptr},
    {"runMenu", nullptr, nullptr, 0, TracingMenuItem::separator, nullptr},
    {"runMenu", "Number of CPU's", nullptr, 0, TracingMenuItem::submenu, nullptr},
    {"Number of CPU's", "1", nullptr, 40143, TracingMenuItem::radio, "CPU count"},
    {"Number of CPU's", "2", nullptr, 40144, TracingMenuItem::radio, "CPU count"},
    {"Number of CPU's", "4", nullptr, 40145, TracingMenuItem::radio, "CPU count"},
    {"Number of CPU's", "8", nullptr, 40146, TracingMenuItem::radio, "CPU count"},
    {"viewMenu", "Image", nullptr, 40009, TracingMenuItem::state, nullptr},
    {"viewMenu", "Palette", nullptr, 0, TracingMenuItem::submenu, nullptr},
    {"Palette", "Standard", nullptr, 40015, TracingMenuItem::radio, "palette"},
    {"Palette", "Inverse", nullptr, 40019, TracingMenuItem::radio, "palette"},
    {"Palette", "Gamma Correction (1.7)", nullptr, 40347, TracingMenuItem::radio, "palette"},
    {"Palette", "Gamma Correction (2.2)", nullptr, 40348, TracingMenuItem::radio, "palette"},
    {"Palette", "Topographic", nullptr, 40026, TracingMenuItem::radio, "palette"},
    {"Palette", "Intensity Mask", nullptr, 40023, TracingMenuItem::radio, "palette"},
    {"Palette", "Red", nullptr, 40364, TracingMenuItem::radio, "palette"},
    {"Palette", "Green", nullptr, 40365, TracingMenuItem::radio, "palette"},
    {"Palette", "Blue", nullptr, 40366, TracingMenuItem::radio, "palette"},
    {"Palette", "Yellow", nullptr, 40367, TracingMenuItem::radio, "palette"},
    {"viewMenu", "Line / Point Size", nullptr, 0, TracingMenuItem::submenu, nullptr},
    {"Line / Point Size", "1 px", nullptr, 40074, TracingMenuItem::radio, "line size"},
    {"Line / Point Size", "2 px", nullptr, 40075, TracingMenuItem::radio, "line size"},
    {"Line / Point Size", "3 px", nullptr, 40076, TracingMenuItem::radio, "line size"},
    {"Line / Point Size", "4 px", nullptr, 40077, TracingMenuItem::radio, "line size"},
    {"Line / Point Size", "5 px", nullptr, 40078, TracingMenuItem::radio, "line size"},
    {"Line / Point Size", "6 px", nullptr, 40079, TracingMenuItem::radio, "line size"},
    {"Line / Point Size", "7 px", nullptr, 40117, TracingMenuItem::radio, "line size"},
    {"Line / Point Size", "8 px", nullptr, 40118, TracingMenuItem::radio, "line size"},
    {"viewMenu", "Colors...", nullptr, 40042, TracingMenuItem::plain, nullptr},
    {"viewMenu", nullptr, nullptr, 0, TracingMenuItem::separator, nullptr},
    {"viewMenu", "3D Viewer...", nullptr, 40033, TracingMenuItem::plain, nullptr},
    {"viewMenu", "XY Slice Viewer", nullptr, 40251, TracingMenuItem::toggle, nullptr},
    {"viewMenu", nullptr, nullptr, 0, TracingMenuItem::separator, nullptr},
    {"viewMenu", "XY Projection (Axial)", nullptr, 40039, TracingMenuItem::radio, "display"},
    {"viewMenu", "ZY Projection (Side)", nullptr, 40040, TracingMenuItem::radio, "display"},
    {"viewMenu", "XZ Projection (Side)", nullptr, 40041, TracingMenuItem::radio, "display"},
    {"viewMenu", nullptr, nullptr, 0, TracingMenuItem::separator, nullptr},
    {"viewMenu", "Fit Image", nullptr, 40013, TracingMenuItem::plain, nullptr},
    {"viewMenu", "Actual Pixels", nullptr, 40152, TracingMenuItem::plain, nullptr},
    {"viewMenu", nullptr, nullptr, 0, TracingMenuItem::separator, nullptr},
    {"viewMenu", "Center && Limit Image", nullptr, 40282, TracingMenuItem::toggle, nullptr},
    {"viewMenu", nullptr, nullptr, 0, TracingMenuItem::separator, nullptr},
    {"viewMenu", "Seed Always Visible", nullptr, 40321, TracingMenuItem::toggle, nullptr},
    {"viewMenu", "ROI Always Visible", nullptr, 40322, TracingMenuItem::toggle, nullptr},
    {"viewMenu", "Spine Axes", nullptr, 40228, TracingMenuItem::toggle, nullptr},
    {"viewMenu", "Spine Attachments", nullptr, 40386, TracingMenuItem::toggle, nullptr},
    {"viewMenu", "Spine ID's (2D Only)", nullptr, 40101, TracingMenuItem::toggle, nullptr},
    {"viewMenu", "Edge Order Numbers (2D Only)", nullptr, 40351, TracingMenuItem::toggle, nullptr},
    {"viewMenu", "Edge Section Numbers (2D Only)", nullptr, 40374, TracingMenuItem::toggle, nullptr},
    {"viewMenu", "Sholl Spheres (2D Only)", nullptr, 40369, TracingMenuItem::toggle, nullptr},
    {"viewMenu", "Projection Axes", nullptr, 40329, TracingMenuItem::toggle, nullptr},
    {"viewMenu", nullptr, nullptr, 0, TracingMenuItem::separator, nullptr},
    {"viewMenu", "Flash Model", nullptr, 40318, TracingMenuItem::plain, nullptr},
    {"viewMenu", "Flash Hidden", nullptr, 40346, TracingMenuItem::plain, nullptr},
    {"renderMenu", "Neurite Vertex Shape", nullptr, 0, TracingMenuItem::submenu, nullptr},
    {"Neurite Vertex Shape", "Solid Ellipse", nullptr, 40059, TracingMenuItem::radio, "vertex shape"},
    {"Neurite Vertex Shape", "Hollow Ellipse", nullptr, 40161, TracingMenuItem::radio, "vertex shape"},
    {"Neurite Vertex Shape", "Point", nullptr, 40241, TracingMenuItem::radio, "vertex shape"},
    {"Neurite Vertex Shape", "Off", nullptr, 40189, TracingMenuItem::radio, "vertex shape"},
    {"renderMenu", "Neurite Vertex Color", nullptr, 0, TracingMenuItem::submenu, nullptr},
    {"Neurite Vertex Color", "Single Color", nullptr, 40186, TracingMenuItem::radio, "vertex colour"},
    {"Neurite Vertex Color", "By Type", nullptr, 40183, TracingMenuItem::radio, "vertex colour"},
    {"Neurite Vertex Color", "By Function", nullptr, 40308, TracingMenuItem::radio, "vertex colour"},
    {"Neurite Vertex Color", "By Component", nullptr, 40185, TracingMenuItem::radio, "vertex colour"},
    {"Neurite Vertex Color", "By Order", nullptr, 40344, TracingMenuItem::radio, "vertex colour"},
    {"Neurite Vertex Color", "By Section", nullptr, 40345, TracingMenuItem::radio, "vertex colour"},
    {"Neurite Vertex Color", "By File Number", nullptr, 40283, TracingMenuItem::radio, "vertex colour"},
    {"Neurite Vertex Color", "Is Manually Edited", nullptr, 40259, TracingMenuItem::radio, "vertex colour"},
    {"renderMenu", nullptr, nullptr, 0, TracingMenuItem::separator, nullptr},
    {"renderMenu", "Neurite Edge Shape", nullptr, 0, TracingMenuItem::submenu, nullptr},
    {"Neurite Edge Shape", "Line", nullptr, 40055, TracingMenuItem::radio, "edge shape"},
    {"Neurite Edge Shape", "Solid Frustum", nullptr, 40060, TracingMenuItem::radio, "edge shape"},
    {"Neurite Edge Shape", "Hollow Frustum", nullptr, 40180, TracingMenuItem::radio, "edge shape"},
    {"Neurite Edge Shape", "Off", nullptr, 40190, TracingMenuItem::radio, "edge shape"},
    {"renderMenu", "Neurite Edge Color", nullptr, 0, TracingMenuItem::submenu, nullptr},
    {"Neurite Edge Color", "Single Color", nullptr, 40187, TracingMenuItem::radio, "edge colour"},
    {"Neurite Edge Color", "By Function", nullptr, 40309, TracingMenuItem::radio, "edge colour"},
    {"Neurite Edge Color", "By Component", nullptr, 40279, TracingMenuItem::radio, "edge colour"},
    {"Neurite Edge Color", "By Order", nullptr, 40184, TracingMenuItem::radio, "edge colour"},
    {"Neurite Edge Color", "By Section", nullptr, 40188, TracingMenuItem::radio, "edge colour"},
    {"renderMenu", nullptr, nullptr, 0, TracingMenuItem::separator, nullptr},
    {"renderMenu", "Spine Shape", nullptr, 0, TracingMenuItem::submenu, nullptr},
    {"Spine Shape", "Solid Ellipse", nullptr, 40298, TracingMenuItem::radio, "spine shape"},
    {"Spine Shape", "Hollow Ellipse", nullptr, 40317, TracingMenuItem::radio, "spine shape"},
    {"Spine Shape", "Solid Ellipse (Head Diam.)", nullptr, 40349, TracingMenuItem::radio, "spine shape"},
    {"Spine Shape", "Hollow Ellipse (Head Diam.)", nullptr, 40350, TracingMenuItem::radio, "spine shape"},
    {"Spine Shape", "Solid Surface (3D Only)", nullptr, 40149, TracingMenuItem::radio, "spine shape"},
    {"Spine Shape", "Hollow Surface (3D Only)", nullptr, 40339, TracingMenuItem::radio, "spine shape"},
    {"Spine Shape", "Voxels", nullptr, 40105, TracingMenuItem::radio, "spine shape"},
    {"Spine Shape", "Off", nullptr, 40110, TracingMenuItem::radio, "spine shape"},
    {"renderMenu", "Spine Color", nullptr, 0, TracingMenuItem::submenu, nullptr},
    {"Spine Color", "Single Color", nullptr, 40229, TracingMenuItem::radio, "spine colour"},
    {"Spine Color", "By Type", nullptr, 40230, TracingMenuItem::radio, "spine colour"},
    {"Spine Color", "Random", nullptr, 40231, TracingMenuItem::radio, "spine colour"},
    {"Spine Color", "Is Manual", nullptr, 40307, TracingMenuItem::radio, "spine colour"},
    {"Spine Color", "By Angle", nullptr, 40328, TracingMenuItem::radio, "spine colour"},
    {"renderMenu", nullptr, nullptr, 0, TracingMenuItem::separator, nullptr},
    {"renderMenu", "Model Shape (Neurite, Edge, Spine)", nullptr, 0, TracingMenuItem::submenu, nullptr},
    {"Model Shape (Neurite, Edge, Spine)", "Solid Ellipse, Line, Solid Ellipse", nullptr, 40371, TracingMenuItem::plain, nullptr},
    {"Model Shape (Neurite, Edge, Spine)", "Off, Off, Off", nullptr, 40370, TracingMenuItem::plain, nullptr},
    {"renderMenu", nullptr, nullptr, 0, TracingMenuItem::separator, nullptr},
    {"renderMenu", "Flicker Free (Slower)", nullptr, 40263, TracingMenuItem::toggle, nullptr},
    {"helpMenu", "Contents...", nullptr, 40034, TracingMenuItem::plain, nullptr},
    {"helpMenu", "About...", nullptr, 40035, TracingMenuItem::plain, nullptr},
};

const TracingMenuItem kViewerMenus[] = {
    {"viewMenu", "Lighting", nullptr, 40061, TracingMenuItem::toggle, nullptr},
    {"viewMenu", "Anti-Aliasing", nullptr, 40163, TracingMenuItem::toggle, nullptr},
    {"viewMenu", "Solid Background", nullptr, 40250, TracingMenuItem::toggle, nullptr},
    {"viewMenu", "Axes", nullptr, 40062, TracingMenuItem::toggle, nullptr},
    {"viewMenu", "Grid", nullptr, 40376, TracingMenuItem::toggle, nullptr},
    {"viewMenu", "Shape Complexity", nullptr, 0, TracingMenuItem::submenu, nullptr},
    {"Shape Complexity", "Lowest", nullptr, 40069, TracingMenuItem::radio, "shape complexity"},
    {"Shape Complexity", "Low", nullptr, 40066, TracingMenuItem::radio, "shape complexity"},
    {"Shape Complexity", "Medium", nullptr, 40067, TracingMenuItem::radio, "shape complexity"},
    {"Shape Complexity", "High", nullptr, 40068, TracingMenuItem::radio, "shape complexity"},
    {"Shape Complexity", "Highest", nullptr, 40070, TracingMenuItem::radio, "shape complexity"},
    {"viewMenu", "Bounding Box", nullptr, 0, TracingMenuItem::submenu, nullptr},
    {"Bounding Box", "Image", nullptr, 40063, TracingMenuItem::toggle, nullptr},
    {"Bounding Box", "R.O.I.", nullptr, 40324, TracingMenuItem::toggle, nullptr},
    {"viewMenu", "Center On", nullptr, 0, TracingMenuItem::submenu, nullptr},
    {"Center On", "Image", nullptr, 40325, TracingMenuItem::radio, "centre on"},
    {"Center On", "ROI.", nullptr, 40326, TracingMenuItem::radio, "centre on"},
    {"Center On", "Seed", nullptr, 40327, TracingMenuItem::radio, "centre on"},
    {"viewMenu", "Octree", nullptr, 0, TracingMenuItem::submenu, nullptr},
    {"Octree", "Empty Nodes", nullptr, 40089, TracingMenuItem::radio, "octree"},
    {"Octree", "Non-Empty Nodes", nullptr, 40090, TracingMenuItem::radio, "octree"},
    {"Octree", "All Nodes", nullptr, 40091, TracingMenuItem::radio, "octree"},
    {"Octree", "Off", nullptr, 40088, TracingMenuItem::radio, "octree"},
    {"viewMenu", nullptr, nullptr, 0, TracingMenuItem::separator, nullptr},
    {"viewMenu", "Reset XY (Axial)", nullptr, 40335, TracingMenuItem::plain, nullptr},
    {"viewMenu", "Reset ZY (Side)", nullptr, 40340, TracingMenuItem::plain, nullptr},
    {"viewMenu", "Reset XZ (Side)", nullptr, 40341, TracingMenuItem::plain, nullptr},
    {"viewMenu", nullptr, nullptr, 0, TracingMenuItem::separator, nullptr},
    {"viewMenu", "Mode", nullptr, 0, TracingMenuItem::submenu, nullptr},
    {"Mode", "Track", "t", 40378, TracingMenuItem::radio, "mouse mode"},
    {"Mode", "Seed", "e", 40379, TracingMenuItem::radio, "mouse mode"},
    {"Mode", "Measure", "m", 40380, TracingMenuItem::radio, "mouse mode"},
    {"Mode", "Spine", "i", 40381, TracingMenuItem::radio, "mouse mode"},
    {"Mode", "Neurite", "u", 40382, TracingMenuItem::radio, "mouse mode"},
    {"Mode", "ROI", "r", 40383, TracingMenuItem::radio, "mouse mode"},
    {"volumeRenderingMenu", "Threshold...", nullptr, 40353, TracingMenuItem::plain, nullptr},
    {"volumeRenderingMenu", "Opacity...", nullptr, 40362, TracingMenuItem::plain, nullptr},
    {"volumeRenderingMenu", nullptr, nullptr, 0, TracingMenuItem::separator, nullptr},
    {"volumeRenderingMenu", "Show", nullptr, 40246, TracingMenuItem::toggle, nullptr},
    {"volumeRenderingMenu", nullptr, nullptr, 0, TracingMenuItem::separator, nullptr},
    {"volumeRenderingMenu", "Use Palette", nullptr, 40126, TracingMenuItem::toggle, nullptr},
    {"volumeRenderingMenu", "Surface Only", nullptr, 40220, TracingMenuItem::toggleInverted, nullptr},
    {"volumeRenderingMenu", "Use Point Pre-Rendering", nullptr, 40377, TracingMenuItem::toggle, nullptr},
    {"volumeRenderingMenu", nullptr, nullptr, 0, TracingMenuItem::separator, nullptr},
    {"volumeRenderingMenu", "Regenerate", nullptr, 40166, TracingMenuItem::plain, nullptr},
};

struct Toggle {
    nsint32 tag;
    bool AppOptions::*flag;
};
constexpr Toggle kToggles[] = {
    {40282, &AppOptions::center_and_limit},     {40321, &AppOptions::seed_always_visible},
    {40322, &AppOptions::roi_always_visible},   {40101, &AppOptions::spine_ids},
    {40351, &AppOptions::edge_order_numbers},   {40374, &AppOptions::edge_section_numbers},
    {40369, &AppOptions::sholl_spheres},        {40329, &AppOptions::projection_axes},
};

// The radio groups the dispatch holds: the current tag of each.
struct HeldGroup {
    const char* name;
    nsint32 AppOptions::*current;
};
constexpr HeldGroup kHeldGroups[] = {{"vertex shape", &AppOptions::vertex_mode},
                                     {"edge shape", &AppOptions::edge_mode},
                                     {"vertex colour", &AppOptions::vertex_scheme},
                                     {"edge colour", &AppOptions::edge_scheme},
                                     {"spine shape", &AppOptions::spine_mode},
                                     {"spine colour", &AppOptions::spine_scheme}};

const TracingMenuItem* displayItem(nsint32 tag)
{
    for (const TracingMenuItem& i : kDisplayMenus)
        if (i.tag == tag)
            return &i;
    return nullptr;
}

const HeldGroup* heldGroupOf(nsint32 tag)
{
    const TracingMenuItem* item = displayItem(tag);
    if (!item || item->kind != TracingMenuItem::radio)
        return nullptr;
    for (const HeldGroup& g : kHeldGroups)
        if (std::string_view(g.name) == item->group)
            return &g;
    return nullptr;
}

nsint modeOfTag(nsint32 tag)
{
    for (nsint m = 0; m < nsint(std::size(kModeMenuTags)); ++m)
        if (kModeMenuTags[m] == tag)
            return m;
    return -1;
}

const Toggle* toggleOf(nsint32 tag)
{
    for (const Toggle& t : kToggles)
        if (t.tag == tag)
            return &t;
    return nullptr;
}

nsint viewOfTag(nsint32 tag)
{
    switch (tag) {
    case 40039: return DISPLAY_VIEW_XY;
    case 40040: return DISPLAY_VIEW_ZY;
    case 40041: return DISPLAY_VIEW_XZ;
    default: return -1;
    }
}

} // namespace

std::function<void()>& tracing_about_panel()
{
    static std::function<void()> show;
    return show;
}

std::span<const TracingMenuItem> displayMenuItems()
{
    return kDisplayMenus;
}

std::span<const TracingMenuItem> viewerMenuItems()
{
    return kViewerMenus;
}

bool app_command_available(nsint32 tag)
{
    if (tag == 40105)  // "Voxels" needs the spine voxels the configuration keeps
        return app_startup_state().config.keepSpineVoxels;
    if (model_files_command_available(tag) || tracing_export_tag(tag))
        return true;
    bool option = false;
    return modeOfTag(tag) >= 0 || viewOfTag(tag) >= 0 || toggleOf(tag) || heldGroupOf(tag) || tag == 40013 ||
           tag == 40152 || tag == 40035 || tag == 40001 || tag == 40002 ||
           tag == 40009 || tag == 40155 || tag == 40323 || (tag >= 40140 && tag <= 40146) || palette_of_item(tag) >= 0 ||
           line_size_of_item(tag) > 0 || option_checked(tag, &option) ||
           image_operation_of_item(tag) || tag == 40010 || tag == 40129 || tag == 40209 || tag == 40338 ||
           tag == 40359 || tag == 40033 || tag == 40071 || tag == 40342 || tag == 40153 || view_command_available(tag) ||
           tracing_runs_command_available(tag) || tracing_tables_command_available(tag);
}

const char* app_command_unavailable_reason(nsint32 tag)
{
    if (tag == 40042)
        return "The colours are chosen in the Render menu (neurite vertex, edge and spine colours) and in "
               "View > Palette";
    return nullptr;
}

bool app_command_initially_checked(nsint32 tag)
{
    if (const HeldGroup* g = heldGroupOf(tag))
        return app_options().*(g->current) == tag;
    if (const Toggle* t = toggleOf(tag))
        return app_options().*(t->flag);
    if (bool on = false; option_checked(tag, &on))
        return on;
    if (tag >= 40143 && tag <= 40146)
        return current_cpu_item() == tag;
    if (tag >= 40140 && tag <= 40142)
        return tag - 40140 == app_projection_type();
    if (line_size_of_item(tag) > 0)
        return app_options().line_size_item == tag;
    if (const nsint palette = palette_of_item(tag); palette >= 0) {
        _WorkspaceResource* ws = app_current_workspace();
        return palette == (ws ? workspace_palette_type(ws) : 0);
    }
    if (tag == 40009) {
        _WorkspaceResource* ws = app_current_workspace();
        return !ws || workspace_test_display_flags(ws, 1);
    }
    return false;
}

void app_command(nsint32 tag, nsint fromControl)
{
    // The mode buttons run their modes' menu commands, the display buttons their views'.
    if (tag >= 11000 && tag <= 11007)
        tag = kModeMenuTags[tag - 11000];
    else if (tag >= 11009 && tag <= 11011)
        tag = 40039 + (tag - 11009);
    NeuronTracerWindowControl* w = app_current_window();
    if (!w || !app_command_available(tag))
        return;
    AppOptions& options = app_options();
    if (const nsint mode = modeOfTag(tag); mode >= 0) {
        // A click leaves a mode button down (a pressed one is put down again).
        tool_command(fromControl != 0, tag, mode, 1);
        return;
    }
    if (const nsint view = viewOfTag(tag); view >= 0) {
        set_display(view, fromControl == 0, tag);
        return;
    }
    if (const Toggle* t = toggleOf(tag)) {
        options.*(t->flag) = !(options.*(t->flag));
        w->SetMenuItemChecked(tag, options.*(t->flag));
        w->redraw();
        return;
    }
    if (const HeldGroup* g = heldGroupOf(tag)) {
        nsint32& current = options.*(g->current);
        if (current == tag)
            return;
        w->SetMenuItemChecked(current, 0);
        current = tag;
        w->SetMenuItemChecked(tag, 1);
        w->redraw();
        return;
    }
    if (tracing_export_tag(tag)) {
        if (const kvStatus status = menu_export(w, tag))
            alertForError(status);
        return;
    }
    if (view_command(w, tag) || model_files_command(tag) || tracing_runs_command(tag) || tracing_tables_command(tag))
        return;
    if (const nsint palette = palette_of_item(tag); palette >= 0) {
        set_palette(palette, tag);
        return;
    }
    if (const nsint size = line_size_of_item(tag); size > 0) {
        set_line_size(tag, size);
        return;
    }
    if (option_command(tag) || image_operation_command(tag))
        return;
    switch (tag) {
    case 40001: open_image(nullptr, 0, 0); break;
    case 40002: close_image(); break;
    case 40009: toggle_image_display(1, tag); break;
    case 40010: toggle_image_display(2, tag); break;
    case 40140:
    case 40141:
    case 40142: set_projection_type(tag - 40140); break;
    case 40143:
    case 40144:
    case 40145:
    case 40146: set_cpu_count(tag); break;
    case 40155: regenerate_projections(); break;
    case 40323:
        // Visualize ROI: the ROI's own context menu item "Visualize" does the same.
        if (HWorkspace ws = w->workspace()) {
            workspace_apply_roi(ws);
            w->redraw();
            app_request_redraw();
        }
        break;
    case 40013: w->SendMessage(DISPLAY_MSG_FIT_IMAGE, 0, 0); break;
    case 40033: launch_3d_viewer(); break;
    case 40152: display_window_actual_pixels(); break;
    case 40129: save_image(w->hostWindow(), w->workspace()); break;
    case 40209: save_projections(w->hostWindow(), w->workspace()); break;
    case 40338: spine_classifier_command(); break;
    case 40359: app_add_spines_to_classifier(); break;
    case 40071: run_settings_dialog(); break;
    case 40342: set_order_of_selected(); break;
    case 40153: image_info_dialog(); break;
    case 40035:
        if (tracing_about_panel())
            tracing_about_panel()();
        break;
    default: break;
    }
}
