/*
 * Runs the tracing display's window logic as free functions over one module-level state that names
 * the current record. A controller first acquires control with its record. After that, messages,
 * key releases and status texts act on that record, and messages or wheel turns for another window
 * are ignored. Zoom and scroll changes follow one path: the geometry is read from the workspace
 * into a DisplayView, changed by a display_view function and stored back, usually followed by a
 * repaint request. Mouse input goes through a handler table indexed by mouse mode and slot.
 */
#include "neuron/ns/src/gui/display_window.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "neuron/app/tracingKeys.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/app_options.h"
#include "neuron/ns/src/gui/workspace.h"

namespace {

// The display logic's state: one value for the program, re-pointed whenever
// a controller acquires control.
struct DisplayState {
    // Borrowed from whoever made the record; display_window_record_free resets it when that record
    // goes away.
    tagDisplayWindow* current = nullptr;
    // Give the view and line-width pointer getters something to return while no record is current.
    nsint32 fallback_view = 0, fallback_line_width = 1;
    // -1 means no mode, for which callHandler runs nothing. The mode belongs to the program, not
    // to a record, so it survives a change of display.
    nsint mouse_mode = -1;
    // Stays set until display_window_clear_redraw; painting requests are not counted.
    bool redraw = false;
    bool double_click = false;
};

DisplayState& state()
{
    static DisplayState s;
    return s;
}

// Sign-extends the low 16 bits, so a drag left of the window keeps its negative coordinate: 0xFFFE
// gives -2, not 65534.
nsint16 signedLow(nsuint64 v)
{
    return nsint16(nsuint16(v & 0xFFFF));
}

nsint16 signedHigh(nsuint64 v)
{
    return nsint16(nsuint16((v >> 16) & 0xFFFF));
}

// The record of the window, none when the window is not the current display's.
tagDisplayWindow* recordOf(kv::host::Window* window)
{
    // The null test on window matters because a fresh record's window is null too and would
    // otherwise match.
    tagDisplayWindow* r = state().current;
    return r && window && r->window == window ? r : nullptr;
}

} // namespace

tagDisplayWindow* display_window_record_new()
{
    // Zeroed memory serves every plain field; the two transforms still need their construct calls,
    // and the record must be released with std::free, as display_window_record_free does.
    auto* r = static_cast<tagDisplayWindow*>(std::calloc(1, sizeof(tagDisplayWindow)));
    if (!r)
        return nullptr;
    ns_model_transform_construct(&r->model_transform);
    ns_spines_transform_construct(&r->spines_transform);
    // 9 is the hit test's "none"; the zero from calloc would mean the top-left handle.
    r->roi_handle = 9;
    r->line_width = 1;
    return r;
}

void display_window_record_free(tagDisplayWindow* r)
{
    if (!r)
        return;
    // Done before the memory is released, so no later call reaches a freed record through the
    // state.
    if (state().current == r)
        state().current = nullptr;
    ns_model_transform_destruct(&r->model_transform);
    ns_spines_transform_destruct(&r->spines_transform);
    std::free(r);
}

void display_window_acquire(tagDisplayWindow* record, kv::host::Window* window)
{
    // A null window is stored as well and unbinds the record; a null record leaves no display
    // current.
    if (record)
        record->window = window;
    state().current = record;
}

tagDisplayWindow* display_window_current()
{
    return state().current;
}

nsint32* display_window_view_pointer()
{
    // The pointer aims into the record that is current now. Fetch it again after another acquire,
    // and do not keep it past the record's release.
    return state().current ? &state().current->view : &state().fallback_view;
}

nsint32* display_window_line_width_pointer()
{
    return state().current ? &state().current->line_width : &state().fallback_line_width;
}

nsint display_window_mouse_mode()
{
    return state().mouse_mode;
}

void display_window_set_workspace(tagDisplayWindow* record, _WorkspaceResource* workspace)
{
    if (record)
        record->workspace = workspace;
}

kv::host::Window* display_window_create(kv::host::Window* window, nsint32 control_id, nsint32 display_index,
                                        nsint32 view)
{
    // Creates no window and no record: it binds the record acquired beforehand to the given
    // window. Zoom, corner and mouse fields keep their values.
    tagDisplayWindow* r = state().current;
    if (!window || !r) {
        app_set_last_error(8);
        return nullptr;
    }
    r->window = window;
    r->control_id = control_id;
    r->display_index = display_index;
    r->view = view;
    r->captured = 0;
    r->workspace = nullptr;
    r->line_width = 1;
    return window;
}

void display_window_repaint(tagDisplayWindow* record)
{
    // The request is raised even for a null record; only the invalidation needs a record with a
    // window control.
    state().redraw = true;
    if (record)
        if (NeuronTracerWindowControl* c = gui_window_control(record->window))
            c->redraw();
}

