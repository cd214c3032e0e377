#pragma once
// SeqImage: the image-sequence document. An image that is also a time series:
// the regions of interest drawn on it, their colour table, the time-course plots
// that show the ROI intensities over time with the time window they share, and
// the sequence's mask and particle-analysis state. The ROI block of the image
// header (bytes 270-617) and the ROI blocks of the parameter file are read and
// written here.
#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "containers/geometry.h"
#include "containers/listT.h"
#include "containers/matT.h"
#include "containers/refsT.h"
#include "foundation/drawing.h"
#include "image/document/BioImage.h"
#include "image/sequence/Roi.h"
#include "image/sequence/RoiDragState.h"
#include "image/sequence/SeqPlot.h"
#include "platform/attributedText.h"
#include "platform/dispatch.h"

namespace kv {
class Canvas;
}
struct ImageDeformParam;

class windowT;

// The process-wide target of the ROI blink timer; made by the first sequence.
class SeqImageBlinkingProc {
public:
    // One timer tick (null at the first call, which starts the timer): the
    // blink phase turns over, and the next tick comes 0.2 s later while it is on
    // and 0.9 s later while it is off.
    void timerProc(void* timer);
    static SeqImageBlinkingProc* shared() { return instance.get(); }
    static void ensureShared();
    // The seconds until the tick after a phase.
    static double intervalAfter(bool phaseOn) { return phaseOn ? 0.2 : 0.9; }
    // The blink phase the highlight of the current ROI follows.
    static std::atomic<bool> blinkPhase;
    // Told after every tick (the window side redraws the image windows); none by default.
    static std::function<void()> onTick;
    // Whether ticks are scheduled (off in batch runs that set it before the first sequence).
    static bool timerEnabled;

private:
    static std::unique_ptr<SeqImageBlinkingProc> instance;
    std::unique_ptr<kv::dispatch::Timer> timer_;
};

class SeqImage : public virtual BioImage {
public:
    enum : std::int64_t { msgCurrentFrameChanged = 31257 };
    // Per analysis channel, per ROI: a regression line and its segment in binned pixels.
    struct LineBound {
        double a = 0, b = 0;
        vec2<double> from{0, 0}, to{0, 0};
    };

    // The 2-D particle analysis state; its dialog and analysis belong to the masks.
    class AnalyzeParticle {
    public:
        struct WindowFrames {
            SeqImage* owner = nullptr;
            rectT<int> frames[20];
            windowT* windows[20] = {};
        };
        explicit AnalyzeParticle(SeqImage* owner);
        ~AnalyzeParticle();
        AnalyzeParticle(const AnalyzeParticle&) = delete;
        AnalyzeParticle& operator=(const AnalyzeParticle&) = delete;

        std::uint32_t word = 256;
        std::mutex lock;
        matTb<unsigned char> labels;
        SeqImage* owner;
        refsT<refsT<matTb<unsigned char>>> masksA{0, 100};
        refsT<refsT<refsT<matTb<unsigned char>>>> masksB{0, 100};
        refsT<matTb<unsigned char>> masksC{0, 100};
        WindowFrames windowFrames;
        std::uint32_t word2 = 0;
    };

    // The 20 colours every new sequence starts with; the stored preferences and the colour dialog change them.
    static std::array<RGBColor, 20> defaultRoiColors;
    static const std::array<RGBColor, 20> builtInRoiColors;

    // Header flag bits of the ROI block (offset 347).
    enum : std::uint8_t {
        flagTrailerInData = 1, flagShapesUniform = 2, flagIgnoreMasked = 4, flagPlotsAsChildren = 8, flagOval = 16,
        flagPlotB = 32, flagPlotC = 64, flagPlotA = 128
    };
    // Parameter blocks of the sequence.
    enum : std::uint32_t {
        blockShapePerFrame = 2, blockShapeUniform = 7, blockShapeFrames = 8, blockColor = 9, blockShiningDot = 20,
        blockShapes = 25
    };
    static constexpr int maxHeaderRois = 20;
    static constexpr int perFrameRectBytes = 160;

