#include "neuron/app/tracingOpen.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "neuron/app/modelFiles.h"
#include "neuron/app/saveImageDialog.h"
#include "neuron/app/tracingMenus.h"
#include "neuron/app/tracingModes.h"
#include "neuron/app/tracingRuns.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/app_options.h"
#include "neuron/ns/src/gui/display_window.h"
#include "neuron/ns/src/gui/gui.h"
#include "neuron/ns/src/gui/settings_dialog.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/ns/src/gui/workspace_io.h"
#include "neuron/ns/src/image/nsimagedir.h"
#include "neuron/ns/src/std/nslog.h"
#include "neuron/ns/src/std/nsprint.h"
#include "platform/host.h"

namespace {

constexpr const nschar* kTitle = "NeuronTracer";

NeuronTracerWindowControl* control()
{
    return app_current_window();
}

void setTitle(tagMainWindow* r, const std::string& text)
{
    if (r->window)
        r->window->setTitle(text);
}

// A series read as one volume: its files by their whole paths, in the order
// of their numbers (the working directory is never the folder).
struct Series {
    NsImageDir found;  // names as the folder lists them
    NsImageDir paths;  // the same files with their folder
    bool scanned = false;
    Series()
    {
        ns_image_dir_construct(&found);
        ns_image_dir_construct(&paths);
    }
    ~Series()
    {
        ns_image_dir_destruct(&found);
        ns_image_dir_destruct(&paths);
    }
    Series(const Series&) = delete;
    Series& operator=(const Series&) = delete;
};

// Waits for whatever still works on the workspace: a tracing run on its
// worker and the projection worker.
void stopWorkOn(_WorkspaceResource* ws)
{
    if (!ws)
        return;
    tracing_runs_wait(ws);
    workspace_stop_projections(ws);
}

// The menus of a window with an image: every item whose command exists, the
// check marks from the current choices.
void enableMenusForImage(tagMainWindow* r, NeuronTracerWindowControl* c)
{
    c->EnableMenuItems(true);
    for (const TracingMenuItem& item : displayMenuItems()) {
        if (item.tag == 0)
            continue;
        if (!app_command_available(item.tag))
            c->SetMenuItemEnabled(item.tag, false);
        if (item.kind != TracingMenuItem::plain)
            c->SetMenuItemChecked(item.tag, app_command_initially_checked(item.tag) ? 1 : 0);
    }
    c->SetMenuItemEnabled(40001, false);
    // "Brightness/Contrast..." works on 8-bit volumes only.
    if (ns_image_pixel_type(&r->workspace->volume) != NS_PIXEL_LUM_U8)
        c->SetMenuItemEnabled(40104, false);
    c->SetMenuItemChecked(40251, 0);
    for (nsint i = 0; i < 8; ++i)
        c->SetMenuItemChecked(kModeMenuTags[i], 0);
    for (nsint i = 0; i < 3; ++i)
        c->SetMenuItemChecked(kDisplayMenuTags[i], i == r->display);
    const nsint size = line_size_of_item(app_options().line_size_item);
    gui_send_message(r->window, DISPLAY_MSG_SET_LINE_WIDTH, 0, nsuint64(size > 0 && size <= 8 ? size : 1));
}

// The window in its working state after a successful read.
void enterWorkingState(tagMainWindow* r, NeuronTracerWindowControl* c, _WorkspaceResource* ws, nssize position)
{
    r->workspace = ws;
    gui_send_message(r->window, DISPLAY_MSG_SET_WORKSPACE, 0, nsuint64(reinterpret_cast<std::uintptr_t>(ws)));
    // Saves of the model start from the image's name.
    reset_save_names(r->imagePath[0] ? r->imagePath : nullptr);
    // Track on XY, every view fitted and centred. A tool of the image shown
    // before lets go of its button and item first.
    if (r->mouseMode >= 0 && r->mouseMode < 8 && r->mouseMode != eDISPLAY_WINDOW_MOUSE_MODE_DRAG) {
        r->toolButtons[r->mouseMode].pressed = 0;
        redraw_toolbar_button(r, r->mouseMode);
        c->SetMenuItemChecked(kModeMenuTags[r->mouseMode], 0);
    }
    r->mouseMode = eDISPLAY_WINDOW_MOUSE_MODE_DRAG;
    r->display = DISPLAY_VIEW_XY;
    AppOptions& options = app_options();
    const bool centred = options.center_and_limit;
    options.center_and_limit = true;
    for (nsint view : {DISPLAY_VIEW_ZY, DISPLAY_VIEW_XZ, DISPLAY_VIEW_XY}) {
        gui_send_message(r->window, DISPLAY_MSG_SET_VIEW, 0, nsuint64(view));
        gui_send_message(r->window, DISPLAY_MSG_FIT_IMAGE, 0, 0);
    }
    options.center_and_limit = centred;
    for (nsint i = 0; i < 3; ++i) {
        r->toolButtons[8 + i].pressed = i == DISPLAY_VIEW_XY ? 1 : 0;
        redraw_toolbar_button(r, 8 + i);
    }
    enableMenusForImage(r, c);
    // The title.
    char title[1152];
    if (r->tracedImage) {
        char channel[1024];
        std::snprintf(channel, sizeof channel, "%s fr%d ch%d", r->tracedImage->name().c_str(), int(r->frame + 1),
                      int(r->channel + 1));
        std::snprintf(title, sizeof title, "%s - %s", channel, kTitle);
    } else
        std::snprintf(title, sizeof title, "%s - %s", r->imagePath, kTitle);
    setTitle(r, title);
    // The settings stored for the image, named after its file; a sequence
    // channel has no image path and takes the sequence's file (its name
    // when it was never saved).
    std::string entryPath = r->imagePath;
    if (entryPath.empty() && r->tracedImage) {
        entryPath = r->tracedImage->filePath();
        if (entryPath.empty())
            entryPath = r->tracedImage->name();
    }
    make_settings_entry_name(entryPath.c_str(), position, r->entryName, sizeof r->entryName);
    load_settings();
    redraw_views();
    // A sequence channel is calibrated by its image.
    double x = 0, y = 0, z = 0;
    if (r->tracedImage && r->tracedImage->calibration(x, y, z))
        workspace_set_voxel_size(ws, nsfloat(x), nsfloat(y), nsfloat(z));
    // The Track tool.
    if (display_window_mouse_mode() == eDISPLAY_WINDOW_MOUSE_MODE_DRAG) {
        r->toolButtons[eDISPLAY_WINDOW_MOUSE_MODE_DRAG].pressed = 1;
        redraw_toolbar_button(r, eDISPLAY_WINDOW_MOUSE_MODE_DRAG);
        c->SetMenuItemChecked(kModeMenuTags[eDISPLAY_WINDOW_MOUSE_MODE_DRAG], 1);
        enable_select_all(c, eDISPLAY_WINDOW_MOUSE_MODE_DRAG);
    } else {
        const bool checked = c->IsMenuItemChecked(kModeMenuTags[eDISPLAY_WINDOW_MOUSE_MODE_DRAG]);
        set_mouse_mode(checked ? -1 : eDISPLAY_WINDOW_MOUSE_MODE_DRAG, true,
                       kModeMenuTags[eDISPLAY_WINDOW_MOUSE_MODE_DRAG]);
    }
    // The save-image dialog starts from the image's folder.
    save_dialog_forget_folder();
    // The file's own voxel size wins.
    if (ws->has_file_voxel_info) {
        const NsVector3f& s = ws->file_voxel_info.size;
        workspace_set_voxel_size(ws, s.x, s.y, s.z);
    }
}

// Shows a failed read's error text and resets the code.
void reportReadError(tagMainWindow* r, nsint code)
{
    gui_message_box(r->window, app_error_text(code), kTitle, 0x10);
    app_set_last_error(0);
}

// Runs the read of the request into a fresh workspace that the window takes
// first (the reader's information lines go to it); then the working state.
void readIntoWindow(tagMainWindow* r, NeuronTracerWindowControl* c, WorkspaceReadRequest& request,
                    _WorkspaceResource* ws, nssize position, bool hadImage)
{
    c->setWorkspace(ws);
    c->acquireControl();
    request.workspace = ws;
    request.window = r->window;
    nsint cancelled = 0;
    const nsint status = gui_progress_run(r->window, nullptr, workspace_read_job, &request, nullptr, &cancelled);
    c->acquireControl();
    const nsint code = status != 0 ? (app_last_error() != 0 ? app_last_error() : status) : 0;
    if (cancelled || code != 0) {
        workspace_stop_projections(ws);
        if (code != 0 && !cancelled)
            reportReadError(r, code);
        // The window does not keep a half-read volume.
        if (hadImage || ns_image_pixels(&ws->volume)) {
            close_image();
        }
        redraw_toolbar_buttons(r);
        return;
    }
    enterWorkingState(r, c, ws, position);
    redraw_toolbar_buttons(r);
}

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

} // namespace

