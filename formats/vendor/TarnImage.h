#pragma once
// TarnImage: the analysed form of one Tarn lab recording run, a .pic file
// with the .elc A/D file of the same name beside it. The file as read stays in
// the raw member; the image shows instead, as 32-bit float frames, the
// fluorescence change computed from it (and from further runs averaged in):
// dark-frame subtraction and division by the summed sweeps, autofluorescence
// subtraction and a correction of the slow baseline drift (bleaching) by one
// of six methods, two of which fit a separate baseline recording. An F0 image
// (the mean of the F0 frames) serves the F/F0 display.
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/vendor/TarnLabFormat.h"

// The analysis settings: a 290-byte little-endian record, stored byte for
// byte in the settings resource ('kvhd' 2000) of a .pic file.
struct TarnSettings {
    static constexpr int storedSize = 290;

    std::uint16_t baselineMode = 4;  // 0 none, 1-3 first and last (linear, quadratic, exponential), 4-6 fitted recording (line, square, exponential)
    std::int16_t f0First = 0;        // F0 frames of the display; f0Count is also the window of mode 1
    std::int16_t f0Count = 4;
    std::int16_t roiUsesF0Range2 = 0;  // ROI measurements use the second F0 range
    std::int16_t roiSubtract = 1;      // with it: ROI values are F-F0
    std::int16_t f0First2 = 0;
    std::int16_t f0Count2 = 1;
    std::uint16_t afMode = 0;          // autofluorescence: 0 none, 1 a recording times afFactor, 2 afFixedValue
    std::int16_t afUseFit = 1;         // subtract the recording's fitted time course
    float afFactor = 1.0f;
    float afFixedValue = 1000.0f;
    std::int16_t markFailedFits = 0;   // pixels whose baseline fit failed become -1
    std::int16_t markUnfittedAf = 0;   // pixels without an autofluorescence fit become -1
    std::int16_t stimFirst = 0;        // the stimulus period, left out of the first-and-last fits
    std::int16_t stimLast = 1;
    std::array<std::uint8_t, 256> reserved{};

    void pack(std::uint8_t* out) const;
    static TarnSettings unpack(const std::uint8_t* in);
    bool operator==(const TarnSettings&) const = default;
};

// A recording with per-pixel fits of its fluorescence change against frame
// time: line c1 t + c0, square c2 t^2 + c1 t + c0, exponential c1 exp(c2 t) + c0.
class TarnImageFit : public TarnImageSimple {
public:
    TarnImageFit() : BioImage(kPixelU8) {}
    ~TarnImageFit() override;
    int readFile(const std::string& path, bool raw) override;
    // The fit of pixel p at time t by the fitted mode.
    float fitAt(std::int64_t p, double t) const;

    std::int32_t fittedMode = 0;  // 0 nothing, 4 line, 5 square, 6 exponential
    heapT<unsigned char> fitValid;
    heapT<float> coef0, coef1, coef2;
};

// The separate baseline recording, with the settings its fits were made with.
class TarnImageBaseline : public TarnImageFit {
public:
    TarnImageBaseline() : BioImage(kPixelU8) {}
    ~TarnImageBaseline() override;
    // Settings with every field zero: those of no fit.
    static TarnSettings zeroSettings();
    TarnSettings settingsUsed = zeroSettings();
    std::string afFileUsed;  // the autofluorescence file subtracted before fitting
};

class TarnImage : public SeqImageOfflineHeaderInResource {
public:
    TarnImage();
    ~TarnImage() override;

    // 0: no existing file named exactly "*.pic" (lower case); 1: a .pic without
    // an .elc of the same name beside it; 2: both exist.
    static int pairKind(const std::string& path);
    // The .elc beside a .pic: 0 with path replaced, 256 (unchanged) when the extension is not "pic".
    static int elcUrlOf(std::string& path);
    // Whether two headers describe the same frames: 0 all equal; 2 binning,
    // frame interval or frame count differ; 1 only the rectangle (origin, width, rows).
    static int headerMatch(const TarnHeader& a, const TarnHeader& b);

    // ---- loading a run
    // Reads the .pic into raw and its .elc into the record and takes raw's
    // frames, geometry and identity; restored tells whether stored parameters
    // were restored. 0, or 266 with the reason stored.
    int loadSeqFile(const std::string& path, bool* restored, const ElOpFile* paramLocation);
    // The parameter file, then the settings resource of the .pic: 256 without either.
    int loadParamsAndSettings(const ElOpFile* paramLocation, int block);
    // The settings resource ('kvhd' 2000 in the .pic's resource fork) into
    // settings and the last settings used, with the alias records as far as
    // the resource holds them: 0, or 256 without a resource of 290 bytes or more.
    int readSettingsResource();
    int loadElc();
    int loadFullFrame(const std::string& path);
    int loadBaselineImage(const std::string& path);
    int loadAutofluorescenceImage(const std::string& path);
    // Remembers the side files, relative to the .pic.
    void storeAliases();
    // The computation, then the window, titles and time courses.
    int compute();
    int present();
    // The neighbouring numbered run (direction -1 or 1) with the same settings: 261 past the last.
    int stepToRun(int mode, int direction, int flag);
    int runIndex() const;
    // Reloads the previous (direction 0) or next run through the image's
    // reload from its file (which arrives at stepToRun): 256 for an image
    // that is no analysed run.
    int stepRun(std::uint8_t direction, int keep = 1, int show = 1);
    // The runs are the elements of the recording: their number is not known (-1),
    // the current one is the run's index, stepping goes to the neighbouring run.
    std::int64_t elementCount() const override { return sourceType == 6 ? -1 : 1; }
    std::int64_t currentElementIndex() override { return runIndex(); }
    int stepElement(int direction) override { return stepRun(std::uint8_t(direction != 0)); }
    int loadRecord(int mode, int count, bool keepOpen) override { return stepToRun(mode, count, keepOpen ? 1 : 0); }