nsboolean display_window_redraw_requested()
{
    return state().redraw;
}

void display_window_clear_redraw()
{
    state().redraw = false;
}

// ---- geometry ---------------------------------------------------------------------------

void display_window_get_client_rect(kv::host::Window* window, GuiRect* rect)
{
    // Without a control the rectangle is left untouched, so callers initialise it first.
    if (NeuronTracerWindowControl* c = gui_window_control(window)) {
        nsint32 r[4] = {0, 0, 0, 0};
        c->GetClientRect(r);
        gui_rect_set(rect, r[0], r[1], r[2], r[3]);
    }
}

void display_window_view_image_size(const tagDisplayWindow* r, nsint64* width, nsint64* height)
{
    *width = *height = 0;
    if (!r || !r->workspace)
        return;
    // The lock covers both the lookup and the size reads, since the image pointer is used only
    // while it is held.
    std::lock_guard<std::mutex> hold(workspace_image_lock(r->workspace));
    const NsImage* image = workspace_display_image(r->workspace, r->view);
    if (!image)
        return;
    *width = nsint64(ns_image_width(image));
    *height = nsint64(ns_image_height(image));
}

DisplayView display_window_view_geometry(const tagDisplayWindow* r)
{
    // Zoom 1 and empty rectangles: the result for a null record, and the zoom kept when there is
    // no workspace.
    DisplayView v{1, 0, 0, {0, 0, 0, 0}, 0, 0};
    if (!r)
        return v;
    GuiRect client{0, 0, 0, 0};
    display_window_get_client_rect(r->window, &client);
    v.client = DisplayRect{client.left, client.top, client.right, client.bottom};
    if (r->workspace) {
        v.zoom = workspace_view_zoom(r->workspace, r->display_index, r->view);
        // Written as a negation so that NaN also falls back to 1, as zero and negatives do; the
        // conversions divide by the zoom.
        if (!(v.zoom > 0))
            v.zoom = 1;
        workspace_view_position(r->workspace, r->display_index, r->view, &v.corner_x, &v.corner_y);
        display_window_view_image_size(r, &v.image_width, &v.image_height);
    }
    return v;
}

void display_window_store_geometry(tagDisplayWindow* r, const DisplayView& v)
{
    if (!r || !r->workspace)
        return;
    // The workspace holds the values that the next geometry read uses, per display row and view.
    // The record's zoom and corner are copies, so changing them alone does not move the view.
    workspace_set_view_zoom(r->workspace, r->display_index, r->view, v.zoom);
    workspace_set_view_position(r->workspace, r->display_index, r->view, v.corner_x, v.corner_y);
    r->zoom = v.zoom;
    r->corner[0] = v.corner_x;
    r->corner[1] = v.corner_y;
}

void display_window_center_axis(tagDisplayWindow* r, nsboolean horizontal)
{
    DisplayView v = display_window_view_geometry(r);
    display_view_center_axis(&v, horizontal);
    display_window_store_geometry(r, v);
}

void display_window_center_image()
{
    tagDisplayWindow* r = state().current;
    if (!r || !r->workspace)
        return;
    // The second call reads back what the first stored, so both axes end up centred. The
    // centre-and-limit option is not consulted here.
    display_window_center_axis(r, NS_TRUE);
    display_window_center_axis(r, NS_FALSE);
}

void display_window_center_and_limit(tagDisplayWindow* r)
{
    if (!r || !app_options().center_and_limit)
        return;
    DisplayView v = display_window_view_geometry(r);
    display_view_center_and_limit(&v, NS_TRUE);
    display_window_store_geometry(r, v);
}

void display_window_fit_image(tagDisplayWindow* r, nsboolean no_repaint)
{
    if (!r || !r->workspace)
        return;
    DisplayView v = display_window_view_geometry(r);
    display_view_fit(&v, app_options().center_and_limit ? NS_TRUE : NS_FALSE);
    display_window_store_geometry(r, v);
    // The new geometry is stored either way; no_repaint only leaves the redraw to the caller.
    if (!no_repaint)
        display_window_repaint(r);
}

void display_window_actual_pixels()
{
    tagDisplayWindow* r = state().current;
    if (!r || !r->workspace)
        return;
    DisplayView v = display_window_view_geometry(r);
    display_view_actual_pixels(&v);
    display_window_store_geometry(r, v);
    display_window_repaint(r);
}

nsboolean display_window_zoom_about(tagDisplayWindow* r, nsint64 x, nsint64 y, nsboolean in)
{
    if (!r || !r->workspace)
        return NS_FALSE;
    DisplayView v = display_window_view_geometry(r);
    // At the last level nothing is stored and no repaint is requested.
    if (!display_view_zoom_about(&v, x, y, in, app_options().center_and_limit ? NS_TRUE : NS_FALSE))
        return NS_FALSE;
    display_window_store_geometry(r, v);
    display_window_repaint(r);
    return NS_TRUE;
}