void make_settings_entry_name(const nschar* path, std::size_t position, nschar* out, std::size_t out_size)
{
    if (!out || out_size == 0)
        return;
    const std::string p = path ? path : "";
    const std::size_t slash = p.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    const std::size_t n = std::min(position, name.size());
    std::size_t rest = n;
    while (rest < name.size() && std::isdigit(static_cast<unsigned char>(name[rest])))
        ++rest;
    std::string entry = folder + name.substr(0, n) + "0" + name.substr(rest);
    std::replace(entry.begin(), entry.end(), '[', '_');
    std::replace(entry.begin(), entry.end(), ']', '_');
    const std::size_t length = std::min(entry.size(), out_size - 1);
    std::memcpy(out, entry.data(), length);
    out[length] = '\0';
    ns_println("The SETTINGS FILE entry will be named %s", out);
}

nsint ask_open_series(const NsImageDir* series, const nschar* chosen_name)
{
    if (!series || ns_image_dir_size(series) < 2)
        return 7;
    NeuronTracerWindowControl* c = control();
    if (!c || !c->hostWindow())
        return 6;
    char text[4096];
    std::snprintf(text, sizeof text, "Series detected.\n\nWould you like to open ALL files %s ... %s\ninstead of just file %s?",
                  ns_image_dir_first_name(series), ns_image_dir_last_name(series), chosen_name ? chosen_name : "");
    return gui_message_box(c->hostWindow(), text, kTitle, 0x23);
}

