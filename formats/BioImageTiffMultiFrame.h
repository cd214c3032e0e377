#pragma once
// Several TIFF pages as one image sequence. BioImageTiffMultiFrame: every page
// of one multi-page file, as the frames of a time lapse or the z planes of one
// frame, optionally with a companion file whose pages add further channels.
// BioImageTiffMultifile: a run of numbered TIFF files (one stem, consecutive
// numbers of one digit count, one extension), one frame per file (its pages
// the z planes) or one z plane per file, optionally each page split into a
// top and a bottom channel; a "-condition.txt" file in the folder can give the
// pixel size, z step and acquisition text of a z stack.
#include <functional>
#include <optional>
#include <string>

#include "formats/BioImageTiff.h"

class ElOpFile;

class BioImageTiffMultiFrame : public BioImageTiffBase {
public:
    BioImageTiffMultiFrame();
    // Waits for a background load of its planes before anything is freed.
    ~BioImageTiffMultiFrame() override;

    // Reads every page: a time lapse when frameIntervalSec is given (frame
    // times from the pages' dates, else the interval), a z stack with
    // zIntervalUm. The reader stays open afterwards.
    int open(const std::string& path, const ElOpFile* parameterFile, bool display,
             std::optional<double> frameIntervalSec, std::optional<double> zIntervalUm,
             const std::string* companionFile = nullptr);
    // An ImageJ hyperstack: channels, slices and frames from the description
    // (never more planes than the file has pages), its frame interval, z
    // spacing, unit and display range; the pages are read in the background,
    // channel fastest, then slice, then frame; completion runs at the end.
    int readImageJFile(const std::string& path, const std::string* omeText, const ElOpFile* parameterFile,
                       bool display, std::function<void()> completion = {});
};

class BioImageTiffMultifile : public BioImageTiffBase {
public:
    BioImageTiffMultifile();
    ~BioImageTiffMultifile() override;

    // The run of numbered files around path, in number order. 266 with
    // "Though 'split 2' option is checked, vertical pixel number is not even."
    // or "Image format does not match among image files.".
    int openNumbered(const std::string& path, bool timeLapse, bool split2, const ElOpFile* parameterFile,
                     bool display, double frameIntervalSec, double pixelSizeUm, double zStepUm);
    // The first "-condition.txt" file of the folder gives the pixel size (nm),
    // the z step (µm) and the acquisition text; the folder's numbered TIFF
    // files are then opened as a z stack. 256 without such a file.
    int openWithCondition(const std::string& folder, const ElOpFile* parameterFile, bool display);
};

// The end of a background load of an image opened from a TIFF file: marks it
// loaded, loads its parameter file (display ranges from the current frame
// when that fails), marks it for rendering, redraws it on the main thread and
// makes it the utility panel's subject.
void completeBackgroundLoad(BioImage& image);

namespace kv::host {
class View;
class Window;
}
// Helpers of the TIFF format dialog: ends text editing in the window; disables
// the control with the tag.
void readTiffFormatEndEditing(kv::host::Window* window);
void readTiffFormatDisableControl(kv::host::View* content, long tag);
