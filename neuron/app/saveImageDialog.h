#pragma once
// The "Save Image..." and "Save Projections..." dialog of a tracing window: a
// folder, a file-name prefix, the file type, the series options and (for
// images) the bit depth, with a preview of the names written. The rules for
// names and questions are plain functions so they can be checked without a
// window; the dialog runs them on its controls.
#include <functional>
#include <string>

#include "neuron/ns/src/gui/workspace.h"

namespace kv::host {
class Window;
}

// The dialog's choices. The folder, prefix, type and the two flags are
// remembered from one run to the next.
struct SaveDialogState {
    std::string folder;
    std::string prefix;
    int typeIndex = 0;        // 0 TIFF ".tif", 1 RAW ".raw"
    bool zeroFill = true;
    bool series = true;
    int imageBitsIndex = 0;   // 0 8-bit, 1 12-bit, 2 16-bit: the image's own depth
    int chosenBitsIndex = 0;  // the depth chosen for the files
    long sliceCount = 1;
    bool projections = false;
};

// The names one run writes: the three projections, the first and last file of
// a series with their numbers, or the single file.
struct SaveDialogNames {
    std::string xy, zy, xz;
    std::string first, last;
    std::string single;
    long firstNumber = 0, lastNumber = 0;
};

const char* save_dialog_extension(int typeIndex);
unsigned save_dialog_bits(int bitsIndex);
// The bit depth index of a pixel type; -1 for types other than 8-, 12- and 16-bit luminance.
int save_dialog_bits_index(NsPixelType type);

// The preview text and the full names (folder, separator, file name); false
// when a name would reach 1024 bytes (the caller keeps its previous preview).
bool save_dialog_names(const SaveDialogState& state, std::string* preview, SaveDialogNames* names);

// The question asked before files are replaced, or empty when none of the
// names exists.
std::string save_dialog_replace_question(const SaveDialogState& state, const SaveDialogNames& names,
                                         const std::function<bool(const std::string&)>& exists);
// The question asked before the bit depth changes (images only), or empty when
// it stays the image's own.
std::string save_dialog_bit_depth_question(const SaveDialogState& state);

// The remembered folder and prefix are forgotten when an image is opened, so
// the next run starts from that image's folder.
void save_dialog_forget_folder();

// Runs the dialog over the workspace; true on OK, the choices in state.
bool run_save_image_dialog(kv::host::Window* parent, HWorkspace ws, SaveDialogState* state);
bool run_save_projections_dialog(kv::host::Window* parent, HWorkspace ws, SaveDialogState* state);

// The two commands of the tracing window: the dialog, then the writers (into
// the chosen folder; the working directory is left as it is).
void save_image(kv::host::Window* window, HWorkspace ws);
void save_projections(kv::host::Window* window, HWorkspace ws);
