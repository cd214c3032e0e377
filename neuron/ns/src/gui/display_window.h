#pragma once
// The tracing display: the 2-D window in which one workspace (volume, model,
// spines, seed, ROI) is seen as one of three views, XY (along z), ZY (along
// x) and XZ (along y), each a projection or, for XY, the current slice. This
// is the display's window logic: its record, the message procedure that the
// window's controller feeds with Win32-style messages, zooming and scrolling,
// the conversions between client pixels, voxels and micrometres, the status
// texts, the mouse modes and their tools, the context-menu commands and the
// painting of a view.
//
// The logic keeps its state at module level, as the window logic it mirrors
// did: every entry point of a controller first acquires control (makes its
// record the current one). Main thread only.
#include <string>
#include <vector>

#include "neuron/ns/src/gui/display_view.h"
#include "neuron/ns/src/gui/gui.h"
#include "neuron/ns/src/model/nsmodel-transform.h"

namespace kv {
class Canvas;
struct CursorInfo;
} // namespace kv

struct _WorkspaceResource;

enum {
    eDISPLAY_WINDOW_MOUSE_MODE_ZOOM = 0,
    eDISPLAY_WINDOW_MOUSE_MODE_DRAG = 1,
    eDISPLAY_WINDOW_MOUSE_MODE_SEED = 2,
    eDISPLAY_WINDOW_MOUSE_MODE_RAY = 3,
    eDISPLAY_WINDOW_MOUSE_MODE_SPINE = 4,
    eDISPLAY_WINDOW_MOUSE_MODE_NEURITE = 5,
    eDISPLAY_WINDOW_MOUSE_MODE_ROI = 6,
    eDISPLAY_WINDOW_MOUSE_MODE_MAGNET = 7,
    DISPLAY_WINDOW_NUM_MOUSE_MODES = 8
};

// Messages of the display's procedure (Win32 numbers and the display's own).
enum : nsuint32 {
    DISPLAY_MSG_SIZE = 5,
    DISPLAY_MSG_KEYDOWN = 256,
    DISPLAY_MSG_KEYUP = 257,
    DISPLAY_MSG_SYSKEYDOWN = 260,
    DISPLAY_MSG_SYSKEYUP = 261,
    DISPLAY_MSG_MOUSEMOVE = 512,
    DISPLAY_MSG_LBUTTONDOWN = 513,
    DISPLAY_MSG_LBUTTONUP = 514,
    DISPLAY_MSG_LBUTTONDBLCLK = 515,
    DISPLAY_MSG_RBUTTONDOWN = 516,
    DISPLAY_MSG_MOUSEWHEEL = 522,
    DISPLAY_MSG_SET_WORKSPACE = 1025,
    DISPLAY_MSG_REPAINT = 1026,
    DISPLAY_MSG_SET_MOUSE_MODE = 1027,
    DISPLAY_MSG_FIT_IMAGE = 1028,
    DISPLAY_MSG_SET_VIEW = 1029,
    DISPLAY_MSG_SET_LINE_WIDTH = 1030
};

// The flag bits of wParam that the tools test.
enum : nsuint64 { DISPLAY_MK_SHIFT = 4, DISPLAY_MK_CONTROL = 8 };

struct DisplaySeedFindJob {
    const NsImage* volume;
    NsCubei roi;
    nsint16 a, b;
    nsint axis;
    nsint16* peak;        // the brightest position (find)
    nsuint16** maxima;    // the strong local maxima (maxima), freed by the caller
    nssize* num_maxima;
    nsboolean ok;         // the search ran and found its answer
};

// One record per display window.
struct tagDisplayWindow {
    kv::host::Window* window;
    NsDragRect drag_rect;
    NsDragRect zoom_rect;
    nsint32 control_id;
    nsint32 display_index;
    nsint32 view;
    _WorkspaceResource* workspace;
    nsint32 mouse_down;
    nsint32 rotating, translating;
    nsint32 captured;
    nsint64 last_mouse[2];
    nsfloat zoom;
    nsint64 corner[2];
    nsint32 visible_region[4];
    nsint32 line_width;
    nsint64 saved_seed[3];
    nsint32 drag_kind;
    NsModelTransform model_transform;
    NsSpinesTransform spines_transform;
    nsint32 indicator_center[2];
    nsint32 indicator_radius;
    nsint32 mouse_client[2];
    NsVector4f p1_um, p2_um;
    NsPoint3s p1_voxel, p2_voxel;
    nsint64 roi_drag_start[4];    // client x, y, image x, y
    nsint64 roi_drag_current[4];
    const kv::CursorInfo* roi_cursors[11];
    nsint32 roi_handle;
    DisplaySeedFindJob seed_find_job;
    nsint32 roi_3d_flag_saved;
    nsint32 roi_changed;
};

