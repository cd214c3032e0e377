#pragma once
// The model files of a tracing window: the traced neurites saved as an SWC
// file (its header edited in the "SWC_DIALOG" dialog) or as a HOC file for
// NEURON, optionally divided into sections first; SWC files made elsewhere
// imported into the window's model after translation and shrinkage
// correction; spine tables read back onto the model. The file formats are the
// library's; this layer chooses what is passed, runs the panels and dialogs,
// remembers the names and prints the messages.
#include <string>

#include "neuron/ns/src/model/nsmodel-io-swc.h"

struct _WorkspaceResource;
namespace kv::host {
class Window;
}

enum { MODEL_FILE_SWC = 1, MODEL_FILE_HOC = 2 };

// What the saves remember for the process (reset whenever an image opens or closes).
struct ModelFileState {
    std::string neuriteFile;    // the path a save starts from (after a save: the file saved)
    std::string spinesFile;     // the same for the spines table
    std::string movedExtension; // ".swc" or ".hoc" taken off neuriteFile while the panel runs
    bool saved = false;
    nsint format = 0;  // MODEL_FILE_SWC or MODEL_FILE_HOC once saved
    bool sectioning = false;
    NsSwcHeader header{};
    nsint32 importCounter = 1;  // the file number the next imported SWC model gets
};
ModelFileState& model_file_state();

// With an image path both remembered paths become it without its ".tif",
// ".tiff" or ".raw" extension (case ignored); without one they are emptied.
// Either way the saved flag, format, header and sectioning flag are cleared
// and status field 1 is emptied.
void reset_save_names(const nschar* image_path);

// "Save Neurites" (saveAs false) and "Save Neurites As..." of the current
// tracing window.
void save_neurites(bool saveAs);
// The save panel, then for ".swc" the header dialog, then the write: true
// when a file was written. Any other extension writes nothing.
bool run_save_neurites_panel(std::string& path, nsint* format, NsSwcHeader* header, bool* sectioning);
// The header dialog: the empty fields get their defaults, the date field
// today's date. 1 for OK (fields and check box copied back), 0 for Cancel.
nsint run_swc_dialog(kv::host::Window* parent, NsSwcHeader* header, bool* sectioning);
// Fills the empty header fields with their defaults and the date field with
// today's date ("%d-%02d-%02d").
void swc_header_defaults(NsSwcHeader* header);
// Writes the current window's model (sectioned first with the flag); an error
// is shown with the library's text. The library's error value.
nserror write_model_file(const nschar* path, nsint format, const NsSwcHeader* header, bool sectioning);

// The translation and shrinkage percentages of imports: the configuration's
// "translate" and "shrinkage" groups (keys x, y, z), or zeros when the file
// lacks either group.
struct SwcImportAdjust {
    nsdouble translate[3] = {0, 0, 0};
    nsdouble shrinkage[3] = {0, 0, 0};
};
SwcImportAdjust swc_import_adjust(const nschar* config_file);
// Prints what is odd in a model without changing it: every ordered pair of
// distinct vertices at one position, every edge back to its own vertex and
// every pair of edges of one vertex to the same vertex.
void swc_consistency_report(const NsModel* model);
// The model side of "Import SWC...": the file read into a model of its own
// (nothing merged when the read fails: the error and its line are answered),
// its vertices marked manual, reported, numbered with the file number,
// translated and corrected for shrinkage, sectioned depth-first and merged
// into target, whose components are renumbered.
nserror import_swc_model(NsModel* target, const nschar* path, const SwcImportAdjust& adjust, nsint32 file_number,
                         nsuint64* failing_line);
// "Import SWC..." of the current tracing window (no path: the open panel).
void import_swc(const nschar* path);
// "Import Spines..." of the current tracing window (no path: the open panel).
void import_spines(const nschar* path);

// The commands of this layer by menu tag (Save Neurites, Save Neurites As...,
// Import SWC..., Import Spines...): whether the tag is one, and running it.
bool model_files_command_available(nsint32 tag);
bool model_files_command(nsint32 tag);
