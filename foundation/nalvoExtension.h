#pragma once
// Additions every window of the application answers, whether or not a core
// window stands behind it: messages, placement beside another window, the
// pasteboard item of a data element.
#include <cstdint>
#include <optional>
#include <string>

#include "foundation/messageT.h"
#include "platform/host.h"

// A window's answer to a record: 270 without a controller, else the core
// window's (or the controller's) answer.
int windowMessage(kv::host::Window* window, messageT* m);
// Delivers the record whose code is the tag (append to Layout, undo, redo).
int windowMessageCode(kv::host::Window* window, std::int64_t code);

// Keeps the frame's lower-left corner and sets its size.
void setFrameSize(kv::host::Window* window, double width, double height);

// Places window beside other: side 0 to the right (2-point gap), 1 below, 2 to
// the left, 3 above (overlapping by 2 points); location 0 aligns the top (or
// left) edges, 1 centres, anything else aligns the bottom (or right) edges. With
// constrain the frame is pulled inside the visible frame of its screen.
void moveWindowSideBySide(kv::host::Window* window, kv::host::Window* other, int side, int location,
                          bool constrain = false);

// Places window beside other on the first side where the screen has room for
// all of it: to the right, else to the left, else below, else above (aligned
// with other's top or left edge); with room on no side, to the right, pulled
// inside the screen. So a dialog or preview beside the window it works on hides
// none of that window.
void moveWindowBesideOnScreen(kv::host::Window* window, kv::host::Window* other);

// Whether the mouse is over the window's close button. The toolkit here draws
// no close button the program can measure: always false.
bool isMouseInCloseButton(kv::host::Window* window);

// Drag operations offered for a drag that starts in the program: copy (1) for
// drags outside (context 0) and inside (1) the application, none otherwise.
int draggingSourceOperationMask(int context);

// The pasteboard item of a data element: its data file's URL as a keyed
// archive, its file position as "%lld" text and its data id (at most 11 bytes),
// under the application identifier followed by ".ElOpInfo.url", ".ElOpInfo.fpos"
// and ".ElOpInfo.dataid". The image model hands its element's fields here.
kv::host::PasteboardWriter elementPasteboardItem(const std::string& dataFileUrl, std::int64_t fpos,
                                                 const char* dataId);
