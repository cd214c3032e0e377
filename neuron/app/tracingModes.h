#pragma once
// The tracing window's mouse tools, displays and view options: the toolbar of
// eight tools and three displays mirrored by the Mode and View menus, the
// switching of tool and display, the redraws every command ends with, the
// palette, line size, projection type, CPU count and option toggles, the image
// operations run on the volume, and the measurement fields of the status bar.
// Main thread; every call works on the current window's record.
#include "neuron/app/mainWindowRecord.h"

class NeuronTracerWindowControl;

namespace kv::host {
class View;
}

// The mouse modes' Mode menu items ("Zoom" … "Magnet"), by mode.
inline constexpr nsint32 kModeMenuTags[8] = {40005, 40006, 40093, 40124, 40234, 40240, 40320, 40373};
// The displays' View menu items ("XY Projection (Axial)" … "XZ Projection (Side)").
inline constexpr nsint32 kDisplayMenuTags[3] = {40039, 40040, 40041};

// Whether the window shows an image (its workspace holds a volume).
bool tracing_image_open(const tagMainWindow* record);
// The toolbar control of an entry, found by its tag in the window; none
// when the window has no such control.
kv::host::View* tool_button_view(const tagMainWindow* record, nsint entry);

// Fills the record's toolbar table and finds its eleven controls by tag in the
// window's content view. A missing control leaves its entry without one and
// answers 8 ("Operating system error", also the last error); else 0.
nsint setup_toolbar(tagMainWindow* record);
// A toolbar entry shows its state (1 and 2 down, 0 up); all eleven.
void redraw_toolbar_button(tagMainWindow* record, nsint entry);
void redraw_toolbar_buttons(tagMainWindow* record);

// The display window redrawn (with the redraw-needed flag), the 3-D view when
// its window is open, and both.
void redraw_display();
void redraw_3d_view();
void redraw_views();

// A tool chosen from its toolbar button (fromToolbar, the button's state after
// the click) or from the Mode menu or a key; nothing without an open image.
void tool_command(bool fromToolbar, nsint32 item, nsint mode, nsint buttonState);
// Switches the mouse mode (-1 none): the old mode's item and button released,
// the new one's button pressed when asked and its item checked.
void set_mouse_mode(nsint mode, bool press, nsint32 item);
// Edit > Select All selects what the Neurite, Spine and Measure tools show
// (neurites, spines, samples); under the other tools, which select nothing,
// it is grey.
void enable_select_all(NeuronTracerWindowControl* c, nsint mode);
// Switches the display (0 XY, 1 ZY, 2 XZ); the current display keeps its button down.
void set_display(nsint display, bool press, nsint32 item);

// "Standard" 0 … "Yellow" 9; the current palette changes nothing.
void set_palette(nsint palette, nsint32 item);
// The palette a Palette item chooses; -1 for other tags.
nsint palette_of_item(nsint32 item);
// The pixels of the line size item ("1 px" … "8 px", and the commands without
// items 40119, 40221-40227 for 9 to 16); 0 for other tags.
nsint line_size_of_item(nsint32 item);
void set_line_size(nsint32 item, nsint size);
// 0 "Maximum", 1 "Minimum", 2 "Sum": the projections are computed again.
void set_projection_type(nsint type);
void regenerate_projections();
// "1", "2", "4", "8" of "Number of CPU's": the check moves and an existing
// "count" key of the configuration file's "cpu" group is rewritten.
void set_cpu_count(nsint32 item);
// The CPU count the current item names.
nsint current_cpu_count();
nsint32 current_cpu_item();

// The option commands with a flag (toggles) and the radio groups without menu
// items; false for other tags.
bool option_command(nsint32 tag);
bool option_checked(nsint32 tag, bool* checked);

// The display bit of the workspace toggled ("Image": bit 1), its item checked
// from the bit, the views redrawn.
void toggle_image_display(nsuint32 bit, nsint32 item);

// Whether the tag names an image operation or multi-processor filter.
bool image_operation_of_item(nsint32 tag);
// An image operation or multi-processor filter on the volume through the
// progress runner; a failure shows the application error text. The views are
// redrawn. False for tags that name none.
bool image_operation_command(nsint32 tag);

// The measurement of the workspace sampler's last sample in status fields 5-8.
void show_measurement();
void clear_measurement();