    // ---- the open dialog
    // Runs the dialog, fits the autofluorescence recording when its fit is to
    // be used, recomputes when a choice asks for it, and with recomputeRanges
    // fits every channel's display range to the current frame: 0, 257 after Cancel.
    int openDialog(bool changed, bool recomputeRanges);
    // One run of the dialog: 0 after OK (the choices written into the image and
    // the files loaded; changed set when a recomputation is due), 257 after
    // Cancel (nothing changed), else the status of the loads.
    int runOpenDialog(bool& changed);
    // The quadratic fit of the autofluorescence recording's values against frame time, per pixel.
    int fitAutofluorescence();

    // ---- the fluorescence change
    int buildDeltaF(bool fromBaseline);
    int subtractAutofluorescence();
    int makeF0Image(bool useSecondRange);
    // The shaded bands behind the time-course plots: the F0 range (grey), the
    // second F0 range (light blue) and, for the first-and-last fits, the two fit
    // segments (light green); times in ms.
    struct PlotBand {
        std::uint16_t r, g, b;
        int igorPattern;
        double fromMs, toMs;
    };
    std::vector<PlotBand> plotBands() const;
    void drawPlotBackground(kv::Canvas& c, const kv::CanvasRect& area, double fromMs, double toMs, bool flag) override;
    // The shaded bands of the time-course plots as Igor Pro drawing commands (empty without bands).
    std::string igorPlotBackgroundText() const;
    int igorPlotBackground(bool flag);

    BioImage* externalF0Image() override { return f0Image.get(); }
    // The sequence's ROI time courses, measured against the second F0 range
    // when the settings ask for it (and then as F-F0 with roiSubtract), while
    // the display keeps the first; the attached plots' data range then leaves
    // out the frames before the F0 range.
    int calcRoiTimeCourses() override;
    // Copies the ROIs onto the F0 image and asks for a rescale while the ratio
    // plot still shows its first range; then the sequence's refresh.
    void refreshAfterDataChange() override;
    // Utility event 16 opens the open dialog on this run; others go to the sequence.
    int doUtilDialogEvent(int event) override;
    // The sequence's refresh of the utility panel, then the panel's control 18
    // shows only while frames are on disk, ROIs exist and their time courses are
    // current, and control 16 (the settings) shows for an analysed run.
    int updateToolWindow() override;
    std::string infoText(const MemoOutOptions* options) override;
    std::string formatName() const override { return "Tarn Lab format"; }
    int saveToDataFile(int) override { return 0; }

    // ---- members
    TarnImageSimple raw;
    std::unique_ptr<SeqImageOffline> f0Image;
    std::unique_ptr<TarnImageBaseline> baselineImage;
    std::unique_ptr<TarnImageFit> afImage;
    std::unique_ptr<TarnAd> elcRecord;
    std::vector<std::string> runFiles;  // further runs averaged into this one
    std::int32_t runCount = 0;          // the sweeps averaged
    TarnSettings settings;
    // The side files' locations relative to the .pic ("" none); records made
    // on a Mac hold alias records, which resolve to nothing here.
    std::vector<std::uint8_t> fullFrameAlias, baselineAlias, afAlias;

    // The settings every new run starts from: the last ones used.
    static TarnSettings lastSettings;
    bool rescalePlots = false;  // the plots fit their value axis to the data at the next time courses

private:
    // The time of a frame from the time table (ms), also while the frames are being computed.
    double frameTimeMs(std::int64_t f) const;
    // Per-pixel mean of frames first..last of a recording's frames into out.
    int darkFrame(BioImage& source, const TarnHeader& header, std::vector<float>& out);
    int fitBaselineRecording();
    void correctBaseline();
};

// ---- the open dialog's file rules

// Sets the seven baseline-mode radios of the open dialog: the mode's on, the others off.
void setTarnBleachRadios(windowT& dialog, int mode);

// Two lab-format files compared by their .pic headers: 2 when either name is
// empty, either header does not parse, or the frame interval, the frames per
// file or the horizontal binning differ; 1 when only the origin, the row width
// or the frame height differ; 0 when they match.
int compareTarnFiles(const std::string& a, const std::string& b);
// Whether a file panel of the open dialog offers a file: folders always; files
// of pair kind 1 in the panel titled "Open a full frame image", of kind 2 in any other.
bool tarnPanelShouldEnable(const std::string& path, bool isFolder, const std::string& panelTitle);
// The numbered runs beside mainFile from number 1 on, one "<name> : <comment name>\n"
// line each: a missing number ends the list, a .pic without .elc is passed over.
// 0, or the status of a run that does not read (or 256 for a name without a number),
// the lines so far kept.
int listTarnRecordings(const std::string& mainFile, std::string& lines);
