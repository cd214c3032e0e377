#pragma once
// The 3-D window of a tracing window: a plain record that holds the window's
// state, its camera and a table of callbacks, and one window procedure that
// works off the numbered messages the window's controller sends it (resize,
// keys, commands, timer ticks, mouse, wheel, mouse mode, spinning). What the
// scene shows comes through the callbacks; the window itself draws nothing.
//
// The record lives with the tracing window and outlives the 3-D window,
// which comes and goes; its window is reached through OglWindowHost, which
// the program's controller implements. Main thread only; every operation
// that draws runs with the view's OpenGL context current.
#include <cstddef>

#include "neuron/app/oglInteractor.h"
#include "neuron/nsGeom3d.h"
#include "neuron/ns/src/model/nsmodel.h"

namespace kv {
struct CursorInfo;
namespace host {
class Window;
}
} // namespace kv

struct _OpenGLWindow;

typedef void (*OglCallback)(_OpenGLWindow* ogl, void* user_data);
typedef void (*OglCommandCallback)(_OpenGLWindow* ogl, void* user_data, nsint32 tag);
typedef void (*OglTimerCallback)(_OpenGLWindow* ogl, void* user_data, nsuint64 timer_id);
typedef void (*OglKeyCallback)(_OpenGLWindow* ogl, void* user_data, nsint code);

// What the record asks of its window.
class OglWindowHost {
public:
    virtual ~OglWindowHost() = default;
    virtual kv::host::Window* oglHostWindow() = 0;
    // Shows the window and brings it to the front (enabled), or not.
    virtual void oglEnable(bool enabled) = 0;
    // Puts the window, at its size, in the middle of its screen.
    virtual void oglCenter() = 0;
    virtual void oglSetTitle(const nschar* title) = 0;
    // Makes the view's OpenGL context current; false when it has none yet.
    virtual bool oglMakeCurrent() = 0;
    // Marks the view for drawing.
    virtual void oglUpdate() = 0;
    virtual void oglSetCursor(const kv::CursorInfo* cursor) = 0;
    virtual void oglCheckMenuItem(nsint32 tag, nsint checked) = 0;
    // The repeating timer whose ticks arrive as message 275 with the identifier.
    virtual void oglBeginTimer(nsint milliseconds, nsuint64 timer_id) = 0;
    virtual void oglKillTimer() = 0;
    // A wheel zoom step was made: the host reports when the wheel has been
    // quiet for a moment through ogl_window_wheel_stopped.
    virtual void oglWheelZoomed() = 0;
    // Closes the window (the record's close handling runs before it returns).
    virtual void oglClose() = 0;
    // The view's client rectangle: left, top, right, bottom.
    virtual void oglClientRect(nsint32 rect[4]) = 0;
};

// A GL light number followed by its position, diffuse, ambient and specular.
struct OglLight {
    nsuint32 light;
    nsfloat position[4];
    nsfloat diffuse[4];
    nsfloat ambient[4];
    nsfloat specular[4];
};

enum : nsuint32 {
    OGL_MSG_SIZE = 5,
    OGL_MSG_KEYDOWN = 256,
    OGL_MSG_KEYUP = 257,
    OGL_MSG_SYSKEYDOWN = 260,
    OGL_MSG_SYSKEYUP = 261,
    OGL_MSG_COMMAND = 273,
    OGL_MSG_TIMER = 275,
    OGL_MSG_MOUSEMOVE = 512,
    OGL_MSG_LBUTTONDOWN = 513,
    OGL_MSG_LBUTTONUP = 514,
    OGL_MSG_LBUTTONDBLCLK = 515,
    OGL_MSG_RBUTTONDOWN = 516,
    OGL_MSG_RBUTTONUP = 517,
    OGL_MSG_MOUSEWHEEL = 522,
    OGL_MSG_NOTIFY = 1025,        // the tracing window's image was closed
    OGL_MSG_SET_MOUSE_MODE = 1027,  // the new mode in lParam
    OGL_MSG_SPIN_START = 1035,
    OGL_MSG_SPIN_STOP = 1036
};

enum : nsuint64 { OGL_SPIN_TIMER_ID = 101 };
enum { OGL_NUM_MOUSE_MODES = 8, OGL_NUM_CURSORS = 11 };