// ---- records and control ---------------------------------------------------------------
// A zeroed record with its transforms made; freed with its transforms.
tagDisplayWindow* display_window_record_new();
void display_window_record_free(tagDisplayWindow* record);
// Makes the record current for the window (the controller's acquireControl).
void display_window_acquire(tagDisplayWindow* record, kv::host::Window* window);
tagDisplayWindow* display_window_current();
// The current record's view and line width, for the tracing logic's menus.
nsint32* display_window_view_pointer();
nsint32* display_window_line_width_pointer();
nsint display_window_mouse_mode();
void display_window_set_workspace(tagDisplayWindow* record, _WorkspaceResource* workspace);

// Binds the current record to the window: identifier, display row, view, no
// workspace, line width 1. None (and the last error 8) without a window.
kv::host::Window* display_window_create(kv::host::Window* window, nsint32 control_id, nsint32 display_index,
                                        nsint32 view);
// The release of a key: Option (18) ends a rubber band in progress and the
// Option-held state, and in the Zoom mode brings the zoom-in cursor back.
// 0 when the release is finished (another key; Option in the Zoom mode), 1
// otherwise (no workspace; Option in another mode).
nsint display_window_key_up(nsint key);
// The message procedure; 0 for every message.
nsint64 display_window_proc(kv::host::Window* window, nsuint32 message, nsuint64 wParam, nsuint64 lParam);
// Sets the redraw request and invalidates the display.
void display_window_repaint(tagDisplayWindow* record);
nsboolean display_window_redraw_requested();
void display_window_clear_redraw();

// ---- geometry ---------------------------------------------------------------------------
void display_window_get_client_rect(kv::host::Window* window, GuiRect* rect);
// The view of the record as a geometry value (zoom and corner of the
// workspace for the record's view, client rectangle, view image size), and
// back into the workspace.
DisplayView display_window_view_geometry(const tagDisplayWindow* record);
void display_window_store_geometry(tagDisplayWindow* record, const DisplayView& view);
// The view image's size on the view's two axes (0 without workspace).
void display_window_view_image_size(const tagDisplayWindow* record, nsint64* width, nsint64* height);
void display_window_center_axis(tagDisplayWindow* record, nsboolean horizontal);
void display_window_center_image();
void display_window_center_and_limit(tagDisplayWindow* record);
void display_window_fit_image(tagDisplayWindow* record, nsboolean no_repaint);
void display_window_actual_pixels();
void display_window_wheel_zoom(kv::host::Window* window, nsuint64 wParam, nsuint64 lParam);
// One zoom level in or out about the client point; false at the end of the levels.
nsboolean display_window_zoom_about(tagDisplayWindow* record, nsint64 x, nsint64 y, nsboolean in);

// ---- status texts -----------------------------------------------------------------------
// Sets one of the nine status slots (0-8) of the window that last took control.
void display_window_status(nsint field, const nschar* text);
// The same with printf-style text, cut at 255 characters.
void status_bar_print(nsint field, const nschar* format, ...) __attribute__((format(printf, 2, 3)));
void display_window_print_mouse(tagDisplayWindow* record, nsint64 x, nsint64 y);
void display_window_print_seed();
void display_window_print_roi(_WorkspaceResource* workspace);
void display_window_clamp_slice_to_roi(const NsCubei* roi);
void display_window_clamp_seed_to_roi(_WorkspaceResource* workspace, const NsCubei* roi);
void display_window_set_cursor(kv::host::Window* window, const nschar* cursor_name, nsboolean set_now);