void open_image(NsHostImage* image, nsint64 frame, nsint32 channel)
{
    NeuronTracerWindowControl* c = control();
    tagMainWindow* r = app_current_main_window();
    if (!c || !r)
        return;
    const bool hadImage = tracing_image_open(r);
    if (image) {
        read_jitter_config();
        stopWorkOn(c->workspace());
        r->tracedImage = image;
        r->frame = frame;
        r->channel = channel;
        r->imagePath[0] = '\0';
        auto* ws = new _WorkspaceResource{};
        workspace_construct(ws, nullptr);
        WorkspaceReadRequest request{};
        request.host_image = image;
        request.host_frame = frame;
        request.host_channel = channel;
        readIntoWindow(r, c, request, ws, 0, hadImage);
        return;
    }
    // The open panel starts in the window's folder; the chosen file's folder
    // becomes the window's (the process's working directory stays).
    nschar path[1024] = {};
    if (!gui_open_file_panel(r->window, nullptr, path, sizeof path, nullptr, 0,
                             r->folder.empty() ? nullptr : r->folder.c_str()))
        return;
    const std::string chosen = path;
    r->folder = folderOf(chosen);
    read_jitter_config();
    const nschar* name = gui_after_last_char(path, '/');
    Series series;
    nsboolean ambiguous = NS_FALSE;
    _ns_image_dir_match_template(&series.found, r->folder.c_str(), name, NS_TRUE, NS_TRUE, &ambiguous);
    if (ambiguous)
        gui_message_box(r->window,
                        "Unable to determine the proper sequence of files.\nPlease consider moving or renaming the files.",
                        kTitle, 0x30);
    const nsint answer = ask_open_series(&series.found, name);
    if (answer == 2)
        return;
    const bool isSequence = answer == 6 && ns_image_dir_size(&series.found) >= 2;
    const nsint fileType = gui_file_type(path);
    ns_log_entry(NS_LOG_ENTRY_FUNCTION_CALL, "ns/src/gui/app_main::__FUNCTION__( path=\"%s\", file_type=%d, is_sequence=%d )",
                 path, int(fileType), int(isSequence));
    const nssize position = ns_image_dir_position(&series.found);
    if (isSequence)
        for (nslistiter i = ns_image_dir_begin(&series.found); i != ns_image_dir_end(&series.found);
             i = ns_image_dir_next(i))
            ns_image_dir_add(&series.paths, (r->folder + "/" + ns_image_dir_entry_name(i)).c_str(),
                             ns_image_dir_entry_number(i), position);
    // Whatever still works on the image shown now ends before it goes.
    stopWorkOn(c->workspace());
    r->tracedImage = nullptr;
    r->frame = 0;
    r->channel = 0;
    std::snprintf(r->imagePath, sizeof r->imagePath, "%s", path);
    auto* ws = new _WorkspaceResource{};
    workspace_construct(ws, path);
    WorkspaceReadRequest request{};
    request.series = isSequence ? &series.paths : nullptr;
    request.is_3d = isSequence ? 0 : 1;
    readIntoWindow(r, c, request, ws, position, hadImage);
}