struct _OpenGLWindow {
    // identity
    void* app_context;
    kv::host::Window* parent;
    kv::host::Window* window;       // the 3-D window while it exists
    void* reserved;
    kv::host::Window* open_window;  // non-null exactly while the 3-D window exists
    OglWindowHost* host;            // the window's controller while it exists
    // window state
    nsint enabled;
    nsint ready;                    // drawing happens only while set
    nsint x, y;                     // -1: centre the window when it opens
    nsint width, height;
    // names
    const nschar* name;
    const nschar* menu_name;
    const nschar* icon_name;
    const nschar* title;
    // command
    nsint last_command;
    nsint color_bits;
    nsint depth_bits;
    // GL settings
    nsfloat clear_color[4];
    nsfloat clear_depth;
    nsfloat field_of_view;          // degrees
    nsfloat near_plane, far_plane;
    nsint orthographic;
    nsfloat ortho_left, ortho_right, ortho_top, ortho_bottom, ortho_near, ortho_far;
    nsfloat gl_spare[3];
    // mouse
    nsint prev_x, prev_y, curr_x, curr_y;
    nsuint flags;                   // first argument of the last mouse message
    // the scene's overlay text (stored by the scene, not drawn)
    const nschar* overlay_text;
    _Interactor camera;
    // callbacks
    void* user_data;
    OglCommandCallback command;
    OglCallback pre_draw;
    OglCallback draw;
    OglCallback spare_callback;
    OglCallback close;
    OglCallback gl_ready;
    OglTimerCallback timer;
    OglKeyCallback keys[256];
    // display lists
    nsuint32 display_lists[3];
    // flags
    nsint creating;
    nsint created;
    nsint fast_drawing_allowed;     // a drag that may draw fast runs
    nsint dragging;                 // set on each drag step while fast drawing is allowed
    nsint flag_spare;
    nsint wheel_zoom;               // set while the wheel zooms
    // GL names
    nsuint32 textures[3];
    nsuint32 first_list;            // first of 128 lists reserved at GL start
    nsint gl_names_spare;
    // picking
    NsPoint3s picked_voxel;
    nsint found;
    NsRay3d pick_ray;
    NsLine3d pick_line;
    // selection
    NsDragRect drag_rect;
    nsint button_down;
    nsint captured;
    // cursors
    const kv::CursorInfo* cursors[OGL_NUM_CURSORS];
    nsint cursor_index;
    // region drag
    nsint roi_changed;
    nsint roi_down_x, roi_down_y;
    nsint roi_curr_x, roi_curr_y;
    nsdouble roi_down_point[3];
    nsdouble roi_anchor[3];
    nsint roi_face_index;
    nsint roi_axis;
    nsint16* roi_coordinate;
    nsdouble roi_accumulated;
    nsdouble roi_lower, roi_upper;
    nsint roi_lower_voxel, roi_upper_voxel;
};

// ---- process-wide state ---------------------------------------------------------------
// The current 3-D record (made current by its windows' acquireControl).
_OpenGLWindow* ogl_current();
void ogl_set_current(_OpenGLWindow* ogl);
// The matrices of the last scene drawing, for unprojecting mouse positions.
nsdouble* ogl_modelview_matrix();
nsdouble* ogl_projection_matrix();
// The 3-D window's mouse mode: -1 none, 0 zoom, 1 track, 2 seed, 3 measure,
// 4 spine, 5 neurite, 6 region of interest, 7 magnet (track at start).
nsint ogl_mouse_mode();
// The spin timer's flag and speed (1 at start; doubles per start up to 1024).
nsint ogl_spin_running();
nsint ogl_spin_speed();

// The handlers a mouse mode gives the window procedure (any may be none):
// each gets (record, x, y, first argument of the message).
typedef void (*OglMouseHandler)(_OpenGLWindow* ogl, nsint x, nsint y, nsuint64 flags);
struct OglMouseModeHandlers {
    OglMouseHandler move, down, up, right_down;
};
// Installs the handlers of a mode (the track mode's are the camera's).
void ogl_set_mouse_mode_handlers(nsint mode, const OglMouseModeHandlers& handlers);