// ---- mouse modes (display_tools.cpp, display_sampling.cpp) --------------------------------
typedef void (*DisplayMouseHandler)(kv::host::Window* window, nsint64 x, nsint64 y, nsuint64 wParam);
// Slots 1 move, 2 down, 3 up, 4 double click, 5 right down, 7 leave, 8 enter.
extern const DisplayMouseHandler DisplayMouseModeHandlers[DISPLAY_WINDOW_NUM_MOUSE_MODES][9];

void display_window_client_to_voxel(tagDisplayWindow* record, nsint64 x, nsint64 y, NsPoint3s* voxel, NsVector4f* um,
                                    nsboolean clamp);
nsboolean display_window_end_drag_rect(kv::host::Window* window, nsint64 x, nsint64 y, NsAABBox3d* box);
void display_window_start_drag_rect(tagDisplayWindow* record, nsint64 x, nsint64 y, nsint min_size);
void display_window_drag_rect_move(kv::host::Window* window, nsint64 x, nsint64 y, nsuint64 wParam);
void display_window_end_selection();
void display_window_client_point_box(kv::host::Window* window, nsint64 x, nsint64 y, NsAABBox3d* box);
void display_window_zoom_out_on();
void display_window_zoom_out_off();
nsboolean display_window_zoom_out();
nsboolean display_window_rubber_band_open();
// The 3-D view's rubber band opens and ends the same band.
void display_window_set_rubber_band(nsboolean open);
void display_window_set_double_click(nsboolean on);
nsboolean display_window_double_click();
nsboolean display_window_skip_next_release();
void display_window_set_skip_next_release(nsboolean on);
// Raised before the neurite tracer starts; the tracer clears it when it begins.
void display_window_set_tracer_waiting(nsboolean on);
nsboolean display_window_tracer_waiting();

// The seed searches along an axis inside the region, through the progress
// runner; false when the search failed (out of memory) or did not run.
nsboolean display_window_seed_find(tagDisplayWindow* record, const NsImage* volume, const NsCubei* roi, nsint16 a,
                                   nsint16 b, nsint axis, nsint16* peak);
nsboolean display_window_seed_maxima(tagDisplayWindow* record, const NsImage* volume, const NsCubei* roi, nsint16 a,
                                     nsint16 b, nsint axis, nsuint16** maxima, nssize* count);

void display_window_begin_translate(tagDisplayWindow* record, nsint64 x, nsint64 y);
void display_window_begin_rotate(tagDisplayWindow* record, nsint64 x, nsint64 y);
void display_window_translate_move(tagDisplayWindow* record, nsint64 x, nsint64 y);
void display_window_rotate_move(tagDisplayWindow* record, nsint64 x, nsint64 y);
void display_window_end_translate(tagDisplayWindow* record, nsint64 x, nsint64 y);
void display_window_end_rotate(tagDisplayWindow* record, nsint64 x, nsint64 y);

// The handlers of the table, each (window, x, y, wParam).
#define DISPLAY_HANDLER(name) void name(kv::host::Window* window, nsint64 x, nsint64 y, nsuint64 wParam)
DISPLAY_HANDLER(display_window_leave_mode);
DISPLAY_HANDLER(display_window_zoom_down);
DISPLAY_HANDLER(display_window_zoom_up);
DISPLAY_HANDLER(display_window_zoom_right_down);
DISPLAY_HANDLER(display_window_zoom_enter);
DISPLAY_HANDLER(display_window_track_move);
DISPLAY_HANDLER(display_window_track_down);
DISPLAY_HANDLER(display_window_track_up);
DISPLAY_HANDLER(display_window_track_double_click);
DISPLAY_HANDLER(display_window_track_enter);
DISPLAY_HANDLER(display_window_seed_move);
DISPLAY_HANDLER(display_window_seed_down);
DISPLAY_HANDLER(display_window_seed_up);
DISPLAY_HANDLER(display_window_seed_leave);
DISPLAY_HANDLER(display_window_seed_enter);
DISPLAY_HANDLER(display_window_measure_move);
DISPLAY_HANDLER(display_window_measure_down);
DISPLAY_HANDLER(display_window_measure_up);
DISPLAY_HANDLER(display_window_measure_leave);
DISPLAY_HANDLER(display_window_measure_enter);
DISPLAY_HANDLER(display_window_spine_move);
DISPLAY_HANDLER(display_window_spine_down);
DISPLAY_HANDLER(display_window_spine_up);
DISPLAY_HANDLER(display_window_spine_right_down);
DISPLAY_HANDLER(display_window_spine_enter);
DISPLAY_HANDLER(display_window_neurite_move);
DISPLAY_HANDLER(display_window_neurite_down);
DISPLAY_HANDLER(display_window_neurite_up);
DISPLAY_HANDLER(display_window_neurite_right_down);
DISPLAY_HANDLER(display_window_neurite_enter);
DISPLAY_HANDLER(display_window_roi_move_handler);
DISPLAY_HANDLER(display_window_roi_down);
DISPLAY_HANDLER(display_window_roi_up);
DISPLAY_HANDLER(display_window_roi_right_down);
DISPLAY_HANDLER(display_window_roi_leave);
DISPLAY_HANDLER(display_window_roi_enter);
DISPLAY_HANDLER(display_window_magnet_move);
DISPLAY_HANDLER(display_window_magnet_down);
DISPLAY_HANDLER(display_window_magnet_up);
DISPLAY_HANDLER(display_window_magnet_enter);
#undef DISPLAY_HANDLER

