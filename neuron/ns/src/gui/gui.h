#pragma once
// The bridge through which the tracing logic and the workspace code, written
// for a Win32 host, reach the tracing windows and the image readers: file
// kinds and the reading of TIFF, LSM and RAW files into an image-file record;
// long operations run with the window's progress sheet; menu items addressed
// by identifier; the open panel; the point and rectangle helpers; and the
// Win32-style system services (messages, message boxes, cursors, dialog items,
// ending dialogs, mouse capture).
//
// Every call takes the host window of a tracing window (or the run context)
// and talks to its controller through NeuronTracerWindowControl, which the
// program's window controllers implement.
#include <cstddef>
#include <string>

#include "neuron/ns/src/std/nsprogress.h"

namespace kv {
struct CursorInfo;
namespace host {
class Window;
class View;
} // namespace host
} // namespace kv

struct _WorkspaceResource;
struct ShollBonfireResult;

// What a tracing window's controller answers (the window bridge's side of it).
class NeuronTracerWindowControl {
public:
    virtual ~NeuronTracerWindowControl() = default;
    virtual kv::host::Window* hostWindow() = 0;
    // The window's message handler (Win32 numbers).
    virtual void SendMessage(nsuint32 message, nsuint64 wParam, nsuint64 lParam) = 0;
    virtual void acquireControl() {}
    virtual _WorkspaceResource* workspace() { return nullptr; }
    // A display window takes the workspace and releases its own; other windows ignore it.
    virtual void setWorkspace(_WorkspaceResource* ws) { (void)ws; }
    virtual nsint currentMouseMode() { return 0; }
    // The progress sheet.
    virtual void updateProgress(nsfloat percent) { (void)percent; }
    virtual void setProgressTitle(const nschar* title) { (void)title; }
    virtual bool wasProgressCancelled() { return false; }
    // Shows the progress sheet on the window with its Cancel reset, and hides
    // it again (the progress runner's runs and the runs on a worker; the sheet
    // is fed on the main thread only).
    virtual void beginProgressSheet() {}
    virtual void endProgressSheet() {}
    // Menu items by identifier.
    virtual void SetMenuItemEnabled(nsint32 id, bool enabled) { (void)id, (void)enabled; }
    virtual void SetMenuItemChecked(nsint32 id, nsint state) { (void)id, (void)state; }
    virtual bool IsMenuItemChecked(nsint32 id) { return (void)id, false; }
    virtual void EnableMenuItems(bool enabled) { (void)enabled; }
    virtual void SetMenuItemsChecked(nsint state) { (void)state; }
    // The display range of a display window.
    virtual void setupDispRangeSlider(nsdouble maximum, nsdouble low, nsdouble high)
    {
        (void)maximum, (void)low, (void)high;
    }
    virtual nsint64 dispMin() { return 0; }
    virtual nsint64 dispMax() { return 0; }
    // The slice slider of a display window, refreshed from the workspace's
    // ROI and the current slice after every paint.
    virtual void setupSliceSlider() {}
    // Marks the window's content for drawing (main thread).
    virtual void redraw() {}
    // Sets one status-bar text (field 0..8).
    virtual void setStatusText(const nschar* text, nsint field) { (void)text, (void)field; }
    // Left, top, right, bottom of the main view's frame; all 0 without one.
    virtual void GetClientRect(nsint32 rect[4]) { rect[0] = rect[1] = rect[2] = rect[3] = 0; }
    // Dialogs: ends the dialog with its result; false for windows that are no dialog.
    virtual bool quit(nsint32 result) { return (void)result, false; }
    // The window's Sholl record (made on first use when create is set); none
    // for windows that keep none.
    virtual ShollBonfireResult* shollRecord(bool create) { return (void)create, nullptr; }
    // Whether the dialog was ended, and its result.
    virtual bool dialogEnded(nsint32* result) { return (void)result, false; }
};

// The controller of a tracing window, none for any other window.
NeuronTracerWindowControl* gui_window_control(kv::host::Window* window);

// ---- image files ----
enum { GUI_FILE_OTHER = 0, GUI_FILE_TIFF = 1, GUI_FILE_RAW = 2, GUI_FILE_LSM = 3 };
nsint gui_file_type(const nschar* file_name);

struct GuiImageFile {
    nsuint64 width, height, length;
    nspointer pixels; // malloc'ed; none when the caller gave the buffer, or for RAW files
    nsint64 bits;
    nsint32 valid;
};
void gui_image_file_init(GuiImageFile* file);
void gui_image_file_free(GuiImageFile* file);

// The TIFF reader's error numbers (1-11) as the application's codes.
nsint gui_tiff_error_code(nsint tiff_error);

// Application codes; each failure is also stored as the last error.
nsint gui_read_image_file(GuiImageFile* file, nspointer buffer, nssize buffer_size, const nschar* file_name,
                          NsProgress* progress, nsuint64* max_intensity);
nsint gui_read_image_file_alloc(GuiImageFile* file, const nschar* file_name, NsProgress* progress,
                                nsuint64* max_intensity);
nsint gui_read_image_file_into(GuiImageFile* file, const nschar* file_name, nspointer buffer, nssize buffer_size,
                               nsuint64* max_intensity);
nsint gui_read_tiff_file(GuiImageFile* file, nspointer buffer, nssize buffer_size, const nschar* file_name,
                         NsProgress* progress, nsboolean is_lsm, nsuint64* max_intensity);