// ---- the record and its window -------------------------------------------------------------
void ogl_window_init(_OpenGLWindow* ogl, void* app_context, kv::host::Window* parent);
// Makes the window; 1 on success (the created flag).
nsint ogl_window_create(_OpenGLWindow* ogl);
void ogl_window_create_controller(_OpenGLWindow* ogl);
// What makes the 3-D window's controller for a record (installed at start by
// the program); it stores the window and host in the record, or returns false.
typedef bool (*OglWindowCreator)(_OpenGLWindow* ogl);
void ogl_window_set_creator(OglWindowCreator creator);
// The window's controller calls these when its window has gone (the close
// callback runs, the record forgets the window).
void ogl_window_closed(_OpenGLWindow* ogl);
// Closes the record's window when it has one.
void ogl_window_close(_OpenGLWindow* ogl);
// Whether the record's window exists.
bool ogl_window_is_open(const _OpenGLWindow* ogl);

// The window procedure: 0, or for message 256 the result of the key handler.
nsint64 ogl_window_proc(_OpenGLWindow* ogl, nsuint32 message, nsuint64 wParam, nsuint64 lParam);
void ogl_window_redraw(_OpenGLWindow* ogl);
void ogl_window_enable(_OpenGLWindow* ogl, nsint flag);
void ogl_window_center(_OpenGLWindow* ogl);
// Height 0 counts as 1; viewport, projection and the camera's size.
void ogl_window_resize(_OpenGLWindow* ogl, nsint width, nsint height);
// A wheel step (signed wheel value) at (x, y) of the flipped view.
void ogl_window_wheel(_OpenGLWindow* ogl, nsint wheel, nsint x, nsint y);
// The wheel has been quiet: the scene draws at full quality again.
void ogl_window_wheel_stopped(_OpenGLWindow* ogl);
// The drawing state the first drawing sets up and every frame draws in: depth
// test, back faces culled, smooth shading, filled polygons, counter-clockwise
// front faces.
void ogl_window_gl_state();
// The first drawing's OpenGL set-up (that state, the clear colour and depth,
// the textures and lists); 1.
nsint ogl_window_gl_init(_OpenGLWindow* ogl);
// One frame: the pre-draw callback, the camera, the draw callback.
void ogl_window_draw(_OpenGLWindow* ogl);
// Message 1025 to the record's window.
void ogl_window_notify(_OpenGLWindow* ogl);

void ogl_set_light(const OglLight* light);
void ogl_set_perspective(_OpenGLWindow* ogl, nsfloat field_of_view, nsfloat aspect, nsfloat near_plane,
                         nsfloat far_plane);
void ogl_check_menu_item(_OpenGLWindow* ogl, nsint32 tag, nsint checked);
void ogl_delete_display_list_1(_OpenGLWindow* ogl);
void ogl_delete_display_list_2(_OpenGLWindow* ogl);
void ogl_delete_display_list_3(_OpenGLWindow* ogl);
// The current record's dragging flag (used by the display window).
void ogl_set_dragging(nsint flag);
void ogl_test_and_set_dragging(nsint* out);

// The spin timer: a start while it runs doubles the speed (up to 1024).
void ogl_spin_start(_OpenGLWindow* ogl, nsint interval_ms);
void ogl_spin_stop(_OpenGLWindow* ogl);
void ogl_kill_timer(_OpenGLWindow* ogl);

// The camera reset to look at the current workspace's volume along an axis
// (0 XY, 1 ZY turned -90 degrees about y, 2 XZ turned about x) from where the
// larger of the two extents in view fills the field; its size the view's.
void reset_3d_view(_OpenGLWindow* ogl, nsint view);
// The distance from which an extent of that size (the larger of the two) fills the view.
nsfloat ogl_view_distance(nsfloat a, nsfloat b);

// The 3-D mouse modes' activation: the mode's cursor.
void ogl_mouse_mode_activate(_OpenGLWindow* ogl, nsint mode);

// Drawing helpers, one begin/end pair each (angles in radians; a ring of
// 4 * slices + 1 vertices, one for slices <= 0).
void ogl_draw_cylinder(_OpenGLWindow* ogl, nsint slices, nsint cap, nsfloat radius1, nsfloat radius2,
                       nsfloat height);
void ogl_draw_cone(_OpenGLWindow* ogl, nsint slices, nsint cap, nsfloat radius, nsfloat height);
void ogl_draw_cone_capped(_OpenGLWindow* ogl, nsint slices, nsfloat radius, nsfloat height);