    SeqImage();
    ~SeqImage() override;

    // ---- overrides of the image, in the order of the class's table
    int describeForBrowser(SeglistRec& entry, const ElOpInfo& location, const std::uint8_t* header) override;
    void labelParamBlocks(ParamList& blocks) override;
    int applyParamBlock(const ExtraParams::Param& block, bool flag) override;
    std::string paramBlockTitle(std::uint32_t tag) const override;
    int unpackImageHeader(const std::uint8_t* record, bool paramsOnly, bool native) override;
    void packImageHeader(std::uint8_t* record, bool native) override;
    virtual bool isSequence() const { return true; }
    const char* fileExtension() const override { return "dts"; }
    int read_databuf(ElOpFile& f) override;
    bool hasExtraParams() const override;
    int saveParamFile(ElOpFile& f) override;
    virtual double liveElapsedTime() const { return 0; }
    virtual void windowActivated() {}
    virtual void plotExportHook() {}
    virtual void plotExportDecorations() {}
    // The bounds of ROI roi at a frame; none for an index outside the list.
    std::optional<rectT<int>> roiBounds(std::int64_t roi, std::int64_t frame) override;

    // ---- the ROI header block
    void packRoiBlock(std::uint8_t* block, bool native);
    int unpackRoiBlock(const std::uint8_t* block, bool extended, bool native);

    // ---- per-frame rectangles of older files: a block of frame count x 160
    // bytes, and the trailer at the end of the data record
    int applyPerFrameRoiBlock(const std::uint8_t* data, std::size_t length, bool native);
    int readRoiTrailer(ElOpFile& f, bool native);
    // Reads a ROI list record into the ROI list; the list changes only when the whole record is sound.
    int readRoiList(const std::uint8_t* data, std::size_t length);
    // The ROI list record of block 25, with its own 8-byte record header.
    std::vector<std::uint8_t> roiListRecord() const;

    // Sends a message to every plot of the list.
    void sendToPlots(messageT& m) const;
    // Tells the plots, then the file plot, that the current frame changed (31257).
    void notifyPlotsFrameChanged();
    // Whether some ROI has more than one shape element.
    bool hasPerFrameShapes() const;

    // ---- members, in declaration order
    double timeCourseMs = 0;
    std::uint8_t roiIsOval = 0;
    std::uint8_t ignoreMaskedPixels = 0;
    std::uint8_t roiTrailerInData = 0;
    std::uint8_t roiShapesUniform = 0;
    listT<RGBColor> roiColors{20, 1000};
    RoiSet roiSet;
    refsT<BioImage::DeformCorrectT::ImgBufT> roiFrameBuffers{0, 100};
    refsT<Roi> keptRois{0, 100};
    std::uint8_t keptRoiFlag = 0;
    RoiDragState roiDrag;
    std::unique_ptr<SeqPlot> raw1Plot, raw2Plot, raw3Plot, raw4Plot;
    std::unique_ptr<SeqPlot> ratioPlot, ratioF2Plot, ratioF3Plot, ratioF4Plot, ratioF3F4Plot;
    listT<SeqPlot*> plots{0, 1000};
    std::unique_ptr<SeqPlot> sparsePlot;
    std::unique_ptr<SeqPlot> filePlot;
    std::uint8_t timeCoursesPending = 0;
    std::uint8_t notifyAfterTimeCourses = 0;
    std::uint8_t roiMeasureOff = 0;
    std::uint8_t plotsAsChildWindows = 0;
    std::uint8_t plotFlagA = 0;
    std::uint8_t plotFlagB = 0;
    std::uint8_t plotFlagC = 0;
    std::uint8_t highlightOff = 0;
    double timeWindowStart = 0, timeWindowEnd = 10.0;
    std::uint8_t lineBoundsShown = 0;
    std::uint8_t analysisOverlayShown = 1;
    refsT<refsT<LineBound>> lineBounds{0, 100};
    AnalyzeParticle particleAnalysis{this};
    matTb<unsigned char> roiMaskGrid;
    std::unique_ptr<OwnedPart> maskOverlay;  // the watershed overlay window, closed with the sequence
    std::uint8_t highlightShown = 0;
    double highlightPlane[4] = {0, 0, 0, 0};
    rectT<int> highlightRect;

