/*
 * Carries out the tracing window's commands for mouse tool, view, palette, line size, projection
 * type, CPU count, option flags and image operations. A command arrives as a menu tag, is looked
 * up in the tables below, and the functions then move the check marks and buttons, store the new
 * state and message or redraw the windows. State lives in the current main window record, in the
 * application options and in file-level variables, so the functions act on whichever window is
 * current. setup_toolbar has to fill the record's button entries before their tags and cursors can
 * be used.
 */
#include "neuron/app/tracingModes.h"

#include <iterator>
#include <string>

#include "neuron/app/tracingStartup.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/app_options.h"
#include "neuron/ns/src/gui/display_window.h"
#include "neuron/ns/src/gui/gui.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/ns/src/gui/workspace_runs.h"
#include "neuron/ns/src/std/nsconfigdb.h"
#include "neuron/ns/src/std/nsprint.h"
#include "platform/cursors.h"
#include "platform/dialogHost.h"
#include "platform/host.h"

namespace {

// The tag finds the button's view in the window; the image names a cursor, which serves both as
// the tool's cursor and as the source of the button's picture.
struct ToolbarEntry {
    nsint32 tag;
    const nschar* image;
};
// The position matters: entries 0 to 7 are indexed by mouse mode and entries 8 to 10 by display
// number plus 8, so reordering rows would press the wrong buttons.
constexpr ToolbarEntry kToolbar[kToolButtonCount] = {
    {11000, "ZOOM_IN_TOOL_CURSOR"}, {11001, "DRAG_TOOL_CURSOR"},   {11002, "SEED_TOOL_CURSOR"},
    {11003, "RAY_TOOL_CURSOR"},     {11004, "SPINE_TOOL_CURSOR"},  {11005, "NEURITE_TOOL_CURSOR"},
    {11006, "ROI_TOOL_CURSOR"},     {11007, "MAGNET_TOOL_CURSOR"}, {11009, "CUR_FORWARD"},
    {11010, "CUR_SIDE"},            {11011, "CUR_TOP"}};
// Display 1, for example, belongs to entry 9, tag 11010.
constexpr nsint kFirstDisplayButton = 8;

// The 3-D window's Mode items for the modes 1 to 6.
constexpr nsint32 k3dModeTags[6] = {40378, 40379, 40380, 40381, 40382, 40383};

// The index is the palette number handed to the workspace, which is why the tags are not in
// ascending order.
constexpr nsint32 kPaletteTags[10] = {40015, 40019, 40026, 40347, 40348, 40023, 40364, 40365, 40366, 40367};
constexpr nsint32 kProjectionTags[3] = {40140, 40141, 40142};
constexpr nsint32 kCpuTags[4] = {40143, 40144, 40145, 40146};
// Runs parallel to kCpuTags: tag 40145 at index 2 means 4 processors. Both arrays must change
// together.
constexpr nsint kCpuCounts[4] = {1, 2, 4, 8};

NeuronTracerWindowControl* control()
{
    return app_current_window();
}

kv::host::Window* hostWindow()
{
    NeuronTracerWindowControl* c = control();
    return c ? c->hostWindow() : nullptr;
}

// With no current window the mark is skipped, while the callers still keep their own state.
void checkItem(nsint32 item, bool on)
{
    if (NeuronTracerWindowControl* c = control())
        c->SetMenuItemChecked(item, on ? 1 : 0);
}

void pressButton(tagMainWindow* r, nsint entry, nsint32 state)
{
    if (!r || entry < 0 || entry >= kToolButtonCount)
        return;
    r->toolButtons[entry].pressed = state;
    redraw_toolbar_button(r, entry);
}

// The 3-D window of the record when it is open.
kv::host::Window* glWindow(const tagMainWindow* r)
{
    // The flag decides, not the pointer: a window pointer left in the record is ignored once
    // openGLWindowOpen is cleared.
    return r && r->openGLWindowOpen ? r->openGLWindow : nullptr;
}

// The option commands that keep a flag: what a change redraws.
enum Redraw { redrawNothing, redrawDisplay, redrawBoth, restartProjections };
// One on/off option; option_command flips it and uses redraw to pick what follows.
struct OptionFlag {
    nsint32 tag;
    bool on;
    Redraw redraw;
};
// "Spine Axes", "Spine Attachments" and the commands reached by keys only.
OptionFlag g_flags[] = {{40228, false, redrawBoth},   {40386, false, redrawBoth},
                        {40232, false, redrawBoth},   {40233, false, redrawBoth},   {40235, false, redrawBoth},
                        {40154, false, redrawDisplay}, {40255, false, redrawDisplay}, {40249, true, redrawDisplay},
                        {40237, false, redrawNothing}, {40165, false, restartProjections}};

// The radio groups without menu items: each tag and the value it sets.
struct RadioChoice {
    nsint32 tag;
    nsint value;
};
// One exclusive choice among up to four tags. Unused slots are zero-filled, so a tag of 0 marks an
// empty slot and lookups must skip it.
struct RadioGroup {
    RadioChoice choices[4];
    nsint32 current;
    nsint* value;  // none: the interpolation of the tracing runs
};
nsint g_intensityFlag = 0, g_flag40205 = 0, g_flag40207 = 0;
// The value pointers are written when the choice changes, not at start, so each group's starting
// tag has to agree with the value its variable begins with, as 40159 does with a g_intensityFlag
// of 0.
RadioGroup g_groups[] = {
    {{{40158, 1}, {40159, 0}}, 40159, &g_intensityFlag},
    {{{40243, 0}, {40244, 1}}, 40243, &app_options().radius_flag},
    {{{40194, 0}, {40195, 1}}, 40194, nullptr},
    {{{40205, 0}, {40206, 1}}, 40205, &g_flag40205},
    {{{40207, 0}, {40208, 1}}, 40207, &g_flag40207},
    {{{40191, 4}, {40192, 5}, {40193, 6}, {40213, 7}}, 40193, &app_options().kernel_type},
    {{{40214, 6}, {40215, 7}, {40216, 4}, {40217, 5}}, 40214, &app_options().spine_kernel_type}};

nsint32 g_cpuItem = 0;  // 0: the configuration's count

// A button's image: the picture of its cursor; the system's open-hand cursor
// of the Track tool has none, and the program's open hand stands for it.
std::string toolbarImageName(const nschar* cursorName)
{
    const kv::CursorInfo* c = gui_load_cursor_named(cursorName);
    if (!c)
        return std::string();
    // Tested before the Own case because a system cursor otherwise yields an empty name, and so no
    // picture.
    if (c->system == kv::CursorInfo::OpenHand)
        return "icon openhand";
    return c->system == kv::CursorInfo::Own ? std::string(c->name) : std::string();
}

} // namespace

