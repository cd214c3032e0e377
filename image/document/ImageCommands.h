#pragma once
// The command table of image windows: for each message code the image
// answers, how the menu item is validated (query 30003) and what the command
// does. Rows are keyed by code; modules that own a command (its dialog, its
// exporter, an outside program) add or replace the action of a row with
// setImageCommandAction. A code without a row, or a row without the part
// asked for, goes on to the window framework.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "containers/geometry.h"
#include "containers/vecT.h"
#include "platform/host.h"

class BioImage;
struct messageT;

struct ImageCommandRow {
    // The answer to the validation query: 0 enabled, 270 not handled (passed
    // on), other values disabled. The item, when there is one, may get its
    // check mark or tool tip set here. None: the query is passed on.
    std::function<int(BioImage&, kv::host::MenuItem*)> validate;
    // The command; 270 passes the record on to the window framework. None: passed on.
    std::function<int(BioImage&, messageT&)> perform;
    // Checked before the command: an answer of 0 or more is given instead of running it.
    std::function<int(BioImage&)> guard;
};

std::map<std::int64_t, ImageCommandRow>& imageCommandTable();
void setImageCommandAction(std::int64_t code, std::function<int(BioImage&, messageT&)> perform);

// The parameters of the last copied image, shared by all images: the packed
// header (native order), the binning, one rectangle per sub-image and copies
// of the byte masks.
struct CopiedImageParams {
    std::array<std::uint8_t, 868> header{};
    bool copied = false;
    vec2<std::int32_t> binning{1, 1};
    std::vector<rectT<int>> rects;
    std::vector<std::vector<unsigned char>> masks;
    static CopiedImageParams shared;
};

// Whether an optional library can be found (base name without extension, such
// as "libopencv_core"): a file of that name in the library folders of the
// system; the library is never loaded. Probed once per name.
bool isDynamicLibraryAvailable(const std::string& baseName);
// The folders searched, in order; tests point it elsewhere.
extern std::vector<std::string> dynamicLibraryFolders;

// The tool tip of "StackReg" for its enabled and disabled state.
std::string stackRegToolTip(bool enabled);

// One item of a drag: a pasteboard writer, the frame it is dragged from and
// what stands for it under the pointer: nothing, its image or its PDF data.
struct ImageDraggingItem {
    enum Contents { FrameOnly, ImageContents, PdfContents };
    kv::host::PasteboardWriter writer;
    rectT<double> frame;
    Contents contents = FrameOnly;
};
// The items of a drag of the writers: a first writer, when given, leads with
// itself as contents and the others then show the frame only; otherwise an
// image writer shows itself and a writer of PDF data its PDF.
std::vector<ImageDraggingItem> makeImageDraggingItems(const kv::host::PasteboardWriters& writers,
                                                      const rectT<double>& frame,
                                                      const kv::host::PasteboardWriter* first = nullptr);
