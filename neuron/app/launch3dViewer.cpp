/*
 * Opens the 3-D view of the current tracing window and carries out that view's commands. The
 * launch fills the record kept in the tagMainWindow with callbacks and a camera, creates the
 * window, sets its mode and speeds, marks it open and then builds the splats. From there the
 * callbacks do the work: drawing copies the record into a scene view and back, the timer turns the
 * camera, and a chosen command is wrapped in an OglRecordCommands and dispatched. Closing undoes
 * the open marks, so that the next launch passes its first test.
 */
#include "neuron/app/launch3dViewer.h"

#include <algorithm>
#include <cmath>

#include "neuron/app/mainWindowRecord.h"
#include "neuron/app/oglScene.h"
#include "neuron/app/splatControls.h"
#include "neuron/app/oglTools.h"
#include "neuron/app/tracingDispatch.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/display_window.h"
#include "neuron/ns/src/gui/gui.h"
#include "neuron/ns/src/gui/workspace.h"
#include "platform/host.h"

namespace {

// The spin timer's position on the camera's x axis (it only moves left).
nsint g_spin_x = 0;

tagMainWindow* mainRecordOf(void* user_data)
{
    return static_cast<tagMainWindow*>(user_data);
}

void sceneLight(_OpenGLWindow*, void*)
{
    ogl_scene_light();
}

// The scene drawn with what the record holds of the view; its planes and
// overlay text come back into the record.
void sceneDraw(_OpenGLWindow* ogl, void*)
{
    OglSceneView view;
    view.width = std::max(ogl->width, 1);
    view.height = std::max(ogl->height, 1);
    view.field_of_view = ogl->field_of_view;
    view.fast = ogl->dragging || ogl->wheel_zoom;
    view.mouse_mode = ogl_mouse_mode();
    const NsLine3d& l = ogl->pick_line;
    // A pick line whose two ends coincide counts as no line.
    const bool held = l.P1.x != l.P2.x || l.P1.y != l.P2.y || l.P1.z != l.P2.z;
    view.pick_line = held ? &l : nullptr;
    view.rubber_band = ogl_rubber_band_active();
    ogl_scene_draw(view);
    ogl->near_plane = view.near_plane;
    ogl->far_plane = view.far_plane;
    ogl->overlay_text = view.overlay_text;
}

void spare(_OpenGLWindow*, void*) {}

// The 3-D window has gone: the tracing window may open it again.
void viewerClosed(_OpenGLWindow* ogl, void* user_data)
{
    // Clearing the flag is what lets launch_3d_viewer run again for this window; the record itself
    // stays in place.
    if (tagMainWindow* r = mainRecordOf(user_data)) {
        r->openGLWindowOpen = false;
        r->openGLWindow = nullptr;
    }
    if (NeuronTracerWindowControl* display = gui_window_control(ogl->parent))
        display->SetMenuItemEnabled(40033, true);
    ogl_scene_closed();
}

// One step of the spin: the camera dragged left by the spin speed.
void spinStep(_OpenGLWindow* ogl, void*, nsuint64)
{
    _Interactor* camera = &ogl->camera;
    // Each step is a complete drag of its own. With the position at -6 and a speed of 2 it begins
    // at -6, drags to -8 and ends there, and the next step starts from -8. The y value does not
    // change, so the drag has no vertical part.
    interactor_begin(camera, ogl->window, g_spin_x, camera->last_y);
    g_spin_x -= ogl_spin_speed();
    interactor_drag(camera, g_spin_x, camera->last_y);
    interactor_end(camera);
    ogl_window_redraw(ogl);
}

void command(_OpenGLWindow* ogl, void*, nsint32 tag)
{
    // The adapter lives for this call only; what has to last is kept in the record and the view
    // options.
    OglRecordCommands commands(ogl);
    commands.lastCommand = tag;
    tracing_dispatch().ogl(commands);
}

} // namespace

nsfloat launch_camera_distance(nsfloat x_extent, nsfloat y_extent)
{
    // The larger side decides: an image of 100 by 60 gives 100 / tan(0.52), about 175.
    return nsfloat(std::max(x_extent, y_extent) / std::tan(0.52));
}