// Gives null for a missing record, window or content view and for an entry outside the table, so
// callers need just one check.
kv::host::View* tool_button_view(const tagMainWindow* r, nsint entry)
{
    if (!r || !r->window || entry < 0 || entry >= kToolButtonCount)
        return nullptr;
    kv::host::View* content = r->window->contentView();
    return content ? content->viewWithTag(kToolbar[entry].tag) : nullptr;
}

// A workspace alone is not enough: its volume must also have a length above 0. Most commands here
// use this as their precondition.
bool tracing_image_open(const tagMainWindow* r)
{
    return r && r->workspace && ns_image_length(&r->workspace->volume) > 0;
}

// Returns 0, or 8 when a button has no view. The loop carries on past a missing button so the
// remaining ones are still set up, and the error is recorded once at the end. A null record
// returns 8 without recording an error.
nsint setup_toolbar(tagMainWindow* r)
{
    if (!r)
        return 8;
    nsint result = 0;
    kv::host::DialogHost* host = kv::host::dialogHost();
    for (nsint i = 0; i < kToolButtonCount; ++i) {
        r->toolButtons[i].pressed = 0;
        r->toolButtons[i].tag = kToolbar[i].tag;
        r->toolButtons[i].cursor = kToolbar[i].image;
        kv::host::View* v = tool_button_view(r, i);
        if (!v)
            result = 8;
        else if (host)
            host->setImageNamed(v, toolbarImageName(kToolbar[i].image));
    }
    if (result)
        app_set_last_error(result);
    return result;
}

