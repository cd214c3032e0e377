#pragma once
// The window record of a tracing display window: the window, its workspace,
// the mode and display buttons, the 3-D view opened from it, and the image,
// frame and channel it traces. The record of the window that last took
// control is the current one the tracing logic works on.
#include <string>

#include "neuron/app/oglWindow.h"
#include "neuron/ns/src/std/nsdefs.h"

namespace kv::host {
class Window;
}
struct _WorkspaceResource;
class SeqImageNeuronTracer;
class NsHostImage;

// The mode buttons 11000-11007 (Zoom, Track, Seed, Measure, Spine, Neurite,
// ROI, Magnet) and the display buttons 11009-11011 (XY, ZY, XZ), in the order
// of the record's entries.
inline constexpr int kToolButtonCount = 11;
inline constexpr nsint32 kToolButtonTags[kToolButtonCount] = {11000, 11001, 11002, 11003, 11004, 11005,
                                                               11006, 11007, 11009, 11010, 11011};

struct TracingToolButton {
    nsint32 pressed = 0;  // 0 up, 1 down, 2 highlighted
    nsint32 tag = 0;
    const nschar* cursor = nullptr;  // the tool's cursor resource name
    void* view = nullptr;            // the button in the window (the toolkit's object)
};

struct tagMainWindow {
    kv::host::Window* window = nullptr;
    kv::host::Window* clientWindow = nullptr;  // where redraw requests go (the same window)
    _WorkspaceResource* workspace = nullptr;
    TracingToolButton toolButtons[kToolButtonCount];
    // The 3-D view of this window while it is open.
    kv::host::Window* openGLWindow = nullptr;
    bool openGLWindowOpen = false;
    // The 3-D view's record: kept while the 3-D window comes and goes.
    _OpenGLWindow ogl{};
    SeqImageNeuronTracer* image = nullptr;  // the hosting image; none for a window without one
    nsint64 frame = 0;
    nsint32 channel = 0;
    // The mouse mode (-1 none, 0 Zoom … 7 Magnet) and the display (0 XY, 1 ZY, 2 XZ).
    nsint mouseMode = -1;
    nsint display = 0;
    // The open image: its file (empty for a sequence channel), the name its
    // settings are stored under, and the channel's image as the workspace reads it.
    nschar imagePath[1024] = {};
    nschar entryName[1024] = {};
    NsHostImage* tracedImage = nullptr;
    // The folder the open panel shows next: the window's own, so that opening
    // a file moves no relative path of the rest of the program.
    std::string folder;
};

// The record of the window that last took control; none before the first.
tagMainWindow* app_current_main_window();
void app_set_current_main_window(tagMainWindow* record);
