#pragma once
// The one road by which every file reaches the program: openFileDispatcher
// recognises a file by its four-character type code and its extension
// (compared ignoring case), builds the matching document, lets it read the
// file and open its window, and answers a status. A reader that fails, or a
// file that no reader takes, goes on to the fallback open: the system image
// reader, then a conversion to OME-TIFF by the Bio-Formats converter when a
// Java runtime is installed.
//
// Readers that live in higher layers (or are not built yet) are installed per
// row with setDispatcherReader; a row without a reader answers 270 ("This
// feature is not supported!") at once, without the fallback, since converting
// a file of a kind the program reads itself would only mislead.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "element/ElOpFile.h"
#include "foundation/PacketLocation.h"
#include "platform/status.h"
#include "platform/value.h"

class BioImage;

// The rows of the dispatch table, in the order they are tried.
enum class DispatchRow {
    preferenceFile,   // type kvPf, "kvpref" (interactive only)
    layout,           // type kvLY, "layout", "labnote" (interactive only)
    eeg,              // "EEG", "edf", "bdf", "m00"
    eventEnsemble,    // "events"
    adDataFile,       // type kvAd, "dta", creator Puls with "dat" (interactive only)
    configuredImage,  // "cimg" (interactive only)
    tarnAd,           // "elc"
    pic,              // "pic"
    ownImage,         // type kvBI, "dtf", "dts"
    nifti,            // "nii", ".nii.gz"
    nrrd,             // "nrrd", and the detached header ".nhdr"
    iplab,            // type IPLI
    laserScience,     // "tim"
    pcx,              // "pcx"
    tiff,             // type TIFF, "tif", "tiff", "stk", "gel", "lsm"
    argus,            // "img"
    metaImage,        // "mhd", "raw"
    prairieView,      // "xml"
    olympusFv1000,    // "oib", "oif"
    olympusFv3000,    // "oir"
    czi,              // "czi"
    extractedCorrelation,  // "kvcor"
    spikeTiming,      // "spike"
    eventCounter,     // "counter"
    office,           // "pptx", "xlsx", "docx"
    text,             // type TEXT, "txt"
    movie,            // "mp4", "mov"
    pdf,              // "pdf"
    igorWave,         // "ibw", "pxp": Igor Pro waves, opened as the channels of an A/D record
    neuronModel,      // "swc", "hoc": neuron models, which only the neuron tracer reads or writes
    unknown,          // anything else
};

// What one call of the dispatcher hands to the reader of a row.
struct DispatchRequest {
    PacketLocation& location;
    std::string path;                           // the location's file
    const ElOpFile* paramFile = nullptr;        // the parameter file that led here, if any
    std::unique_ptr<BioImage>* resultSlot = nullptr;
    bool asDocument = true;
    bool noWindow = false;
    bool optionKey = false;                     // Option (Alt) held
    bool controlKey = false;                    // Control held
    std::uint32_t type = 0, creator = 0;        // the file's codes (0 when absent)
    bool viaImageParamFile3D = false;           // reached through a kv3p parameter file
    const kv::Value* viewerStates = nullptr;
    // Set by a reader whose answer is final: no fallback open follows it.
    bool finalStatus = false;
};

// A row's reader: its status goes to the tail as the table says.
using DispatchReader = std::function<kvStatus(DispatchRequest&)>;

// Installs (or, with an empty function, removes) the reader of a row.
void setDispatcherReader(DispatchRow row, DispatchReader reader);

// What the dispatcher asks of the running program: modifier keys, and the
// fallback open that tools without windows leave out. Installed by the user
// interface; headless, no key is held.
struct DispatcherHost {
    std::function<bool()> optionKeyHeld;
    std::function<bool()> controlKeyHeld;
    // The fallback after a failing row, given the request and the row's
    // status; empty: the row's status and message are the answer.
    std::function<kvStatus(DispatchRequest&, kvStatus rowStatus)> fallbackOpen;
};
DispatcherHost& dispatcherHost();

// The row that takes a file, from its type and creator codes and its name.
// withSlot: a result slot is given, so the interactive rows are passed over.
DispatchRow dispatchRowFor(std::uint32_t type, std::uint32_t creator, const std::string& fileName, bool withSlot);

// Opens the location. resultSlot, when given, is cleared first and receives
// the opened image for the kinds that keep one; the caller owns it then.
// asDocument chooses the document class of own image files; viewerStates
// holds saved 3-D viewer states to restore; noWindow asks the readers not to
// show a window. 0, 256, 257, 266 (message stored), 270, or a file error.
kvStatus openFileDispatcher(PacketLocation& location, std::unique_ptr<BioImage>* resultSlot = nullptr,
                            bool asDocument = true, const kv::Value* viewerStates = nullptr, bool noWindow = false);

// The locations of a list that open different documents, in the list's order:
// a MetaImage's ".raw" data file opens the ".mhd" header beside it, so a header
// and its data file (or a file listed twice) open once.
std::vector<PacketLocation> eachDocumentOnce(std::vector<PacketLocation> locations);

// Restores saved 3-D viewer states on an opened image; the 3-D viewers install
// their restorer, without one nothing happens.
void restoreSavedViewers(BioImage& image, const kv::Value* viewerStates);
using ViewerRestorer = std::function<void(BioImage&, const kv::Value&)>;
void setViewerRestorer(ViewerRestorer restorer);

// ---- pieces of the dispatcher, kept apart so that they can be checked alone ----

// The outcome of reading a parameter file (".kvprm", types kvIp and kv3p).
struct ParamFileTarget {
    kvStatus status = 0;           // 0, or why no data file can be opened
    std::string path;              // the data file
    std::int64_t position = 0;     // the element's position in it
    std::uint32_t type = 0, creator = 0;
};
// Walks the blocks of a parameter file: the data file (block 16, its file URL
// or the Mac's bookmark of it, later ones win; block 5, the Mac's alias record
// of it, while none was found, whose failure is the outcome: -43), each found
// at its path or else by its name beside the parameter file or below its
// folder (the log says which file was taken), the element position
// (block 6, 32-bit, unless one was taken; block 15, 64-bit, always). The data
// file must exist and be a regular file, reached without a symbolic-link
// cycle; 256 when no data file is named.
ParamFileTarget readParamFileTarget(const std::string& paramPath);

// A line-compressed image text ("line compress image format"): its values.
struct LineCompressedText {
    bool valid = false;       // the first line is the format's
    float pixelSizeUm = 0;
    std::int64_t width = 0, height = 0;
    double rowIntervalSec = 0;
    std::vector<float> pixels;  // width x height, row by row (fewer when the file ends early)
};
LineCompressedText readLineCompressedText(const std::string& path);