// The ROI tool's helpers on the current view.
GuiRect display_window_roi_client_rect(tagDisplayWindow* record, const NsCubei* roi, nsboolean inclusive);

// Measure, Spine and Neurite (display_sampling.cpp).
void display_window_measure_sample(kv::host::Window* window, nsint64 x, nsint64 y, nsuint64 wParam);
void display_window_spine_click(kv::host::Window* window, nsint64 x, nsint64 y, nsuint64 wParam);
void display_window_add_spine(_WorkspaceResource* workspace, const NsVector4f* point, const NsVector4f* second,
                              nsuint64 flags);
void display_window_neurite_trace(kv::host::Window* window, nsint64 x, nsint64 y);
// One sample of the workspace's volume with the tracing window's choices
// (jitter, kernel, thresholds): a point sample at p1 with 0 steps; created
// (when given) says whether a sample was taken.
nserror display_window_run_sampler(_WorkspaceResource* workspace, const NsPoint3f* p1, const NsPoint3f* p2,
                                   nsint64 steps, nsfloat* radius, nsfloat* length, nsfloat* contrast,
                                   nsint* created);
// The last sample's length, width, volume and surface area in status fields
// 5..8 (cleared without samples).
void display_window_show_measure_status(_WorkspaceResource* workspace);
void display_window_clear_measure_status();

// ---- context menus (display_commands.cpp) ------------------------------------------------
struct DisplayMenuItem {
    std::string title;  // empty: a separator
    nsint64 tag;
    bool enabled = true;
};
// The items of the view's contextual menu in the mouse mode, ending with
// "NeuronTracer: no show" (tag 0) and, in Zoom mode, the four zoom items.
std::vector<DisplayMenuItem> display_window_context_menu(nsint mode);
// A menu item chosen: its tag becomes the mode's last command, then the mode's handler runs.
void display_window_context_command(kv::host::Window* window, _WorkspaceResource* workspace, nsint mode, nsint64 tag,
                                    nsint64 x, nsint64 y);
void display_window_zoom_command(kv::host::Window* window, nsint64 x, nsint64 y, nsint64 command);
void display_window_spine_command(kv::host::Window* window, _WorkspaceResource* workspace);
void display_window_neurite_command(kv::host::Window* window, _WorkspaceResource* workspace);
void display_window_roi_command(kv::host::Window* window, _WorkspaceResource* workspace);
void display_window_set_last_command(nsint mode, nsint64 tag);

// ---- painting (display_paint.cpp) ---------------------------------------------------------
// Paints the display into the canvas of its main view (client pixels, y down).
void display_window_paint(tagDisplayWindow* record, kv::Canvas& canvas);
// The model renderer's choices shared by the 2-D views and the 3-D view: the
// menus' mode and colour-scheme codes and selections, the flash flags, the
// slice viewer, the classifier in use, and the single colours and palettes
// from the workspace's colours.
struct NsRenderState;
void display_render_state_setup(NsRenderState* state, _WorkspaceResource* workspace);
