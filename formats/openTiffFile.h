#pragma once
// Which of the program's TIFF classes reads a TIFF file: an Olympus Fluoview
// TIFF, an OME-TIFF, an ImageJ hyperstack, a numbered series of files, a
// multi-frame file (time lapse or z stack) or a plain single image. Where the
// file leaves the choice open, the dialog "DialogReadTiffFormat" asks.
//
// The family's readers are reached through TiffFamilyReaders, which the
// classes that read each kind install; a reader that is not installed counts
// as one that refused the file, and the choice goes on to the next kind.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "element/ElOpFile.h"
#include "foundation/PacketLocation.h"
#include "platform/status.h"

class BioImage;
class BioImageTiff;
namespace kv_tiff {
class Tiff;
}

using ImageSlot = std::unique_ptr<BioImage>;

// The multi-frame open: interval in seconds (> 0: a time lapse), else the z
// spacing in micrometres; the second file's frames follow those of the first.
struct MultiFrameRequest {
    std::string path;
    bool show = false;
    double intervalSec = 0;
    double zSpacingUm = 0;
    std::optional<std::string> secondFile;
};

// The numbered-series open as one stack.
struct NumberedSeriesRequest {
    std::string path;
    bool timeLapse = false;
    bool splitToTwoChannels = false;
    const ElOpFile* paramFile = nullptr;
    bool show = false;
    double intervalSec = 0;
    int channelLimit = -1;
    double zSpacingUm = 0;
};

struct TiffFamilyReaders {
    // Fluoview: whether the first directory carries tag 34361, and the open,
    // which tells whether the frames were left in the file ("ON DISK").
    std::function<bool(kv_tiff::Tiff&)> isFluoview;
    std::function<kvStatus(PacketLocation&, const ElOpFile*, bool show, ImageSlot&, bool& onDisk)> openFluoview;
    // OME-TIFF: whether the description is OME-XML, and the open.
    std::function<bool(kv_tiff::Tiff&)> isOme;
    std::function<kvStatus(const std::string& path, const ElOpFile*, bool show, ImageSlot&)> openOme;
    // ImageJ hyperstacks (the description names "ImageJ").
    std::function<kvStatus(const std::string& path, const ElOpFile*, bool show, ImageSlot&)> openImageJ;
    std::function<kvStatus(const MultiFrameRequest&, ImageSlot&)> openMultiFrame;
    // Condition files of a numbered series; true when it took the file.
    std::function<bool(const std::string& path, bool show, ImageSlot&)> openConditionFile;
    std::function<kvStatus(const NumberedSeriesRequest&, ImageSlot&)> openNumberedSeries;
};
// The readers in use: the family's own classes unless a caller installed others.
TiffFamilyReaders& tiffFamilyReaders();
TiffFamilyReaders defaultTiffFamilyReaders();

// The dialog "DialogReadTiffFormat": controls hidden by tag, the name of the
// second file, and a modal run that answers the item that ended it (1 confirm,
// 2 cancel, 13 time lapse, 21 z stack, 30 the second-file check box).
class TiffFormatDialog {
public:
    virtual ~TiffFormatDialog() = default;
    virtual void setHidden(long tag, bool hidden) = 0;
    virtual void setEnabled(long tag, bool enabled) = 0;
    virtual void setSecondFileName(const std::string& name) = 0;
    // Names the file the dialog asks about.
    virtual void setFileName(const std::string&) {}
    // The numbered series the file belongs to (numberedSeriesSentence) and the
    // caption of the choice that opens the file alone; both empty for a file
    // of no series, whose dialog shows neither.
    virtual void setSeries(const std::string& /*sentence*/, const std::string& /*aloneChoice*/) {}
    // Places the dialog beside an image's window.
    virtual void placeBeside(BioImage&) {}
    virtual long run() = 0;
    virtual bool isChecked(long tag) = 0;
    // Ends editing so that the fields' values are in the preferences.
    virtual void endEditing() = 0;
    // The open panel for the second file, starting in folder; none when cancelled.
    virtual std::optional<std::string> chooseSecondFile(const std::string& folder) = 0;
};
// Makes the dialog; installed by the user interface. Without one (headless)
// the choice is confirmed with the values the preferences hold.
using TiffFormatDialogFactory = std::function<std::unique_ptr<TiffFormatDialog>()>;
void setTiffFormatDialogFactory(TiffFormatDialogFactory factory);