// Shows the pressed value already stored in the record, so the record must be changed first, as
// pressButton does.
void redraw_toolbar_button(tagMainWindow* r, nsint entry)
{
    if (!r || entry < 0 || entry >= kToolButtonCount)
        return;
    kv::host::View* v = tool_button_view(r, entry);
    if (!v)
        return;
    if (kv::host::DialogHost* h = kv::host::dialogHost())
        h->setState(v, r->toolButtons[entry].pressed != 0 ? 1 : 0);
    v->setNeedsDisplay(nullptr);
}

void redraw_toolbar_buttons(tagMainWindow* r)
{
    for (nsint i = 0; i < kToolButtonCount; ++i)
        redraw_toolbar_button(r, i);
}

// Prefers repainting the display window itself and falls back to redrawing the whole current
// window when there is none.
void redraw_display()
{
    if (tagDisplayWindow* d = display_window_current())
        display_window_repaint(d);
    else if (NeuronTracerWindowControl* c = control())
        c->redraw();
}

void redraw_3d_view()
{
    if (NeuronTracerWindowControl* gl = gui_window_control(glWindow(app_current_main_window())))
        gl->redraw();
}

void redraw_views()
{
    redraw_display();
    redraw_3d_view();
}

void tool_command(bool fromToolbar, nsint32 item, nsint mode, nsint buttonState)
{
    tagMainWindow* r = app_current_main_window();
    if (!tracing_image_open(r) || mode < 0 || mode >= 8)
        return;
    if (fromToolbar) {
        // A click on the pressed button of the current tool keeps the tool.
        if (mode == display_window_mouse_mode()) {
            // Stores and draws the pressed state again, since the click may have changed how the
            // button looks.
            pressButton(r, mode, 1);
            return;
        }
        // A button state of 0 selects no tool (-1). Passing false leaves the newly chosen button
        // untouched; set_mouse_mode still releases the old one.
        set_mouse_mode(buttonState != 0 ? mode : -1, false, item);
        return;
    }
    // From the menu or a key the tool toggles: chosen again, it goes off.
    NeuronTracerWindowControl* c = control();
    // The item's check mark serves as the toggle's memory, so it has to stay in step with the
    // mode.
    const bool checked = c && c->IsMenuItemChecked(item);
    set_mouse_mode(checked ? -1 : mode, true, item);
}

// Item 40248 needs both loaded image pixels and a neurite, spine or ray tool, so it has to be
// reevaluated on each mode change.
void enable_select_all(NeuronTracerWindowControl* c, nsint mode)
{
    if (!c)
        return;
    _WorkspaceResource* ws = c->workspace();
    const bool image = ws && ns_image_pixels(workspace_volume(ws));
    c->SetMenuItemEnabled(40248, image && (mode == eDISPLAY_WINDOW_MOUSE_MODE_NEURITE ||
                                           mode == eDISPLAY_WINDOW_MOUSE_MODE_SPINE ||
                                           mode == eDISPLAY_WINDOW_MOUSE_MODE_RAY));
}