void display_window_wheel_zoom(kv::host::Window* window, nsuint64 wParam, nsuint64 lParam)
{
    tagDisplayWindow* r = recordOf(window);
    if (!r)
        return;
    // The sign of wParam's low 32 bits picks the direction: 0x00780000 is positive and zooms in,
    // 0xFF880000 is negative and zooms out, and 0 counts as in. lParam must carry client
    // coordinates.
    display_window_zoom_about(r, signedLow(lParam), signedHigh(lParam), nsint32(nsuint32(wParam)) >= 0);
}

// ---- status texts -----------------------------------------------------------------------

void display_window_status(nsint field, const nschar* text)
{
    tagDisplayWindow* r = state().current;
    if (r)
        if (NeuronTracerWindowControl* c = gui_window_control(r->window))
            c->setStatusText(text, field);
}

void status_bar_print(nsint field, const nschar* format, ...)
{
    nschar text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    display_window_status(field, text);
}

void display_window_print_mouse(tagDisplayWindow* r, nsint64 x, nsint64 y)
{
    // Needs a record with a workspace; display_window_proc checks both before calling.
    r->mouse_client[0] = nsint32(x);
    r->mouse_client[1] = nsint32(y);
    const DisplayView v = display_window_view_geometry(r);
    nsint64 ix, iy;
    display_view_client_to_image(&v, x, y, &ix, &iy);
    nschar text[DISPLAY_TEXT_SIZE];
    display_mouse_text(text, r->view, ix, iy, workspace_voxel_info(r->workspace));
    display_window_status(0, text);
}

void display_window_print_seed()
{
    tagDisplayWindow* r = state().current;
    if (!r || !r->workspace)
        return;
    const NsPoint3s seed = workspace_seed(r->workspace);
    nschar text[DISPLAY_TEXT_SIZE];
    display_seed_text(text, &seed, workspace_voxel_info(r->workspace));
    // Seed and ROI texts share field 5, so the later one replaces the earlier.
    display_window_status(5, text);
}

void display_window_print_roi(_WorkspaceResource* ws)
{
    if (!ws)
        return;
    const NsCubei* roi = workspace_roi(ws);
    const NsPoint3s corners[2] = {roi->c1, roi->c2};
    nschar text[DISPLAY_TEXT_SIZE];
    display_roi_text(text, corners);
    display_window_status(5, text);
}

void display_window_clamp_slice_to_roi(const NsCubei* roi)
{
    const NsPoint3s corners[2] = {roi->c1, roi->c2};
    const nsint64 slice = display_clamp_slice_to_roi(nsint64(app_current_slice()), corners);
    // A ROI reaching below zero in z could yield a negative slice, hence the floor at 0 before the
    // conversion.
    app_set_current_slice(nssize(std::max<nsint64>(slice, 0)));
}

void display_window_clamp_seed_to_roi(_WorkspaceResource* ws, const NsCubei* roi)
{
    const NsPoint3s corners[2] = {roi->c1, roi->c2};
    NsPoint3s seed = workspace_seed(ws);
    display_clamp_seed_to_roi(&seed, corners);
    workspace_set_seed(ws, seed);
}

void display_window_set_cursor(kv::host::Window* window, const nschar* cursor_name, nsboolean)
{
    gui_set_class_cursor(window, -12, gui_load_cursor_named(cursor_name));
}

// ---- the message procedure ----------------------------------------------------------------

namespace {

void callHandler(nsint mode, int slot, kv::host::Window* window, nsint64 x, nsint64 y, nsuint64 wParam)
{
    // Rejects -1 and other out-of-range modes before the table is indexed; an empty slot is
    // skipped below.
    if (mode < 0 || mode >= DISPLAY_WINDOW_NUM_MOUSE_MODES)
        return;
    if (DisplayMouseHandler h = DisplayMouseModeHandlers[mode][slot])
        h(window, x, y, wParam);
}

} // namespace

nsint display_window_key_up(nsint key)
{
    if (key != 18)
        return 0;
    if (!app_current_workspace())
        return 1;
    display_window_end_selection();
    app_options().option_down = false;
    if (display_window_mouse_mode() == eDISPLAY_WINDOW_MOUSE_MODE_ZOOM) {
        display_window_zoom_out_off();
        return 0;
    }
    return 1;
}

