#pragma once
// HighImage: the calcium-imaging sweep image. One element of an own data file
// holds one sweep (a short sequence recorded with one stimulus, auxiliary
// frames first). The image shows that sweep processed: averaged with further
// sweeps, minus the autofluorescence, corrected for bleaching, as 32-bit float
// pixels. Without processing it reads its element like any sequence.
//
// The scalar settings travel in a 24-byte block of the image header (bytes
// 816-839); the sweep sets and the external-image frame range in parameter
// block 19 of the element's parameter file.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/sequence/SeqImageOffline.h"

class AdDialogOffline;

class HighImage : public SeqImageOfflineHeaderInResource {
public:
    static constexpr std::uint32_t blockSweepLocations = 19;
    static constexpr int headerBlockOffset = 816;  // in the 868-byte image header
    static constexpr int headerBlockSize = 24;
    static constexpr std::int32_t sweepImageKind = 11;
    static constexpr int fittedChannels = 5;

    // One channel's fit: validity (1 = valid) and the parameters, one entry per
    // pixel of the first sub-rectangle, or one entry for a fit of the frame mean.
    // linear p0 + p1 t, square p0 + p1 t + p2 t^2, exponential p0 + p1 e^(p2 t),
    // t in milliseconds.
    struct ChannelFit {
        heapT<unsigned char> valid;
        heapT<float> p0, p1, p2;
        void clear();
        // Zeroed arrays of n entries; a status.
        int allocate(std::int64_t n);
    };

    // One sweep: an element of a data file.
    struct SweepLocation {
        std::string path;  // empty: none
        std::int64_t position = 0;
        std::string dataId;
        // A location names a file when it has a path that is no existing folder.
        bool namesFile() const;
        bool sameAs(const SweepLocation& o) const;
    };

    // A selection of sweeps to average: the first one and the further ones.
    struct SweepSet {
        SweepLocation first;
        std::vector<SweepLocation> further;
        void clear() { *this = SweepSet(); }
        // The first sweep when the set names no file yet, else a further one.
        void addSweep(const SweepLocation& l);
    };

    struct SweepParams {
        std::int32_t bleachMode = 0;    // 0 none; 1-3 first/last range; 4-6 baseline sweep
        std::int32_t autofluoMode = 0;  // 0 none (fixed values); 1 sweep; 2 external image
        std::int32_t autofluoFitted = 1;
        float autofluoFactor = 1.0f;
        std::int64_t extImageFirstFrame = 0;
        std::int64_t extImageFrameCount = 1;
        std::uint8_t eachPixel = 1;
        std::uint8_t keepFitResults = 0;
        std::uint8_t fitOnly = 0;
        std::uint8_t markUnfitPixels = 0;
        std::uint8_t markUnfitAutofluo = 0;
        std::uint8_t useFirstRange = 1;
        std::uint8_t useLastRange = 1;
        std::int32_t firstRangeEnd = 0;
        std::int32_t lastRangeStart = 1;
        std::int64_t firstRangeStart = 0;
        std::int64_t lastRangeEndOffset = 0;
        std::uint8_t divisiveCorrection = 0;
        SweepSet signalSweeps, baselineSweeps, autofluoSweeps;

        // The scalar defaults; the sets stay.
        void reset();
        // Reads the header block (every field swapped on its own for a
        // big-endian header) after a reset; 256, with the defaults, for a
        // bleach mode above 6 or an autofluorescence mode above 2.
        int unpackHeaderBlock(const std::uint8_t* block, bool littleEndian);
        // Writes block bytes 0-17 and 20-23; bytes 18-19 are the caller's.
        // The two 16-bit frame offsets are clamped to 0-65535.
        void packHeaderBlock(std::uint8_t* block, bool littleEndian) const;
        // Bleach correction, autofluorescence or further signal sweeps.
        bool processing() const;
    };

    // Frame indices of the bleach fit ranges.
    struct FitRanges {
        std::int64_t S1 = 0, E1 = -1, S2 = 0, L2 = 0;
        std::int64_t start = 0;  // first fit frame
        std::int64_t gap1 = 0, gap2 = 0;  // frames gap1 <= i < gap2 are left out
    };

    HighImage();
    ~HighImage() override;

    // ---- the data model
    // The fits of the baseline sweep (modes 4-6) or the kept first/last fits.
    std::int32_t baselineFitMode = 0;
    ChannelFit baselineFits[fittedChannels];
    // The quadratic fits of the autofluorescence sweep (channels 0 and 1).
    std::int32_t autofluoFitModel = 0;
    ChannelFit autofluoFits[fittedChannels];
    std::int32_t headerWord = 0;  // word 9 of the header block, carried unchanged
    std::uint8_t sweepsLoadedOk = 1;
    std::unique_ptr<SeqImageOffline> source;    // the sequence whose elements are the signal sweeps
    std::unique_ptr<SeqImageOffline> baseline;  // the averaged baseline sweep
    std::unique_ptr<SeqImageOffline> autofluo;  // the autofluorescence sweep or external image
    // The window of the A/D record linked to the shown sweep (none for a plain HighImage).
    std::unique_ptr<AdDialogOffline> adWindow;
    SweepParams params, applied, kept;
    std::uint8_t fixedBackgroundApplied = 0;
    heapT<double> fixedBackgroundValues;