// Switches the tool in a fixed order: clear the old marks, set the new ones, store the mode, then
// tell the windows. Mode -1 means no tool. Going from 3 to 5 releases button 3 and clears 3-D item
// 40380, then checks 40382, because 3-D tags start at mode 1. Buttons are pressed only when press
// is true.
void set_mouse_mode(nsint mode, bool press, nsint32 item)
{
    tagMainWindow* r = app_current_main_window();
    if (!r)
        return;
    const nsint old = r->mouseMode;
    kv::host::Window* gl = glWindow(r);
    if (old != -1) {
        // An old mode outside 0 to 7 is treated as entry 0, which keeps the table index in range.
        checkItem(old >= 0 && old < 8 ? kModeMenuTags[old] : kModeMenuTags[0], false);
        pressButton(r, old >= 0 && old < 8 ? old : 0, 0);
        if (gl && old >= 1 && old <= 6)
            gui_set_menu_item_checked(gl, k3dModeTags[old - 1], 0);
    }
    if (press && mode >= 0 && mode < 8)
        pressButton(r, mode, 1);
    // For mode -1 this clears the item instead of checking it.
    checkItem(item, mode != -1);
    if (gl && mode >= 1 && mode <= 6)
        gui_set_menu_item_checked(gl, k3dModeTags[mode - 1], 1);
    r->mouseMode = mode;
    enable_select_all(control(), mode);
    // The mode is widened as a signed value first, so -1 arrives as all one bits and converts back
    // to -1.
    gui_send_message(r->window, DISPLAY_MSG_SET_MOUSE_MODE, 0, nsuint64(nsint64(mode)));
    if (gl)
        gui_send_message(gl, DISPLAY_MSG_SET_MOUSE_MODE, 0, nsuint64(nsint64(mode)));
    // Both entering and leaving the seed or ROI tool redraw the views; other switches cause no
    // redraw here.
    auto seedOrRoi = [](nsint m) { return m == eDISPLAY_WINDOW_MOUSE_MODE_SEED || m == eDISPLAY_WINDOW_MOUSE_MODE_ROI; };
    if (seedOrRoi(mode) || seedOrRoi(old))
        redraw_views();
}

// Moves from one of the three displays to another: from 0 to 2, button 8 is released and button 10
// pressed. The old display indexes the tag table, so the record must hold 0 to 2. Choosing the
// current display just presses its button again.
void set_display(nsint display, bool press, nsint32 item)
{
    tagMainWindow* r = app_current_main_window();
    if (!r || display < 0 || display > 2)
        return;
    if (display == r->display) {
        pressButton(r, kFirstDisplayButton + display, 1);
        return;
    }
    pressButton(r, kFirstDisplayButton + r->display, 0);
    if (press)
        pressButton(r, kFirstDisplayButton + display, 1);
    checkItem(kDisplayMenuTags[r->display], false);
    r->display = display;
    checkItem(item, true);
    gui_send_message(r->window, DISPLAY_MSG_SET_VIEW, 0, nsuint64(display));
}

// Returns the table index, so 40023 gives 5, or -1 for a foreign tag, which set_palette rejects.
nsint palette_of_item(nsint32 item)
{
    for (nsint i = 0; i < nsint(std::size(kPaletteTags)); ++i)
        if (kPaletteTags[i] == item)
            return i;
    return -1;
}

void set_palette(nsint palette, nsint32 item)
{
    tagMainWindow* r = app_current_main_window();
    if (!tracing_image_open(r) || palette < 0 || palette >= nsint(std::size(kPaletteTags)))
        return;
    const nsint current = workspace_palette_type(r->workspace);
    if (palette == current)
        return;
    // The workspace may report a palette without a menu item; then there is no old mark to clear.
    if (current >= 0 && current < nsint(std::size(kPaletteTags)))
        checkItem(kPaletteTags[current], false);
    checkItem(item, true);
    workspace_set_palette_type(r->workspace, palette);
    redraw_views();
}

// Maps four separate tag ranges onto the sizes 1 to 16: 40079 gives 6, 40118 gives 8, 40119 gives
// 9 and 40227 gives 16. Any other tag gives 0, which set_line_size ignores.
nsint line_size_of_item(nsint32 item)
{
    if (item >= 40074 && item <= 40079)
        return item - 40074 + 1;
    if (item == 40117 || item == 40118)
        return item - 40117 + 7;
    if (item == 40119)
        return 9;
    if (item >= 40221 && item <= 40227)
        return item - 40221 + 10;
    return 0;
}

void set_line_size(nsint32 item, nsint size)
{
    tagMainWindow* r = app_current_main_window();
    AppOptions& o = app_options();
    if (!r || size <= 0 || item == o.line_size_item)
        return;
    // The old item must be unchecked before the option is overwritten, as the option is the record
    // of which item is marked.
    checkItem(o.line_size_item, false);
    o.line_size_item = item;
    checkItem(item, true);
    gui_send_message(r->window, DISPLAY_MSG_SET_LINE_WIDTH, 0, nsuint64(size));
    redraw_views();
}

