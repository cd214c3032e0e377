/*
 * Keeps the 3-D view's window record and turns its messages into camera moves, tool calls and
 * redraws. Messages enter through ogl_window_proc, which passes mouse events to the handlers of
 * the current mouse mode and keys, commands and timer ticks to the record's callbacks. The
 * handlers here change the camera through the interactor functions and then ask the host for an
 * update; ogl_window_draw applies that camera around the draw callback. Mouse mode, spin, matrices
 * and creator live in one process-wide state shared by all records. The creator has to be set
 * before a window is made, and the functions that issue GL calls need a current context.
 */
#include "neuron/app/oglWindow.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "neuron/app/oglTools.h"
#include "neuron/app/tracingKeys.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/app_options.h"
#include "neuron/ns/src/gui/display_window.h"
#include "neuron/ns/src/gui/gui.h"
#include "neuron/ns/src/gui/workspace.h"
#include "platform/host.h"

namespace {

// One set for the whole process, so a change of mode or spin made through one record holds for any
// other. A mouse mode of -1 means none; mode 1, the start value, is the track mode.
struct OglState {
    _OpenGLWindow* current = nullptr;
    nsdouble modelview[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    nsdouble projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    nsint mouse_mode = 1;
    nsint spin_running = 0;
    nsint spin_speed = 1;
    OglWindowCreator creator = nullptr;
    OglMouseModeHandlers handlers[OGL_NUM_MOUSE_MODES] = {};
};

// Built on the first call, so handlers or a creator can be registered before anything else here
// has run.
OglState& state()
{
    static OglState s;
    return s;
}

// Sign-extends bits 0 to 15: 0xFFF6 gives -10, not 65526. A drag that leaves the window to the
// left or top reports such negative coordinates.
nsint signedLow(nsuint64 v)
{
    return nsint(nsint16(nsuint16(v & 0xFFFF)));
}

// The same for bits 16 to 31, which hold a mouse message's y and a wheel message's turn; 0xFF88
// there gives -120.
nsint signedHigh(nsuint64 v)
{
    return nsint(nsint16(nsuint16((v >> 16) & 0xFFFF)));
}

// The track mode: the camera follows the drag.
void trackMove(_OpenGLWindow* ogl, nsint x, nsint y, nsuint64)
{
    // The permission is given by trackDown and withdrawn by trackUp, so moving the mouse without a
    // press never marks the record as dragging.
    if (ogl->fast_drawing_allowed)
        ogl->dragging = 1;
    // Window y grows downward, so it is negated here just as in trackDown; both must use the same
    // sign or the first move would jump.
    if (interactor_drag(&ogl->camera, x, -y))
        ogl_window_redraw(ogl);
}

void trackDown(_OpenGLWindow* ogl, nsint x, nsint y, nsuint64 flags)
{
    ogl->fast_drawing_allowed = 1;
    // Stays 0 until the first move, so a click without movement does not count as a drag.
    ogl->dragging = 0;
    // The override of the mode follows the begin and lasts until interactor_end. With both keys
    // held Control wins, its bit 8 being tested before Shift's 4.
    interactor_begin(&ogl->camera, ogl->window, x, -y);
    // Control translates and Shift zooms for this drag only.
    if (flags & 8)
        interactor_set_mode(&ogl->camera, INTERACTOR_TRANSLATE);
    else if (flags & 4)
        interactor_set_mode(&ogl->camera, INTERACTOR_ZOOM);
}

void trackUp(_OpenGLWindow* ogl, nsint, nsint, nsuint64)
{
    // Both flags are cleared before the redraw, so the frame that ends a drag is drawn with
    // dragging at 0.
    ogl->fast_drawing_allowed = 0;
    ogl->dragging = 0;
    interactor_end(&ogl->camera);
    ogl_window_redraw(ogl);
}

// The camera mode chosen by tag (the contextual menu's items).
nsint cameraModeOfTag(nsuint64 tag)
{
    switch (tag) {
    case 76790: return INTERACTOR_ROTATE;
    case 76791: return INTERACTOR_ZOOM;
    case 76792: return INTERACTOR_TRANSLATE;
    case 76793: return INTERACTOR_ROLL;
    default: return 0;
    }
}

void trackRightDown(_OpenGLWindow* ogl, nsint, nsint, nsuint64 flags)
{
    // The flags can carry a menu tag in place of button bits. A plain right press matches none of
    // the tags, gives 0 and leaves the camera's mode alone.
    if (const nsint mode = cameraModeOfTag(flags))
        interactor_set_mode(&ogl->camera, mode);
}

const OglMouseModeHandlers& handlersOf(nsint mode)
{
    static const OglMouseModeHandlers none{};
    static const OglMouseModeHandlers track{trackMove, trackDown, trackUp, trackRightDown};
    // The built-in track handlers serve mode 1 until a move or down handler is registered for it;
    // from then on the table's entry is used whole, with no mixing of the two.
    if (mode == 1 && !state().handlers[1].move && !state().handlers[1].down)
        return track;
    // Keeps -1 and other modes outside the table from indexing it; they get an entry whose
    // handlers are all null.
    if (mode < 0 || mode >= OGL_NUM_MOUSE_MODES)
        return none;
    return state().handlers[mode];
}

// Indexed by mouse mode. Slot 6 is null because ogl_mouse_mode_activate gives the region tool
// three cursors of its own.
const nschar* const kModeCursors[OGL_NUM_MOUSE_MODES] = {
    "ZOOM_IN_TOOL_CURSOR", "DRAG_TOOL_CURSOR",    "SEED_TOOL_CURSOR", "RAY_TOOL_CURSOR",
    "SPINE_TOOL_CURSOR",   "NEURITE_TOOL_CURSOR", nullptr,            "MAGNET_TOOL_CURSOR"};

void setCursor(_OpenGLWindow* ogl, const kv::CursorInfo* cursor)
{
    if (ogl->host && cursor)
        ogl->host->oglSetCursor(cursor);
}

// Message 1027: a new 3-D mouse mode.
void setMouseMode(_OpenGLWindow* ogl, nsint mode)
{
    OglState& s = state();
    if (mode == s.mouse_mode)
        return;
    // The arrow goes up first, so a new mode without a cursor, -1 included, does not keep the old
    // tool's.
    if (s.mouse_mode != -1)
        setCursor(ogl, gui_load_cursor_id(32512));
    s.mouse_mode = mode;
    if (mode != -1)
        ogl_mouse_mode_activate(ogl, mode);
}

// The ring of a cylinder or cone: n = 4 slices + 1 angles, step (pi / 2) / slices.
nsint ringCount(nsint slices)
{
    // The slices count per quarter turn: 8 give 33 angles a step of pi/16 apart, the last falling
    // on the first to close the ring. Zero or fewer give a single angle and a step of 0.
    return slices <= 0 ? 1 : 4 * slices + 1;
}

double ringStep(nsint slices)
{
    return slices <= 0 ? 0.0 : (3.14159265358979323846 / 2.0) / double(slices);
}

// Draws the disc at y = 0 that closes the lower end, facing down.
void capFan(nsint slices, nsfloat radius)
{
    const nsint n = ringCount(slices);
    const double step = ringStep(slices);
    glBegin(GL_TRIANGLE_FAN);
    glNormal3f(0, -1, 0);
    glVertex3f(0, 0, 0);
    for (nsint i = 0; i < n; ++i) {
        // Runs backwards from a full turn, so the triangles are counter-clockwise seen from below.
        // Counting upward would turn the disc's back to the viewer and face culling would drop it.
        const double a = 2 * 3.14159265358979323846 - step * i;
        glVertex3f(nsfloat(radius * std::cos(a)), 0, nsfloat(-radius * std::sin(a)));
    }
    glEnd();
}

} // namespace

// ---- process-wide state ---------------------------------------------------------------

_OpenGLWindow* ogl_current()
{
    return state().current;
}

void ogl_set_current(_OpenGLWindow* ogl)
{
    state().current = ogl;
}

// Hands out the shared array itself, not a copy: what is written through the pointer is what later
// callers read.
nsdouble* ogl_modelview_matrix()
{
    return state().modelview;
}

nsdouble* ogl_projection_matrix()
{
    return state().projection;
}

nsint ogl_mouse_mode()
{
    return state().mouse_mode;
}

nsint ogl_spin_running()
{
    return state().spin_running;
}

nsint ogl_spin_speed()
{
    return state().spin_speed;
}

// The handlers are copied into the table, replacing the mode's earlier ones; a mode out of range
// is ignored.
void ogl_set_mouse_mode_handlers(nsint mode, const OglMouseModeHandlers& handlers)
{
    if (mode >= 0 && mode < OGL_NUM_MOUSE_MODES)
        state().handlers[mode] = handlers;
}

// ---- the record and its window -------------------------------------------------------------

void ogl_window_init(_OpenGLWindow* ogl, void* app_context, kv::host::Window* parent)
{
    // The window's controller, when one is open, keeps its link to the record.
    OglWindowHost* host = ogl->host;
    // These links and the camera are carried over the reset below. All other fields, callbacks
    // included, return to their defaults and have to be set after this call.
    kv::host::Window* window = ogl->window;
    kv::host::Window* open = ogl->open_window;
    const _Interactor camera = ogl->camera;
    *ogl = _OpenGLWindow{};
    ogl->host = host;
    ogl->window = window;
    ogl->open_window = open;
    ogl->camera = camera;
    ogl->app_context = app_context;
    ogl->parent = parent;
    ogl->enabled = 1;
    ogl->ready = 1;
    // A position of -1 means none was chosen; ogl_window_create_controller then centres the
    // window.
    ogl->x = ogl->y = -1;
    ogl->width = ogl->height = 600;
    ogl->color_bits = 32;
    ogl->depth_bits = 16;
    ogl->clear_color[3] = 1;
    ogl->clear_depth = 1;
    ogl->field_of_view = 45;
    ogl->near_plane = 1;
    ogl->far_plane = 1024;
    ogl->ortho_left = -1;
    ogl->ortho_right = 1;
    ogl->ortho_top = 1;
    ogl->ortho_bottom = -1;
    ogl->ortho_near = -1;
    ogl->ortho_far = 1;
    ogl->prev_x = ogl->prev_y = ogl->curr_x = ogl->curr_y = -1;
    interactor_init(&ogl->camera);
}

void ogl_window_set_creator(OglWindowCreator creator)
{
    state().creator = creator;
}

nsint ogl_window_create(_OpenGLWindow* ogl)
{
    // Set while the window is being made. Clearing it afterwards here also covers the failures,
    // where the controller function returns early.
    ogl->creating = 1;
    ogl_window_create_controller(ogl);
    ogl->creating = 0;
    return ogl->created;
}

void ogl_window_create_controller(_OpenGLWindow* ogl)
{
    OglState& s = state();
    if (ogl->host) {
        // A window that is open is not made twice: it comes to the front.
        ogl->created = 1;
        ogl_window_enable(ogl, ogl->enabled);
        return;
    }
    // Cleared first so that a failure reports 0. Success takes a creator that returns true and has
    // also filled in the record's host.
    ogl->created = 0;
    if (!s.creator || !s.creator(ogl) || !ogl->host)
        return;
    ogl->open_window = ogl->window;
    ogl->creating = 0;
    ogl->created = 1;
    if (ogl->x == -1 || ogl->y == -1)
        ogl_window_center(ogl);
    // The current mode once more, so that its cursor shows in the new window.
    const nsint mode = s.mouse_mode;
    s.mouse_mode = -1;
    s.mouse_mode = mode;
    // Called directly, since setMouseMode returns at once when the mode is unchanged.
    if (mode != -1)
        ogl_mouse_mode_activate(ogl, mode);
    ogl->host->oglUpdate();
    ogl_window_enable(ogl, ogl->enabled);
    if (ogl->parent)
        ogl->host->oglSetTitle(ogl->parent->title().c_str());
}

void ogl_window_closed(_OpenGLWindow* ogl)
{
    // The host link marks an open window, so a second call returns here and the close callback
    // runs once per opening.
    if (!ogl || !ogl->host)
        return;
    OglState& s = state();
    // The timer has to be stopped before the host link is cleared below, as it is reached through
    // that link.
    if (s.spin_running) {
        ogl->host->oglKillTimer();
        s.spin_running = 0;
        s.spin_speed = 1;
    }
    ogl->host = nullptr;
    ogl->window = nullptr;
    ogl->open_window = nullptr;
    ogl->created = 0;
    ogl->wheel_zoom = 0;
    ogl->dragging = 0;
    ogl->fast_drawing_allowed = 0;
    // Comes last, so the callback finds a record that already reads as closed.
    if (ogl->close)
        ogl->close(ogl, ogl->user_data);
}

void ogl_window_close(_OpenGLWindow* ogl)
{
    if (ogl && ogl->host)
        ogl->host->oglClose();
}

bool ogl_window_is_open(const _OpenGLWindow* ogl)
{
    return ogl && ogl->open_window;
}

nsint64 ogl_window_proc(_OpenGLWindow* ogl, nsuint32 message, nsuint64 wParam, nsuint64 lParam)
{
    if (!ogl)
        return 0;
    OglState& s = state();
    const nsint x = signedLow(lParam), y = signedHigh(lParam);
    const OglMouseModeHandlers& mode = handlersOf(s.mouse_mode);
    // The mouse messages: position bookkeeping, then the mode's handler.
    auto mouse = [&](OglMouseHandler handler) {
        // Without a workspace the event is dropped whole: neither the stored positions nor the
        // flags change.
        if (!app_current_workspace())
            return;
        // Shifted before the handler runs, so it can take the movement as current minus previous
        // position.
        ogl->prev_x = ogl->curr_x;
        ogl->prev_y = ogl->curr_y;
        ogl->curr_x = x;
        ogl->curr_y = y;
        ogl->flags = nsuint(wParam);
        if (handler)
            handler(ogl, x, y, wParam);
    };
    switch (message) {
    case OGL_MSG_SIZE:
        ogl_window_resize(ogl, nsint(lParam & 0xFFFF), nsint((lParam >> 16) & 0xFFFF));
        break;
    case OGL_MSG_KEYDOWN: {
        const nsint code = nsint(nsint64(wParam));
        // The record's own key handler runs first here, and the application gets the key in any
        // case; its answer is the message's result.
        if (code >= 0 && code <= 255 && ogl->keys[code])
            ogl->keys[code](ogl, ogl->user_data, code);
        return app_key_down(code, 0, lParam);
    }
    case OGL_MSG_KEYUP:
    case OGL_MSG_SYSKEYUP: display_window_key_up(nsint(nsint64(wParam))); break;
    case OGL_MSG_SYSKEYDOWN: {
        const nsint code = nsint(nsint64(wParam));
        // The other way round from a plain key: the record's handler runs only if the application
        // did not take the key.
        if (!app_key_down(code, 1, lParam) && code >= 0 && code <= 255 && ogl->keys[code])
            ogl->keys[code](ogl, ogl->user_data, code);
        break;
    }
    case OGL_MSG_COMMAND:
        if (wParam > 65535)
            break;
        ogl->last_command = nsint(wParam);
        if (ogl->command)
            ogl->command(ogl, ogl->user_data, nsint32(wParam));
        break;
    case OGL_MSG_TIMER:
        if (ogl->timer)
            ogl->timer(ogl, ogl->user_data, wParam);
        break;
    case OGL_MSG_MOUSEMOVE: mouse(mode.move); break;
    case OGL_MSG_LBUTTONDOWN: mouse(mode.down); break;
    case OGL_MSG_LBUTTONUP: mouse(mode.up); break;
    // In the remaining modes a right press still updates the stored position and flags, but no
    // handler runs.
    case OGL_MSG_RBUTTONDOWN:
        // Only the track, spine, neurite and region modes take the right button.
        mouse(s.mouse_mode == 1 || (s.mouse_mode >= 4 && s.mouse_mode <= 6) ? mode.right_down : nullptr);
        break;
    case OGL_MSG_RBUTTONUP: mouse(nullptr); break;
    case OGL_MSG_MOUSEWHEEL:
        // A wheel turned while a button is held (bits 1 and 2) zooms nothing.
        if (!(wParam & 3))
            ogl_window_wheel(ogl, signedHigh(wParam), x, y);
        break;
    case OGL_MSG_NOTIFY:
        // The tracing window's image is gone: the 3-D window closes rather than
        // draw a workspace that no longer holds it.
        ogl_window_close(ogl);
        break;
    // The new mode comes in the second argument, as the display window takes it.
    case OGL_MSG_SET_MOUSE_MODE: setMouseMode(ogl, nsint(nsint64(lParam))); break;
    case OGL_MSG_SPIN_START: ogl_spin_start(ogl, 1); break;
    case OGL_MSG_SPIN_STOP: ogl_spin_stop(ogl); break;
    default: break;
    }
    return 0;
}

void ogl_window_redraw(_OpenGLWindow* ogl)
{
    if (ogl && ogl->host)
        ogl->host->oglUpdate();
}

void ogl_window_enable(_OpenGLWindow* ogl, nsint flag)
{
    ogl->enabled = flag;
    if (ogl->host)
        ogl->host->oglEnable(flag != 0);
}

void ogl_window_center(_OpenGLWindow* ogl)
{
    if (ogl->host)
        ogl->host->oglCenter();
}

void ogl_window_resize(_OpenGLWindow* ogl, nsint width, nsint height)
{
    // A window shrunk to nothing reports height 0, which would divide by zero in the aspect ratio
    // below. The record and camera then store 1 too.
    if (height == 0)
        height = 1;
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    if (ogl->orthographic)
        glOrtho(ogl->ortho_left, ogl->ortho_right, ogl->ortho_bottom, ogl->ortho_top, ogl->ortho_near,
                ogl->ortho_far);
    else
        gluPerspective(ogl->field_of_view, double(width) / double(height), ogl->near_plane, ogl->far_plane);
    // Left selected on purpose of the drawing code: ogl_window_draw pushes and pops whichever
    // matrix stack is current.
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    ogl->width = width;
    ogl->height = height;
    interactor_set_size(&ogl->camera, width, height);
}

void ogl_window_wheel(_OpenGLWindow* ogl, nsint wheel, nsint x, nsint y)
{
    HWorkspace ws = app_current_workspace();
    // The wheel makes a small camera drag of its own, which would end a drag already under way.
    if (!ws || ogl->button_down || ogl->dragging || ogl->camera.dragging)
        return;
    ogl->wheel_zoom = 1;
    _Interactor* camera = &ogl->camera;
    // One turn of the wheel is played as a complete zoom drag: begin, one vertical move, end.
    interactor_begin(camera, ogl->window, x, -y);
    interactor_set_mode(camera, INTERACTOR_ZOOM);
    const nsfloat depth = workspace_voxel_info(ws)->size.z;
    // The step grows with the camera's distance in slices, but is at least an eighth of the view's
    // height. With tz 2000, a voxel depth of 2 and height 600 it is max(150, 75) = 150; with tz
    // 600 it is max(45, 75) = 75. A depth of 0 skips the division and leaves the minimum.
    const nsint byDistance = depth > 0 ? nsint(std::trunc(camera->tz / depth * 0.15f)) : 0;
    const nsint step = std::max(byDistance, camera->height / 8);
    const nsint to = wheel >= 0 ? camera->last_y - step : camera->last_y + step;
    if (interactor_drag(camera, camera->last_x, to))
        ogl_window_redraw(ogl);
    interactor_end(camera);
    if (ogl->host)
        ogl->host->oglWheelZoomed();
}

void ogl_window_wheel_stopped(_OpenGLWindow* ogl)
{
    // Without a wheel zoom under way this does nothing, so a repeated call causes no extra redraw.
    if (!ogl || !ogl->wheel_zoom)
        return;
    ogl->wheel_zoom = 0;
    ogl_window_redraw(ogl);
}

void ogl_window_gl_state()
{
    glEnable(GL_DEPTH_TEST);
    // With culling on, shapes must be wound counter-clockwise as seen from outside, as the
    // cylinder, cone and cap below are.
    glEnable(GL_CULL_FACE);
    glShadeModel(GL_SMOOTH);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glFrontFace(GL_CCW);
}

nsint ogl_window_gl_init(_OpenGLWindow* ogl)
{
    ogl_window_gl_state();
    glClearColor(ogl->clear_color[0], ogl->clear_color[1], ogl->clear_color[2], ogl->clear_color[3]);
    glClearDepth(ogl->clear_depth);
    glGenTextures(3, ogl->textures);
    // Reserves 128 consecutive list names and keeps the first; GL returns 0 if it cannot.
    ogl->first_list = glGenLists(128);
    // Called after the state, textures and lists are set up, so the callback can use them.
    if (ogl->gl_ready)
        ogl->gl_ready(ogl, ogl->user_data);
    return 1;
}

void ogl_window_draw(_OpenGLWindow* ogl)
{
    if (ogl && ogl->ready) {
        // The push and pop keep the camera's transform from piling up from frame to frame. What
        // pre_draw does to the matrix applies outside the camera's transform.
        glPushMatrix();
        if (ogl->pre_draw)
            ogl->pre_draw(ogl, ogl->user_data);
        interactor_apply(&ogl->camera);
        if (ogl->draw)
            ogl->draw(ogl, ogl->user_data);
        glPopMatrix();
        // A rubber band of the tools goes over the finished frame.
        ogl_rubber_band_draw(ogl);
    }
    glFlush();
}

void ogl_window_notify(_OpenGLWindow* ogl)
{
    if (ogl && ogl->window)
        gui_send_message(ogl->window, OGL_MSG_NOTIFY, 0, 0);
}

// The light field goes to GL unchanged, so it must hold a GL_LIGHT0-style name, not a bare index.
// GL transforms the position by the modelview matrix current at this call, so calling before or
// after the camera is applied gives different lighting.
void ogl_set_light(const OglLight* light)
{
    const GLenum l = GLenum(light->light);
    glLightfv(l, GL_POSITION, light->position);
    glLightfv(l, GL_DIFFUSE, light->diffuse);
    glLightfv(l, GL_AMBIENT, light->ambient);
    glLightfv(l, GL_SPECULAR, light->specular);
}

// The angle and planes are stored for the next resize, but the aspect is not: ogl_window_resize
// works it out again from the window's size.
void ogl_set_perspective(_OpenGLWindow* ogl, nsfloat field_of_view, nsfloat aspect, nsfloat near_plane,
                         nsfloat far_plane)
{
    ogl->field_of_view = field_of_view;
    ogl->near_plane = near_plane;
    ogl->far_plane = far_plane;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(field_of_view, aspect, near_plane, far_plane);
    glMatrixMode(GL_MODELVIEW);
}

void ogl_check_menu_item(_OpenGLWindow* ogl, nsint32 tag, nsint checked)
{
    if (ogl && ogl->host)
        ogl->host->oglCheckMenuItem(tag, checked);
}

namespace {
// A slot of 0 means no list. Zeroing it after the delete makes a second call harmless and shows
// the drawing code that the list is gone.
void deleteList(nsuint32& slot)
{
    if (slot)
        glDeleteLists(slot, 1);
    slot = 0;
}
} // namespace

void ogl_delete_display_list_1(_OpenGLWindow* ogl)
{
    deleteList(ogl->display_lists[0]);
}

void ogl_delete_display_list_2(_OpenGLWindow* ogl)
{
    deleteList(ogl->display_lists[1]);
}

void ogl_delete_display_list_3(_OpenGLWindow* ogl)
{
    deleteList(ogl->display_lists[2]);
}

void ogl_set_dragging(nsint flag)
{
    if (_OpenGLWindow* ogl = ogl_current())
        ogl->dragging = flag;
}

// Returns the old flag so that a caller can put it back with ogl_set_dragging. With no current
// record the output is left untouched, so the caller should initialise it.
void ogl_test_and_set_dragging(nsint* out)
{
    _OpenGLWindow* ogl = ogl_current();
    if (!ogl)
        return;
    if (out)
        *out = ogl->dragging;
    ogl->dragging = 1;
}

void ogl_spin_start(_OpenGLWindow* ogl, nsint interval_ms)
{
    OglState& s = state();
    // Starting a spin that already runs doubles its speed, 1, 2, 4 and so on up to 1024, reached
    // after ten repeats; the timer keeps its first interval.
    if (s.spin_running) {
        s.spin_speed = std::min(s.spin_speed * 2, 1024);
        return;
    }
    s.spin_running = 1;
    if (ogl && ogl->host)
        ogl->host->oglBeginTimer(interval_ms, OGL_SPIN_TIMER_ID);
}

void ogl_spin_stop(_OpenGLWindow* ogl)
{
    OglState& s = state();
    if (s.spin_running)
        ogl_kill_timer(ogl);
    s.spin_running = 0;
    s.spin_speed = 1;
}

void ogl_kill_timer(_OpenGLWindow* ogl)
{
    if (ogl && ogl->host)
        ogl->host->oglKillTimer();
}

// The distance from which the larger extent fits the view. An extent of 100 gives about 175, where
// it fills some 32 degrees of the default 45-degree field.
nsfloat ogl_view_distance(nsfloat a, nsfloat b)
{
    return nsfloat(double(std::max(a, b)) / std::tan(0.52));
}

void reset_3d_view(_OpenGLWindow* ogl, nsint view)
{
    // Stays zero without a workspace, which puts the camera at distance 0.
    NsPoint3f e{};
    if (HWorkspace ws = app_current_workspace())
        e = workspace_volume_size_um(ws);
    _Interactor* camera = &ogl->camera;
    interactor_init(camera);
    switch (view) {
    case 1:
        // This view is turned a quarter about the vertical axis, so z and y span the screen and
        // set the distance; view 2 turns about the horizontal axis and uses x and z. No redraw is
        // asked for here; that is left to the caller.
        camera->tz = ogl_view_distance(e.z, e.y);
        interactor_rotate_matrix(camera->matrix, -90, camera->matrix[1], camera->matrix[5], camera->matrix[9]);
        break;
    case 2:
        camera->tz = ogl_view_distance(e.x, e.z);
        interactor_rotate_matrix(camera->matrix, -90, camera->matrix[0], camera->matrix[4], camera->matrix[8]);
        break;
    default: camera->tz = ogl_view_distance(e.x, e.y); break;
    }
    if (ogl->host) {
        nsint32 r[4];
        ogl->host->oglClientRect(r);
        interactor_set_size(camera, r[2] - r[0], r[3] - r[1]);
    }
}

void ogl_mouse_mode_activate(_OpenGLWindow* ogl, nsint mode)
{
    // The three cursors are kept in the record, with cursor_index telling which one shows, so the
    // region tool can switch between them without loading again.
    if (mode == 6) {
        // The region tool: move, arrow and plus-shaped cursors; the arrow shows.
        ogl->cursors[8] = gui_load_cursor_id(32646);
        ogl->cursors[9] = gui_load_cursor_id(32512);
        ogl->cursors[10] = gui_load_cursor_id(32515);
        setCursor(ogl, ogl->cursors[9]);
        ogl->cursor_index = 9;
        return;
    }
    if (mode >= 0 && mode < OGL_NUM_MOUSE_MODES && kModeCursors[mode])
        setCursor(ogl, gui_load_cursor_named(kModeCursors[mode]));
}

void ogl_draw_cylinder(_OpenGLWindow*, nsint slices, nsint cap, nsfloat radius1, nsfloat radius2, nsfloat height)
{
    const nsint n = ringCount(slices);
    const double step = ringStep(slices);
    // At least one band, so that zero slices do not divide by zero in the band height.
    const nsint bands = std::max(slices, 1);
    const double dh = double(height) / double(bands);
    double angle = 0;
    glBegin(GL_TRIANGLE_STRIP);
    for (nsint b = 0; b < bands; ++b) {
        const nsfloat upper = nsfloat(double(height) - dh * b), lower = nsfloat(double(height) - dh * (b + 1));
        // The angle is not reset between bands: a ring ends where it began, and the next band
        // starts one step further round. Two vertices per angle keep the winding the same through
        // the whole strip.
        for (nsint i = 0; i < n; ++i, angle += step) {
            const nsfloat c = nsfloat(std::cos(angle)), s = nsfloat(std::sin(angle));
            glNormal3f(c, 0, -s);
            glVertex3f(radius1 * c, upper, -radius1 * s);
            glVertex3f(radius2 * c, lower, -radius2 * s);
        }
    }
    glEnd();
    if (cap)
        capFan(slices, radius1);
}

// The base lies at y = 0 and the tip at y = height. The angles run upward, opposite to the cap's,
// because the side is seen from above and the cap from below.
void ogl_draw_cone(_OpenGLWindow*, nsint slices, nsint cap, nsfloat radius, nsfloat height)
{
    const nsint n = ringCount(slices);
    const double step = ringStep(slices);
    glBegin(GL_TRIANGLE_FAN);
    glNormal3f(0, 1, 0);
    glVertex3f(0, height, 0);
    for (nsint i = 0; i < n; ++i) {
        const double a = step * i;
        const nsfloat c = nsfloat(std::cos(a)), s = nsfloat(std::sin(a));
        glNormal3f(c, 0, -s);
        glVertex3f(radius * c, 0, -radius * s);
    }
    glEnd();
    if (cap)
        capFan(slices, radius);
}

void ogl_draw_cone_capped(_OpenGLWindow* ogl, nsint slices, nsfloat radius, nsfloat height)
{
    ogl_draw_cone(ogl, slices, 1, radius, height);
}