// Opens a TIFF file; on 0 (and on 266 with "ON DISK") the image is in slot.
// 257 when the user cancelled the dialog. final, when given, tells whether a
// failure is the answer that no other reader may replace (the user cancelled,
// or a numbered series asked for as one stack cannot be read).
kvStatus openTiffFile(PacketLocation& location, const ElOpFile* paramFile, ImageSlot& slot, bool noWindow,
                      bool* final = nullptr);

// ---- pieces of the choice, kept apart so that they can be checked alone ----

// Whether the file belongs to a numbered series: a file whose trailing
// number, one up or one down, names a file in the same folder.
bool isNumberedTiffFile(const std::string& path);

// The names of the numbered series the file belongs to, in number order (the
// run of existing files around it); empty when its name has no number.
std::vector<std::string> numberedSeriesFiles(const std::string& path);
// What the dialog says of a series: "A numbered series of 2 files was found:
// p2.tif, p3.tif." (more than three: the first and the last, "s001.tif …
// s010.tif").
std::string numberedSeriesSentence(const std::vector<std::string>& files);

// The mean frame interval in seconds of a multi-page file from the DateTime
// stamps of its first and last directories; 0 without stamps. pages gets the
// number of directories.
double meanFrameIntervalSec(kv_tiff::Tiff& tiff, std::int64_t* pages);

// Which controls the dialog hides on a pass, from the file's state.
struct TiffDialogControls {
    bool hide10 = false, hide12 = false, hide13 = false, hide16 = false, hide20 = false, hide21 = true;
    bool hideBox1 = false;  // "DialogReadTiffFormat_hideBox1"
    bool disableConfirm = false;
};
TiffDialogControls tiffDialogControls(bool numbered, int numberedAsStack, bool multiFrameFailed, bool hasTime);

// The single-image open: the image takes the file, is named after it, reads
// its first frame, loads its parameters from paramFile (the default place
// when none) and, with show, opens its window.
kvStatus readTiffFile(BioImageTiff& image, PacketLocation& location, const ElOpFile* paramFile, bool show);

// What an ImageJ description says of the hyperstack.
struct ImageJDescription {
    int channels = 1, slices = 1, frames = 1;
    // The pages announced by "images=" (0 when none is given), and whether the
    // channel, slice and frame counts given were all above 0.
    std::int64_t images = 0;
    bool countsAboveZero = true;
    std::optional<double> frameIntervalSec;
    double spacing = 0;
    std::string unit;
    std::optional<double> min, max;
    // The z interval in micrometres (0 without spacing or a known unit) and the
    // unit's scale to micrometres (0 for an unknown unit).
    double zIntervalUm() const;
    double unitScaleUm() const;
    // Without a length unit (none given, or "pixel") the spacing is in the
    // image's own unit, of which the file's x resolution gives the pixels: the
    // z interval in pixels (0 without spacing or with a unit).
    double zIntervalPixels(double pixelsPerUnit) const;
};
ImageJDescription parseImageJDescription(const std::string& description);

// Where page p of a hyperstack goes: channel fastest, then slice, then time frame.
struct HyperstackPlace {
    int channel = 0, slice = 0;
    std::int64_t frame = 0;
};
HyperstackPlace hyperstackPlace(const ImageJDescription& d, std::int64_t page);

// The status of a page read that failed: a page whose pixels the file does not
// hold to their end (a file cut short, perhaps while it was read) says that the
// file at path is cut, naming the page (from 0); other failures keep theirs.
int cutPageStatus(int status, std::int64_t page, const std::string& path);

// The log line of a TIFF file that holds fewer pages than it announces
// (expected 0: announces none, but its last directory is cut).
void logFileEndsEarly(const std::string& path, std::int64_t pagesRead, std::int64_t expected);
