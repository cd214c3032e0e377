/*
 * Holds the process-wide state of the tracing logic and the services built on it. Windows register
 * themselves in a list, one of them is current, and the image information services write into that
 * window's workspace, doing nothing when there is none. Simple choices are kept in atomics, while
 * the window list and the current pointer belong to the main thread. Redraw requests cross from
 * other threads by being queued to the main thread, which then walks the list.
 */
#include "neuron/ns/src/gui/app_main.h"

#include "neuron/ns/src/gui/display_window.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/PreferenceFile.h"
#include "neuron/app/tracingStartup.h"
#include "neuron/ns/src/gui/display_window.h"
#include "neuron/ns/src/gui/gui.h"
#include "neuron/ns/src/gui/workspace.h"
#include "platform/dispatch.h"

namespace {

// Each value is atomic by itself, but they are not updated as a group: a reader that loads the
// slice switch and then the slice number may get one from before a change and one from after it.
std::atomic<nsint> g_lastError{0};
std::atomic<nsint> g_projectionType{0};
std::atomic<nsint> g_interpolationType{0};
std::atomic<bool> g_sliceView{false};
std::atomic<nssize> g_currentSlice{0};
std::atomic<bool> g_tracerRunning{false};
// Not atomic, unlike the values above: callers read and write it directly through the reference
// app_raw_settings returns.
AppRawSettings g_raw{0, 0, 0, 7};

// The open tracing windows and the current one: main thread only.
std::vector<NeuronTracerWindowControl*>& windows()
{
    // Built at the first call, so the list exists whenever a window registers, whatever the order
    // in which static objects are initialised.
    static std::vector<NeuronTracerWindowControl*> w;
    return w;
}
NeuronTracerWindowControl* g_current = nullptr;

// Indexed by the error code, so the order of the texts is fixed; codes outside 0 to 15 get an
// empty text.
const nschar* const kErrorTexts[] = {"No errors",
                                     "Out of memory ( RAM )",
                                     "Could not open a file",
                                     "Could not read all or part of a file",
                                     "Could not write all or part of a file",
                                     "A file was initially or became invalid",
                                     "A file was a format not currently supported",
                                     "The end of a file was unexpectedly reached",
                                     "Operating system error",
                                     "Unsupported pixel format",
                                     "Unsupported compression type",
                                     "Multiple pixel formats",
                                     "Multiple dimensions",
                                     "Maximum size exceeded",
                                     "Invalid directory",
                                     "Sequences with 3D files not currently supported"};

// True from the first redraw request until the queued task starts on the main thread.
std::atomic<bool> g_redrawPending{false};

} // namespace

nsint app_last_error()
{
    return g_lastError.load();
}

void app_set_last_error(nsint code)
{
    g_lastError.store(code);
}

const nschar* app_error_text(nsint code)
{
    return code >= 0 && code < nsint(std::size(kErrorTexts)) ? kErrorTexts[code] : "";
}

NeuronTracerWindowControl* app_current_window()
{
    return g_current;
}

void app_set_current_window(NeuronTracerWindowControl* window)
{
    g_current = window;
}

_WorkspaceResource* app_current_workspace()
{
    return g_current ? g_current->workspace() : nullptr;
}

void app_register_window(NeuronTracerWindowControl* window)
{
    windows().push_back(window);
}

void app_unregister_window(NeuronTracerWindowControl* window)
{
    auto& w = windows();
    w.erase(std::remove(w.begin(), w.end(), window), w.end());
    // Clearing the pointer keeps app_current_window from handing out a window that has left the
    // list. No other window is made current in its place.
    if (g_current == window)
        g_current = nullptr;
}

// Only compares addresses and never dereferences the pointer, so it can be asked about a window
// that may already be gone.
bool app_window_is_open(const NeuronTracerWindowControl* window)
{
    const auto& w = windows();
    return std::find(w.begin(), w.end(), window) != w.end();
}

nsint app_projection_type()
{
    return g_projectionType.load();
}

void app_set_projection_type(nsint type)
{
    g_projectionType.store(type);
}

nsint app_interpolation_type()
{
    return g_interpolationType.load();
}

void app_set_interpolation_type(nsint type)
{
    g_interpolationType.store(type);
}

bool app_slice_view()
{
    return g_sliceView.load();
}

void app_set_slice_view(bool on)
{
    g_sliceView.store(on);
}

nssize app_current_slice()
{
    return g_currentSlice.load();
}

void app_set_current_slice(nssize z)
{
    g_currentSlice.store(z);
}

bool app_tracer_running()
{
    return g_tracerRunning.load();
}

void app_set_tracer_running(bool running)
{
    g_tracerRunning.store(running);
}

AppRawSettings& app_raw_settings()
{
    return g_raw;
}