    // ---- overrides
    int unpackImageHeader(const std::uint8_t* record, bool paramsOnly, bool native) override;
    void packImageHeader(std::uint8_t* record, bool native) override;
    // "hi" for a computed sweep; a plain element keeps its sequence's extension.
    const char* fileExtension() const override
    {
        return sourceFormat == sweepImageKind ? "hi" : SeqImageOfflineHeaderInResource::fileExtension();
    }
    // The source sequence's (its data file's format).
    std::string formatName() const override;
    // Reads the element's header; a processed sweep is then computed, a plain
    // one read like any sequence.
    int loadRecord(int mode, int count, bool keepOpen) override;
    bool hasExtraParams() const override;
    int saveParamFile(ElOpFile& f) override;
    int applyParamBlock(const ExtraParams::Param& block, bool flag) override;
    std::string paramBlockTitle(std::uint32_t tag) const override;
    int saveToDataFile(int mode) override;
    // A computed sweep appends its element as stored (the unprocessed signal
    // sweep, read again through the source); a plain one appends itself; 256
    // for any other kind.
    int appendDataPacket(fileT& target, std::int64_t firstFrame, std::int64_t lastFrame) override;
    int keepParamsBeforeReload() override;
    int restoreParamsAfterReload() override;
    std::string backgroundModeText(const std::string& separator) const override;
    double backgroundValue(int n) const override;
    // Stepping through the sweeps of the file: through the source, whose
    // element is the signal sweep, whether or not the image is computed.
    std::int64_t currentElementIndex() override;
    int gotoElement(std::int64_t n) override;
    int stepElement(int direction) override;

    // ---- the linked A/D record
    // Loads the sweep's linked A/D record into the A/D window: from an open
    // record window that holds it; else from the A/D data file named as the
    // image's data file (the A/D extension in place of its own); else, for an
    // id of more than 7 characters, from the file in the image's folder named
    // by the part of the id before its first difference from the image's own
    // data id. Without an id, or when no route finds the record, the window
    // lets go of its record. 0, or the status of the last route tried.
    int linkAdRecord();
    // The own A/D window while it holds a record with data, else the image's look-up.
    AdDialogOffline* linkedAdRecord(bool load) override;
    // The record at a file and position (-1: the first record) into the A/D
    // window; with an id, that record of the file. 256 without an A/D window.
    int loadLinkedAdRecord(const std::string& path, std::int64_t position, const std::string& id = std::string());
    // 31065 (the linked A/D record changed) reloads the A/D window from the
    // open window that holds the record, or lets it go without an id; 30043
    // duplicates the window (offered while the image holds data); the rest as a sequence.
    int handleMessage(messageT* m) override;
    // A new, empty image of this kind: a HighImage, or the kind with its own sequences.
    virtual std::unique_ptr<HighImage> newInstance() const;
    // Opens this element in a new image of this kind, its window 20 points right
    // of and below this one's. 0, -108 when no image can be made, or the open's status.
    int duplicateWindow();

    // ---- the parameter dialog
    // The image settings the dialog shows besides the sweep parameters.
    struct SweepDialogContext {
        bool multiChannel = false;
        int channelCount = 1;
        bool lastRoiBackground = false, firstFrameBackground = false, fixedBackground = false;
        std::vector<double> fixedValues;  // four entries
        bool ignoreUnderThreshold = false;
        float thresholds[5] = {0, 0, 0, 0, 0};
        bool ignoreUnderThresholdF1 = false, ignoreMasked = false;
        std::int64_t firstRegular = 0, lastRegular = 0;
        bool nothingApplied = false;
    };
    // The background-preference command of the image: the sweep dialog; 0, 257
    // when cancelled, or the status of the recomputation.
    int editSweepParams();
    // Runs the dialog on the copies: 0 (OK, copies read back) or 257.
    int runSweepParamDialog(SweepParams& edit, bool& referenceChosen, SweepDialogContext& context);

    // ---- marks in the time-course plots
    // The first and last fit ranges as bands (bleach modes 1-3), and "No
    // bleach correction" when the frames are only fitted and the fits not kept.
    void drawPlotBackground(kv::Canvas& c, const kv::CanvasRect& area, double fromMs, double toMs,
                            bool flag) override;
    // The kept fits (bleach modes 1-6 with keepFitResults) as one curve per
    // ROI in the first- and second-channel plots, in the ROI's colour.
    void drawPlotCurves(kv::Canvas& c, const kv::CanvasRect& area, double fromMs, double toMs, int channel,
                        double yLow, double yHigh, bool flag) override;
    // The kept fit of a channel at t ms averaged over each ROI's bounds at the
    // current frame (its pixels with a valid fit; 0 for none): one mean per
    // ROI, or none when no fits of the shape the settings ask for are kept.
    std::optional<std::vector<double>> fittedRoiMeans(int channel, double t);
    // The ranges as one Igor Pro command line (empty when there is nothing to draw).
    std::string plotMarksIgorText() const;
    // Sends that line to Igor Pro when flag is set: 0 or Igor's status.
    int sendPlotMarksToIgor(bool flag);
    struct TimeBand {
        double fromMs, toMs;
    };
    // The bands of the fit ranges in ms: frame S1 to one frame after E1, frame S2 to frame L2.
    std::vector<TimeBand> fitRangeBands() const;