// The type and its check mark change even without an open image; in that case just the
// regeneration is skipped.
void set_projection_type(nsint type)
{
    if (type < 0 || type > 2 || type == app_projection_type())
        return;
    checkItem(kProjectionTags[app_projection_type()], false);
    app_set_projection_type(type);
    checkItem(kProjectionTags[type], true);
    regenerate_projections();
}

void regenerate_projections()
{
    tagMainWindow* r = app_current_main_window();
    if (!tracing_image_open(r))
        return;
    workspace_start_projections(r->workspace);
    redraw_views();
}

// A choice made in this session wins over the configured count; until then the item is derived
// from the configuration.
nsint32 current_cpu_item()
{
    return g_cpuItem ? g_cpuItem : cpuCountMenuTag(app_startup_state().config.cpuCount);
}

// Falls back to 1 when the current item is not among the four known tags.
nsint current_cpu_count()
{
    const nsint32 item = current_cpu_item();
    for (nsint i = 0; i < 4; ++i)
        if (kCpuTags[i] == item)
            return kCpuCounts[i];
    return 1;
}

// Ignores tags outside the CPU table, for which count stays 0, and the item already in force. The
// choice takes effect at once, whatever happens to the configuration file afterwards.
void set_cpu_count(nsint32 item)
{
    nsint count = 0;
    for (nsint i = 0; i < 4; ++i)
        if (kCpuTags[i] == item)
            count = kCpuCounts[i];
    if (count == 0 || item == current_cpu_item())
        return;
    checkItem(current_cpu_item(), false);
    g_cpuItem = item;
    checkItem(item, true);
    // Written back only where the configuration already keeps the count.
    const std::string& path = app_startup_state().configFile;
    if (path.empty())
        return;
    NsConfigDb db;
    if (ns_is_error(ns_config_db_construct(&db)))
        return;
    // The short-circuit order matters: the key is looked up after a successful read and an
    // existing group, and nothing is written otherwise.
    if (!ns_is_error(ns_config_db_read(&db, path.c_str(), nullptr)) && ns_config_db_has_group(&db, "cpu") &&
        ns_config_db_has_key(&db, "cpu", "count")) {
        ns_config_db_set_int(&db, "cpu", "count", count);
        if (!ns_is_error(ns_config_db_write(&db, path.c_str())))
            ns_println("WROTE CPU COUNT of %d to config file.", count);
    }
    // Every path after a successful construct reaches this call, including a failed read or write.
    ns_config_db_destruct(&db);
}

// The return value says whether the tag belongs to a flag or radio group; checked is written only
// in that case.
bool option_checked(nsint32 tag, bool* checked)
{
    for (const OptionFlag& f : g_flags)
        if (f.tag == tag) {
            *checked = f.on;
            return true;
        }
    for (const RadioGroup& g : g_groups)
        for (const RadioChoice& c : g.choices)
            if (c.tag != 0 && c.tag == tag) {
                *checked = g.current == tag;
                return true;
            }
    return false;
}

// Returns true when the tag is handled here, even if nothing changes. With 40194 current, tag
// 40195 moves the check mark and, as that group has no value pointer, passes 1 to
// app_set_interpolation_type. Choosing the current radio item again does nothing.
bool option_command(nsint32 tag)
{
    for (OptionFlag& f : g_flags) {
        if (f.tag != tag)
            continue;
        f.on = !f.on;
        checkItem(tag, f.on);
        switch (f.redraw) {
        case redrawBoth: redraw_views(); break;
        case redrawDisplay: redraw_display(); break;
        case restartProjections:
            // Projections restart only with an open image, but the display is redrawn either way.
            if (tagMainWindow* r = app_current_main_window(); tracing_image_open(r))
                workspace_start_projections(r->workspace);
            redraw_display();
            break;
        case redrawNothing: break;
        }
        return true;
    }
    for (RadioGroup& g : g_groups)
        for (const RadioChoice& c : g.choices) {
            if (c.tag == 0 || c.tag != tag)
                continue;
            if (g.current != tag) {
                checkItem(g.current, false);
                g.current = tag;
                checkItem(tag, true);
                if (g.value)
                    *g.value = c.value;
                else
                    app_set_interpolation_type(c.value);
            }
            return true;
        }
    return false;
}