void close_image()
{
    NeuronTracerWindowControl* c = control();
    tagMainWindow* r = app_current_main_window();
    if (!c || !r)
        return;
    ns_log_entry(NS_LOG_ENTRY_FUNCTION_CALL, "ns/src/gui/app_main::__FUNCTION__()");
    stopWorkOn(c->workspace());
    r->toolButtons[8 + r->display].pressed = 0;
    redraw_toolbar_button(r, 8 + r->display);
    if (r->mouseMode >= 0 && r->mouseMode < 8) {
        r->toolButtons[r->mouseMode].pressed = 0;
        redraw_toolbar_button(r, r->mouseMode);
    }
    set_mouse_mode(-1, false, r->mouseMode >= 0 && r->mouseMode < 8 ? kModeMenuTags[r->mouseMode] : kModeMenuTags[0]);
    // The display lets go of the workspace, which goes with the image.
    gui_send_message(r->window, DISPLAY_MSG_SET_WORKSPACE, 0, 0);
    if (r->openGLWindowOpen) {
        r->openGLWindowOpen = false;
        gui_send_message(r->openGLWindow, DISPLAY_MSG_SET_WORKSPACE, 0, 0);
    }
    auto* empty = new _WorkspaceResource{};
    workspace_construct(empty, nullptr);
    c->setWorkspace(empty);
    c->acquireControl();
    gui_send_message(r->window, DISPLAY_MSG_SET_WORKSPACE, 0, 0);
    r->imagePath[0] = '\0';
    r->entryName[0] = '\0';
    r->tracedImage = nullptr;
    for (const TracingMenuItem& item : displayMenuItems())
        if (item.tag != 0 && item.kind != TracingMenuItem::plain)
            c->SetMenuItemChecked(item.tag, 0);
    c->EnableMenuItems(false);
    for (nsint32 tag : {40001, 40035, 40034})
        c->SetMenuItemEnabled(tag, true);
    setTitle(r, kTitle);
    for (nsint field : {5, 6, 7, 8})
        c->setStatusText("", field);
    reset_save_names(nullptr);
    save_dialog_forget_folder();
    for (nsint field : {1, 2, 0})
        c->setStatusText("", field);
    redraw_toolbar_buttons(r);
    redraw_display();
}