    // ---- texts
    static std::string sweepSetText(const SweepSet& set);
    std::string dataIdText() const;

    static bool needsParamBlock(const SweepParams& p);
    static bool sameSweepSet(const SweepSet& a, const SweepSet& b);

    // ---- the computation
    int computeSweep();
    int loadSweepAverage(SweepSet& set, BioImage& target);
    static void accumulateSweepFrames(BioImage& target, BioImage& sweep, bool add);
    int subtractAutofluorescence(BioImage* x);
    int autofluoNeedsReload();
    int baselineNeedsReload();
    // Bits: 1 frame rectangle, 2 timing or frame layout, 4 channel count, 8 binning, 16 an image missing.
    static int checkSweepCompatibility(BioImage* a, BioImage* b);
    static int checkSweepFileCompatibility(BioImage* image, SweepLocation* location);

    // ---- choosing sweeps
    // Whether the sweep choosers show an item: a folder, a file of type 'kvBI'
    // or a name ending in ".dts" or ".dtf" (in any case).
    static bool sweepFileFilter(const std::string& path, bool notFolder, std::uint32_t type, std::uint32_t creator);
    // The program's file chooser for one element (chooseSweepFiles: several,
    // appended to out). With a reference image it lists only the elements that
    // fit it: never with a channel, binning or missing-header difference, with
    // a timing difference only when allowTiming, with another frame rectangle
    // only when allowRect. 0, or 257 when cancelled.
    static int chooseSweepFile(SweepLocation& out, BioImage* reference, bool allowRect, bool allowTiming);
    static int chooseSweepFiles(std::vector<SweepLocation>& out, BioImage* reference, bool allowRect,
                                bool allowTiming);

    // ---- bleach correction
    int correctBleaching(BioImage* w);
    int fitBaselineSweep();
    static void applyBleachCurve(BioImage& image, std::int64_t first, std::int64_t end, int channel,
                                 std::int64_t P, int model, float p0, float p1, float p2, bool failed, bool mark);
    static void applyPixelCurves(std::int64_t P, float* plane, bool mark, const unsigned char* valid, float* ref,
                                 int model, float t, const float* p0, const float* p1, const float* p2,
                                 bool divisive, bool first);
    // The closed-form least-squares line through n points.
    static void fitLine(const double* x, const double* y, std::int64_t n, double& p0, double& p1);
    // Per-pixel fits of mode 1 (line), 2 (square) or 3 (exponential) of P pixels
    // whose values over the fit frames are values[frame][pixel]; the pixels are
    // split into one job per processor and fitted in batches of 200.
    static int fitPixels(int mode, std::int64_t P, const std::vector<const float*>& values,
                         const std::vector<double>& times, unsigned char* valid, float* p0, float* p1, float* p2);
    FitRanges fitRanges(const BioImage& w) const;

    // Frame layout of a sweep.
    static std::int64_t firstRegularFrame(const BioImage& im);
    static std::int64_t lastRegularFrame(const BioImage& im);
    static std::int64_t planePixels(const BioImage& im);

    // Processor count for the per-pixel jobs (read once).
    static int processorCount();
    static int jobCountOverride;  // >0: the job count (tests)

protected:
    void makeAdWindow();

private:
    void releaseLinkedAdRecord();
    int readProcessedSweep();
    // Reads the element's own pixels when processing was switched off: 0, or
    // the read's status with the data released.
    int readPlainSweep();
    int writeBlock19(ElOpFile& f);
};

// The sweep image with its own source and auxiliary sequences.
template <class S>
class HighImageT : public HighImage {
public:
    HighImageT() : BioImage(1)
    {
        source = std::make_unique<S>(false);
        baseline = std::make_unique<S>(false);
        autofluo = std::make_unique<S>(false);
        makeAdWindow();
    }
    std::unique_ptr<HighImage> newInstance() const override { return std::make_unique<HighImageT<S>>(); }
};

// Appends the counted form of a text: (length + 4) and the characters, or the count 4 alone.
int appendCountedString(heapT<unsigned char>& buffer, const std::string& text);
int writeFileLocationBlock(const std::string& path, heapT<unsigned char>& buffer, const std::string& basePath);
int writeSweepLocationRecord(const HighImage::SweepLocation& l, heapT<unsigned char>& buffer,
                             const std::string& basePath);