namespace {

// Describes one of three kinds of work, tested in this order: a run function, a flip, else a
// filter. The flip starts at -1 because 0 is a valid flip.
struct ImageOperation {
    nsint (*run)(kv::host::Window*, HWorkspace) = nullptr;
    nsint mpFilter = 0, flip = -1;
};

// Sets exactly one field for a known tag and leaves op unchanged for others. Filter numbers do not
// follow tag order: 40133 is 2 and 40132 is 3.
bool imageOperationOf(nsint32 tag, ImageOperation& op)
{
    nsint (*&run)(kv::host::Window*, HWorkspace) = op.run;
    nsint& mpFilter = op.mpFilter;
    nsint& flip = op.flip;
    switch (tag) {
    case 40097: run = workspace_run_blur; break;
    case 40098: run = workspace_run_blur_more; break;
    case 40102: run = workspace_run_dynamic_range; break;
    case 40104: run = workspace_run_brightness_contrast; break;
    case 40196: run = workspace_run_gamma; break;
    case 40203: run = workspace_run_resize; break;
    case 40212: run = workspace_run_noise; break;
    case 40384: run = workspace_run_subsample; break;
    case 40253: flip = 0; break;
    case 40254: flip = 1; break;
    case 40360: flip = 2; break;
    case 40131: mpFilter = 1; break;
    case 40133: mpFilter = 2; break;
    case 40132: mpFilter = 3; break;
    case 40136: mpFilter = 4; break;
    case 40137: mpFilter = 5; break;
    case 40148: mpFilter = 6; break;
    default: return false;
    }
    return true;
}

} // namespace

void toggle_image_display(nsuint32 bit, nsint32 item)
{
    tagMainWindow* r = app_current_main_window();
    if (!tracing_image_open(r))
        return;
    workspace_toggle_display_flags(r->workspace, bit);
    // The mark is read back from the workspace after the toggle, so it shows the flag's actual
    // state.
    checkItem(item, workspace_test_display_flags(r->workspace, bit));
    redraw_views();
}

// Asks the same switch that runs the commands, so a new operation needs adding in one place.
bool image_operation_of_item(nsint32 tag)
{
    ImageOperation op;
    return imageOperationOf(tag, op);
}

// True means the tag is an image operation, not that it succeeded: without an open image it
// returns true and does nothing.
bool image_operation_command(nsint32 tag)
{
    tagMainWindow* r = app_current_main_window();
    ImageOperation op;
    if (!imageOperationOf(tag, op))
        return false;
    if (!tracing_image_open(r))
        return true;
    kv::host::Window* window = hostWindow();
    // An open 3-D window comes to the front after the run.
    kv::host::Window* gl = glWindow(r);
    NeuronTracerWindowControl* glControl = gui_window_control(gl);
    nsint result;
    if (op.run)
        result = op.run(window, r->workspace);
    else if (op.flip >= 0)
        result = workspace_run_flip(window, r->workspace, op.flip);
    else
        result = workspace_run_mp_filter(window, r->workspace, op.mpFilter, current_cpu_count());
    if (gl) {
        if (kv::host::DialogHost* h = kv::host::dialogHost())
            h->makeKeyAndOrderFront(gl);
        if (glControl)
            glControl->redraw();
    }
    if (result != 0) {
        // The text comes from the last recorded error, not from result; clearing it afterwards
        // keeps it from being reported again.
        gui_message_box(window, app_error_text(app_last_error()), "NeuronTracer", 0x10);
        app_set_last_error(0);
    }
    // Runs after a failure too, once the message box has been shown.
    redraw_views();
    return true;
}

void show_measurement()
{
    tagMainWindow* r = app_current_main_window();
    // Without a current record the status is requested for a null workspace rather than skipped.
    display_window_show_measure_status(r ? r->workspace : nullptr);
}

void clear_measurement()
{
    display_window_clear_measure_status();
}