// ---- progress runs ----
struct GuiProgressContext;
typedef void (*GuiProgressJob)(GuiProgressContext* context, nspointer param);

// Runs the job at once on the calling thread, with the window's progress
// sheet; a run started while another runs returns 0 and runs nothing.
nsint gui_progress_run(kv::host::Window* window, nspointer param, GuiProgressJob job, nspointer data, nspointer extra,
                       nsint* cancelled);
void gui_progress_args(GuiProgressContext* context, nspointer* data, nspointer* extra);
void gui_progress_update(GuiProgressContext* context, nsfloat percent);
void gui_progress_set_title(GuiProgressContext* context, const nschar* title);
nsboolean gui_progress_cancelled(GuiProgressContext* context);
void gui_progress_done(GuiProgressContext* context, nsint status);
// The run in progress (none between runs); a job sets itself current when it starts.
GuiProgressContext* gui_progress_current();
void gui_progress_set_current(GuiProgressContext* context);
void gui_set_busy(nsboolean busy);
nsboolean gui_is_busy();

// Callbacks bound to the run in progress, for the library's progress records.
nsboolean gui_run_cancelled();
void gui_run_update(nsfloat percent);
void gui_run_set_title(const nschar* title);
void gui_run_set_title_keep(const nschar** slot, const nschar* title);
// A progress record whose callbacks forward to the run in progress.
NsProgress* workspace_progress_init(NsProgress* progress);

// ---- menus ----
void gui_set_menu_item_enabled(kv::host::Window* window, nsint32 id, nsboolean enabled);
void gui_set_menu_item_checked(kv::host::Window* window, nsint32 id, nsint checked);
nsboolean gui_is_menu_item_checked(kv::host::Window* window, nsint32 id);
void gui_enable_menu_items(kv::host::Window* window, nsboolean enabled);
void gui_check_menu_items(kv::host::Window* window, nsint checked);
inline void gui_draw_menu_bar(kv::host::Window*) {}

// ---- open panel ----
// 1 when a file was chosen (its path in the buffer, cut to the buffer size),
// else 0. The working directory stays as it is.
nsint gui_open_file_panel(kv::host::Window* window, const nschar* title, nschar* path, std::size_t path_size,
                          const nschar* const* file_types, std::size_t num_file_types, const nschar* folder);

// The save panel, as a sheet on the window: 1 when a path was chosen (in the
// buffer, cut to its size), else 0. The name field starts with the last
// component of start_path and the panel in its folder (when given).
nsint gui_save_file_panel(kv::host::Window* window, const nschar* title, const nschar* message, nschar* path,
                          std::size_t path_size, const nschar* const* file_types, std::size_t num_file_types,
                          const nschar* start_path);

// ---- points and rectangles ----
struct GuiVector3 {
    nsint64 x, y, z;
};
struct GuiPoint {
    nsint64 x, y;
};
struct GuiRect {
    nsint32 left, top, right, bottom;
};
void gui_vector3_set(GuiVector3* v, nsint64 x, nsint64 y, nsint64 z);
void gui_point_set(GuiPoint* p, nsint64 x, nsint64 y);
void gui_point_add(const GuiPoint* a, const GuiPoint* b, GuiPoint* sum);
void gui_point_sub(const GuiPoint* a, const GuiPoint* b, GuiPoint* difference);
void gui_rect_set(GuiRect* r, nsint32 left, nsint32 top, nsint32 right, nsint32 bottom);
void gui_rect_center_x(GuiRect* r, const GuiRect* reference);
void gui_rect_center_y(GuiRect* r, const GuiRect* reference);
const nschar* gui_after_last_char(const nschar* text, nschar c);

// ---- Win32-style services ----
// Packs a position or size: vertical in bits 16..31, horizontal in bits 0..15,
// each truncated toward zero and cut to 16 bits; sign-extended to 64 bits.
nsuint64 gui_pack_position(nsdouble horizontal, nsdouble vertical);

// To a window: its controller's message handler; result 0. None does nothing.
nsint64 gui_send_message(kv::host::Window* window, nsuint32 message, nsuint64 wParam, nsuint64 lParam);
// To a control of a tracing window or dialog: the combo-box, slider and
// check-box messages (Win32 numbers; the check-box and other combo-box
// messages + 0xF000). The item text goes into a buffer of buffer_size bytes.
nsint64 gui_send_control_message(kv::host::View* control, nsuint32 message, nsuint64 wParam, nsuint64 lParam,
                                 std::size_t buffer_size = 0);

// A modal alert; the value of the button pressed (1 Ok, 2 Cancel, 6 Yes, 7 No).
nsint gui_message_box(kv::host::Window* window, const nschar* text, const nschar* title, nsuint32 type);

// Cursors: by the Win32 predefined identifier, or by tool-cursor name; none
// for identifiers and names not in their tables. Each is one object for the
// life of the process.
const kv::CursorInfo* gui_load_cursor_id(nsuint64 id);
const kv::CursorInfo* gui_load_cursor_named(const nschar* name);
// With index -12 the cursor becomes the current cursor; other indexes do nothing.
void gui_set_class_cursor(kv::host::Window* window, nsint32 index, const kv::CursorInfo* cursor);
void gui_set_item_text(kv::host::Window* window, nsint64 tag, const nschar* text);
void gui_end_dialog(kv::host::Window* window, nsint32 result);
// AppKit-style hosts deliver a drag to the view where it began: nothing to do.
inline void gui_set_capture(kv::host::Window*) {}
inline void gui_release_capture() {}
