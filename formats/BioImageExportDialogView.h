#pragma once
// Exporting an image: the save panel with the export accessory, and the
// driver that hands the image to the writer of the chosen format (own data
// file packet, TIFF or ImageJ hyperstack, text, plain binary, movie).
//
// BioImageExportDialogView is the accessory's logic: the export preferences
// ("BioImageExportPref") its controls are bound to, the enabling and hiding
// rules, and the frame range and speed fields. Its controls on screen come
// from the window file "BioImageExportDialogView", made by the user interface
// through makeView.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/value.h"

class BioImage;
class SeqImage;

namespace kv::host {
class View;
}

class BioImageExportDialogView;

// The accessory's controls on screen.
class BioImageExportDialogViewHost {
public:
    virtual ~BioImageExportDialogViewHost() = default;
    virtual kv::host::View* view() = 0;
    // The controls show the accessory's state again (values, enabled, hidden).
    virtual void refresh() = 0;
    // The controls' values go back into the accessory.
    virtual void takeValues() = 0;
};

class BioImageExportDialogView {
public:
    // Export format codes of the image commands.
    enum : int { formatDataFile = 1, formatTiff = 2, formatMovie = 4, formatMovie3D = 5, formatText = 6, formatBinary = 7 };
    // Tags of the buttons with actions.
    enum : long { tagAllFrames = 1, tagPlotRange = 2, tagPictOption = 3 };

    // initWithImg:format:
    BioImageExportDialogView(BioImage* img, int format);

    // The export preferences merged with their defaults.
    static kv::Value defaultPrefs();
    kv::Value pref;
    BioImage* img = nullptr;
    int format = 0;

    // Fields (1-based frames).
    std::int64_t frFrom = 1, frTo = 1;
    double movieSpeed = 10;
    std::int64_t frameFieldMax = 1;

    // Control states the rules set.
    bool packToStackHidden = false, imageJHyperstackHidden = false, tiffFormatHidden = false;
    bool tiffCell6Enabled = true, tiffCell3Enabled = true;
    bool roiButtonsEnabled = false;
    bool rgbFromDataEnabled = true, rgbFromDataHidden = false;
    bool modificationEnabled = true;
    bool movieBoxHidden = false;

    SeqImage* seq() const;
    bool isTiff() const { return format == formatTiff; }
    bool isText() const { return format == formatText; }
    bool isBin() const { return format == formatBinary; }
    bool isMovie() const { return format == formatMovie || format == formatMovie3D; }
    bool isFloatImage() const;
    bool hasActiveRoi() const;
    // The frame range of the plot of a sequence, else (0, frame count).
    std::pair<std::int64_t, std::int64_t> plotRange() const;

    void awakeFromNib();
    void action(long tag);
    void adjustButtons();

    // Preferences by key.
    bool flag(const char* key) const { return pref.get(key).boolValue(); }
    int integer(const char* key) const { return pref.get(key).intValue(); }
    void set(const char* key, kv::Value v) { pref.set(key, std::move(v)); }

    std::unique_ptr<BioImageExportDialogViewHost> view;
    // Made by the user interface; none without one.
    static std::function<std::unique_ptr<BioImageExportDialogViewHost>(BioImageExportDialogView&)> makeView;
};

// What the export writes, as the panel left it.
struct ExportChoices {
    std::string path;               // the chosen file
    std::int64_t first = 0, last = 0;  // 0-based frames
    int segmentCount = 0;           // 0: frames of the current segment
    kv::Value pref;                 // the export preferences
};

// Runs the panel for an export format and writes the image: 0, 257 when the
// panel or the append question is cancelled, 256 when a TIFF export wrote no
// file, or the writer's status.
int exportImageDialog(BioImage& img, int format, const char* extension);
// The write after the panel (the driver's part, also for scripts): the same statuses.
int exportImage(BioImage& img, int format, const ExportChoices& choices);
// 0 when no open window shows a file of the paths; else 266, the message
// naming those files (an export does not write over a window's file).
int refuseFilesShownInWindows(const std::vector<std::string>& paths);

// Questions of the driver, installed by the user interface: the swap dialog
// "DialogBioImageSaveAsSwapF1F3" (its result tag; 2 swaps) and the main-queue
// hand-off of the movie export. Without them nothing is swapped and the movie
// is written at once.
extern std::function<int(BioImage&)> askSwapChannels;
extern std::function<void(std::function<void()>)> runOnMainQueue;