    // ---- drawing over the pixels
    // The settings of ROI drawing shared by all sequences.
    struct DrawSettings {
        std::int32_t roiLineWidth = 1;
        std::int32_t roiNumberFontSize = 9;
        std::uint8_t showRoiNumbers = 0;
        std::int32_t highlightShape = 0;
        std::uint8_t showLineRegression = 0;
        std::uint8_t showLineSegment = 0;
        std::uint8_t lineRegressionChannels[5] = {0, 0, 0, 0, 0};
    };
    static DrawSettings drawSettings;
    // An overlay window that draws itself over each panel (the watershed overlay).
    struct PanelOverlay {
        virtual ~PanelOverlay() = default;
        virtual void drawWithOffset(kv::Canvas& c, vec2<double> offset, const rectT<int>& src,
                                    const rectT<double>& dst) = 0;
    };
    // The panel drawing: the external F0 check, the image's own drawing, then drawRois.
    int drawBioImagePanelCore(int panel, const rectT<int>& source, const rectT<double>& dest,
                              const rectT<double>* dirty = nullptr, std::int64_t drawingMode = 0,
                              bool forPicture = false, const ImageDeformParam* transform = nullptr,
                              bool lastFlag = true) override;
    // Everything over the pixels of one panel: comment markers, marked pixels or
    // sub-rectangle outlines, overlays, the analysis mask, ROI outlines with
    // handles and numbers, the highlight and the regression lines.
    void drawRois(int panel, const rectT<int>& src, const rectT<double>& dst, const rectT<double>* clip,
                  std::int32_t minSubRects, bool roisOff);
    // Why the external F0 image cannot be used by the current ratio display
    // ("is not Loaded!", "format Incompatible!"); none when it is not needed or fine.
    virtual std::optional<std::string> externalF0Problem() { return std::nullopt; }
    // The colour of ROI index i from the sequence's colour table (repeating).
    kv::Color roiColor(std::int64_t i) const;
    // Whether the current ROI is drawn highlighted now (screen drawing, a current ROI, blink phase on).
    virtual bool highlightsCurrentRoi(bool toScreen) const;
    // Whether the last ROI is the background ROI.
    bool lastRoiIsBackground() const { return (expFlags & expLastRoiBackground) != 0; }
    // The picture options that leave the ROIs out of a picture; installed by the picture options.
    static std::function<bool()> pictureOmitsRois;
    // Redraws and tells the plots and other windows after the ROIs or data changed.
    void refreshAfterDataChange() override;
    // The sequence's reference image (offline sequences); none by default.
    virtual BioImage* referenceImage() { return nullptr; }
    // Re-analysis of the mask overlay; installed by the segmentation overlay.
    static std::function<void(SeqImage&)> reanalyzeMaskOverlay;
    // The dependants open on this sequence, by class name.
    std::map<std::string, class BioImageDependant*> dependants;

    refsT<Roi>& rois() { return roiSet.rois; }
    const refsT<Roi>& rois() const { return roiSet.rois; }
};

// Fills a ROI header block with the defaults of a header that has none.
void initRoiHeaderBlock(std::uint8_t* block, bool native);
// The 16-bit decimal number of the extended plot records, and back.
std::uint16_t encodeShortFloat(double v);
double decodeShortFloatValue(std::uint16_t word);
// The two short floats of an extended plot record's range bytes (low, high).
std::pair<double, double> decodeShortFloat(const std::uint8_t* bytes, bool native);
// Writes one extended plot record: the frame as a low-byte rectangle, then the range.
void packExtraPlotRecord(const SeqPlot& plot, std::uint8_t* rectangleBytes, std::uint8_t* rangeBytes, bool native);