const nschar* app_settings_file()
{
    // The support folder's, once the tracing start-up has placed it.
    if (const std::string& placed = app_startup_state().settingsFile; !placed.empty())
        return placed.c_str();
    // Beside the preference file, in the program's configuration folder.
    static const std::string path =
        (std::filesystem::path(defaultPreferenceFilePath()).parent_path() / "NeuronTracer.ini").string();
    // The fallback path is worked out once and kept in a static string, so the returned pointer
    // stays valid after the call.
    return path.c_str();
}

const nschar* app_settings_group()
{
    return "settings";
}

nsint app_series_file_name(const nschar* prefix, const nschar* extension, nsint zero_pad, nssize number, nssize count,
                           nschar* output, std::size_t output_size)
{
    if (!output || output_size == 0)
        return 0;
    // Emptied first, so that every later failure leaves an empty string rather than old contents.
    output[0] = '\0';
    std::string p = prefix ? prefix : "";
    const auto first = p.find_first_not_of(" \t");
    const auto last = p.find_last_not_of(" \t");
    // A prefix made only of blanks has no first character to keep and becomes empty.
    p = first == std::string::npos ? std::string() : p.substr(first, last - first + 1);
    const char* ext = extension ? extension : "";
    char buffer[1024];
    int n;
    if (zero_pad) {
        // The width comes from count, not number, so names in one series sort in numeric order.
        // With count 120 the width is 3 + 1 = 4, and number 7 with prefix "img_" and extension
        // ".tif" gives "img_0007.tif".
        const int digits = int(std::to_string(count).size()) + 1;
        n = std::snprintf(buffer, sizeof buffer, "%s%0*llu%s", p.c_str(), digits, (unsigned long long)number, ext);
    } else
        n = std::snprintf(buffer, sizeof buffer, "%s%llu%s", p.c_str(), (unsigned long long)number, ext);
    // snprintf returns the length the full name needs, so a value at or above either buffer's size
    // means the name was cut. It is then refused, not returned shortened.
    if (n < 0 || n >= int(sizeof buffer) || std::size_t(n) >= output_size)
        return 0;
    std::memcpy(output, buffer, std::size_t(n) + 1);
    return 1;
}

void app_add_image_info_line(const nschar* label, const nschar* value)
{
    _WorkspaceResource* ws = app_current_workspace();
    if (!ws || !value)
        return;
    const std::string key = label ? label : "";
    // One line per key: a key read again (a series' next file) adds nothing.
    NsList* lines = workspace_info_lines(ws);
    for (nslistiter i = ns_list_begin(lines); i != ns_list_end(lines); i = ns_list_iter_next(i))
        if (std::strncmp(static_cast<const nschar*>(ns_list_iter_get_object(i)), key.c_str(), key.size()) == 0)
            return;
    // The text at most 512 bytes, each tab as three spaces.
    std::string text;
    for (const nschar* c = value; *c && text.size() < 511; ++c)
        text += *c == '\t' ? std::string("   ") : std::string(1, *c);
    // A tab adds three characters at once and can overshoot the loop's limit: 510 characters plus
    // a tab make 513, cut back here to 511.
    if (text.size() > 511)
        text.resize(511);
    const std::string line = key + text;
    auto* copy = static_cast<nschar*>(std::malloc(line.size() + 1));
    if (!copy)
        return;
    std::memcpy(copy, line.c_str(), line.size() + 1);
    // The list keeps the malloc'ed copy once the push succeeds; after a failed push it is still
    // owned here and must be freed.
    if (ns_is_error(ns_list_push_back(lines, copy)))
        std::free(copy);
}

void app_set_file_voxel_info(const NsVoxelInfo* voxel_info)
{
    _WorkspaceResource* ws = app_current_workspace();
    if (!ws || !voxel_info)
        return;
    // The structure is copied, so the caller's may go away afterwards.
    ws->file_voxel_info = *voxel_info;
    ws->has_file_voxel_info = 1;
}

void app_store_lsm_info(const nsuint8 info[96])
{
    if (_WorkspaceResource* ws = app_current_workspace())
        workspace_set_image_info(ws, info);
}

void app_request_redraw()
{
    // Many requests from the worker make one redraw on the main thread.
    if (g_redrawPending.exchange(true))
        return;
    kv::dispatch::async([] {
        // Cleared before drawing, not after: a request made while the windows are being drawn then
        // queues another pass instead of being lost.
        g_redrawPending.store(false);
        // The loop runs over a copy because a redraw may change the list, and each window is
        // looked up again in case an earlier redraw closed it.
        for (NeuronTracerWindowControl* w : std::vector<NeuronTracerWindowControl*>(windows()))
            if (app_window_is_open(w))
                w->redraw();
    });
}

void app_display_window_message(NeuronTracerWindowControl* window, nsuint32 message, nsuint64 wParam,
                                nsuint64 lParam)
{
    if (!window)
        return;
    kv::host::Window* w = window->hostWindow();
    // The view zooms on the wheel before the display logic sees the message.
    if (message == DISPLAY_MSG_MOUSEWHEEL)
        display_window_wheel_zoom(w, wParam, lParam);
    display_window_proc(w, message, wParam, lParam);
}