nsint64 display_window_proc(kv::host::Window* window, nsuint32 message, nsuint64 wParam, nsuint64 lParam)
{
    // A message counts only when its window belongs to the current record, so the controller must
    // acquire control before sending it.
    tagDisplayWindow* r = recordOf(window);
    if (!r)
        return 0;
    DisplayState& s = state();
    // Meaningful for mouse messages only; the display's own messages read lParam whole, as a
    // pointer or a number.
    const nsint64 x = signedLow(lParam), y = signedHigh(lParam);
    switch (message) {
    case DISPLAY_MSG_SIZE:
        // In Win32 terms 0 is restored and 2 maximised; minimising (1) asks for no redraw.
        if (wParam == 0 || wParam == 2)
            s.redraw = true;
        if (r->workspace)
            display_window_center_and_limit(r);
        break;
    case DISPLAY_MSG_KEYDOWN:
        app_key_down(nsint(wParam), 0, lParam);
        break;
    case DISPLAY_MSG_KEYUP:
        display_window_key_up(nsint(wParam));
        break;
    case DISPLAY_MSG_SYSKEYDOWN:
        app_key_down(nsint(wParam), 1, lParam);
        break;
    case DISPLAY_MSG_SYSKEYUP:
        display_window_key_up(nsint(wParam));
        break;
    case DISPLAY_MSG_MOUSEMOVE:
        if (r->workspace) {
            display_window_print_mouse(r, x, y);
            callHandler(s.mouse_mode, 1, window, x, y, wParam);
        }
        break;
    case DISPLAY_MSG_LBUTTONDOWN:
        if (r->workspace)
            callHandler(s.mouse_mode, 2, window, x, y, wParam);
        break;
    case DISPLAY_MSG_LBUTTONUP:
        if (r->workspace)
            callHandler(s.mouse_mode, 3, window, x, y, wParam);
        // Cleared after the release handler, so that handler can still tell that the release ends
        // a double click.
        s.double_click = false;
        break;
    case DISPLAY_MSG_LBUTTONDBLCLK:
        s.double_click = true;
        // In other modes a double click only sets the flag.
        if (r->workspace && s.mouse_mode == eDISPLAY_WINDOW_MOUSE_MODE_DRAG)
            callHandler(s.mouse_mode, 4, window, x, y, wParam);
        break;
    case DISPLAY_MSG_RBUTTONDOWN:
        // Zoom, Spine, Neurite and ROI; a right press in the other modes does nothing.
        if (r->workspace && (s.mouse_mode == 0 || s.mouse_mode == 4 || s.mouse_mode == 5 || s.mouse_mode == 6))
            callHandler(s.mouse_mode, 5, window, x, y, wParam);
        break;
    case DISPLAY_MSG_SET_WORKSPACE:
        // The record borrows the workspace: freeing the record does not release it.
        r->workspace = reinterpret_cast<_WorkspaceResource*>(lParam);
        display_window_repaint(r);
        break;
    case DISPLAY_MSG_REPAINT:
        display_window_repaint(r);
        break;
    case DISPLAY_MSG_SET_MOUSE_MODE: {
        // Going through the signed 64-bit type brings an all-ones lParam back as -1, which
        // switches the tools off.
        const nsint mode = nsint(nsint64(lParam));
        if (mode != s.mouse_mode) {
            // The old mode's leave handler runs before the mode changes and the new one's enter
            // handler after it, so each sees its own mode as current. Unlike mouse input, both run
            // without a workspace. Setting the same mode again runs neither.
            if (s.mouse_mode != -1)
                callHandler(s.mouse_mode, 7, window, 0, 0, 0);
            s.mouse_mode = mode;
            if (mode != -1)
                callHandler(mode, 8, window, 0, 0, 0);
        }
        break;
    }
    case DISPLAY_MSG_FIT_IMAGE: {
        AppOptions& o = app_options();
        // The fit reads this option from the shared settings, so it is forced on for the one call
        // and then put back. A nonzero wParam suppresses the repaint.
        const bool kept = o.center_and_limit;
        o.center_and_limit = true;
        display_window_fit_image(r, wParam != 0 ? NS_TRUE : NS_FALSE);
        o.center_and_limit = kept;
        break;
    }
    case DISPLAY_MSG_SET_VIEW:
        // Must precede the centring, which reads and stores zoom and position for the record's
        // view.
        r->view = nsint32(nsint64(lParam));
        if (r->workspace)
            display_window_center_and_limit(r);
        display_window_repaint(r);
        break;
    case DISPLAY_MSG_SET_LINE_WIDTH:
        r->line_width = nsint32(nsint64(lParam));
        display_window_repaint(r);
        break;
    // DISPLAY_MSG_MOUSEWHEEL ends here too; wheel zoom has its own entry,
    // display_window_wheel_zoom.
    default:
        break;
    }
    return 0;
}

void display_window_set_double_click(nsboolean on)
{
    state().double_click = on != 0;
}

nsboolean display_window_double_click()
{
    return state().double_click;
}