void launch_3d_viewer()
{
    tagMainWindow* r = app_current_main_window();
    NeuronTracerWindowControl* display = app_current_window();
    HWorkspace ws = app_current_workspace();
    if (!r || !display || r->openGLWindowOpen)
        return;
    kv::host::Window* parent = display->hostWindow();
    SplatControls& splats = splat_controls();
    splats.allowed = true;
    // The question comes up only when the workspace's display flag is off. The answer 6 is Yes;
    // any other leaves the splats disallowed.
    if (ws && !workspace_test_display_flags(ws, 1))
        splats.allowed = gui_message_box(parent,
                                         "The menu item \"View >> Image\" is not checked.\nDo you want to "
                                         "generate the volume rendering?",
                                         "NeuronTracer", 0x24) == 6;
    _OpenGLWindow* ogl = &r->ogl;
    ogl_window_init(ogl, nullptr, parent);
    if (parent) {
        const kv::host::Rect f = parent->frame();
        ogl->x = nsint(f.x) + 64;
        ogl->y = nsint(f.y) + 128;
        ogl->width = nsint(f.w / 2);
        ogl->height = nsint(f.h / 2);
    }
    interactor_init(&ogl->camera);
    if (ws) {
        const NsPoint3f e = workspace_volume_size_um(ws);
        ogl->camera.tz = launch_camera_distance(e.x, e.y);
    }
    ogl->menu_name = "OPENGL_WINDOW_MENU";
    ogl->icon_name = "APP_ICON";
    ogl->user_data = r;
    ogl->pre_draw = sceneLight;
    ogl->draw = sceneDraw;
    ogl->spare_callback = spare;
    ogl->close = viewerClosed;
    ogl->timer = spinStep;
    ogl->command = command;
    // Every launch shows the low shape complexity; the grid's step is chosen again.
    OglViewOptions& options = ogl_view_options();
    options.complexity = 4;
    options.complexityTag = 40066;
    ogl_scene_launch_reset();
    // A failure leaves before the open flag is set and the menu item disabled, so the command can
    // be chosen again.
    if (!ogl_window_create(ogl)) {
        gui_message_box(parent, "Couldnt launch 3D viewer", "NeuronTracer", 0x10);
        return;
    }
    ogl_scene_set_window(gui_window_control(ogl->window));
    if (ws) {
        // The mode's number is also the index of its tool button. In drag mode the button only has
        // to be shown pressed; from any other mode command 40006 is run instead.
        if (display_window_mouse_mode() == eDISPLAY_WINDOW_MOUSE_MODE_DRAG) {
            r->toolButtons[eDISPLAY_WINDOW_MOUSE_MODE_DRAG].pressed = 1;
            display->redraw();
        } else {
            tracing_dispatch().app(40006, 0);
        }
    }
    ogl_window_proc(ogl, OGL_MSG_SET_MOUSE_MODE, 0, eDISPLAY_WINDOW_MOUSE_MODE_DRAG);
    ogl_check_menu_item(ogl, 40378, 1);
    interactor_set_rotate_speed(&ogl->camera, 0.5f);
    // The speed follows the voxel width, so a voxel 0.2 wide gives 0.1.
    if (ws)
        interactor_set_translate_speed(&ogl->camera, 0.5f * workspace_voxel_info(ws)->size.x);
    r->openGLWindowOpen = true;
    r->openGLWindow = ogl->window;
    display->SetMenuItemEnabled(40033, false);
    splats_init();
    splats_create_with_progress(splats_config_file());
}

// ---- the 3-D window's commands on the record ----

void OglRecordCommands::setMenuItemChecked(nsint32 tag, bool checked)
{
    ogl_check_menu_item(ogl_, tag, checked ? 1 : 0);
}

nsint OglRecordCommands::redraw()
{
    ogl_window_redraw(ogl_);
    return 1;
}

void OglRecordCommands::deleteDisplayLists()
{
    // OpenGL deletes display lists from the current context, so this window's context has to be
    // made current first.
    if (ogl_->host)
        ogl_->host->oglMakeCurrent();
    ogl_delete_display_list_1(ogl_);
    ogl_delete_display_list_2(ogl_);
    ogl_delete_display_list_3(ogl_);
}

void OglRecordCommands::centreOn(nsint32 tag)
{
    OglViewOptions& options = ogl_view_options();
    // The old tag is read before it is replaced. A refused centring leaves the marks alone, and
    // since the old item is unchecked before the new one is checked, choosing the same item twice
    // leaves it checked.
    const nsint32 old = options.centreTag;
    if (!ogl_centre_on(tag, app_current_workspace()))
        return;
    ogl_check_menu_item(ogl_, old, 0);
    options.centreTag = tag;
    ogl_check_menu_item(ogl_, tag, 1);
}

void OglRecordCommands::resetAxial(double distance)
{
    // The reset goes first, so that the distance set after it stands.
    reset_3d_view(ogl_, 0);
    ogl_->camera.tz = nsfloat(distance);
}

void OglRecordCommands::resetSide(nsint which)
{
    reset_3d_view(ogl_, which);
}

void OglRecordCommands::setCameraSpeeds(double rotate, double translate)
{
    interactor_set_rotate_speed(&ogl_->camera, nsfloat(rotate));
    interactor_set_translate_speed(&ogl_->camera, nsfloat(translate));
}

void OglRecordCommands::runSplatDialog(nsint32 tag)
{
    if (tag == 40353)
        splats_threshold_dialog(splats_config_file());
    else
        splats_opacity_dialog();
}

void OglRecordCommands::regenerateSplats(bool fromSpines)
{
    splats_regenerate(fromSpines, splats_config_file());
}

void OglRecordCommands::setGridOverlay(bool on)
{
    ogl_->overlay_text = on ? ogl_grip_text() : nullptr;
}
