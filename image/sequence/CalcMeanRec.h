#pragma once
// The per-frame measurement record of the ROI time courses: where each ROI lies
// in the frame, the channel means with their background values (raw pass) and
// the ratio, F/F0 and channel-ratio traces derived from them (derived pass).
// One record per measured frame, made and destroyed by the thread measuring it.
#include <cstdint>
#include <memory>
#include <vector>

#include "containers/geometry.h"
#include "image/document/BioImage.h"
#include "image/sequence/Roi.h"

class SeqImage;
class SeqPlot;
struct RoiFramePlan;

// The minimum and maximum a pass gives each of the nine time-course plots.
// Every task keeps its own and the tallies are merged after the pass, so no
// update is lost whatever the order of the frames.
struct PlotRangeTally {
    double lo[9], hi[9];
    bool any[9] = {};
    void add(int plot, double v);
    void merge(const PlotRangeTally& other);
};

class CalcMeanRec {
public:
    static constexpr int plotCount = 9;  // raw1-raw4, ratio, ratioF2-ratioF4, ratioF3F4
    static constexpr int maxChannels = 5;

    // Where a ROI lies in the frame.
    struct RoiT {
        int panel = 0;
        std::int64_t offset = 0;  // from the start of the channel's frame buffer
        int stride = 0;
        rectT<int> rect;          // clipped to the panel, binned pixels
        bool valid = false;
        const std::uint8_t* mask = nullptr;
        std::vector<std::int32_t> sparseIndices;

        void locate(SeqImage& image, int roi, std::int64_t frame);
    };

    // One channel of the frame measured: its pixels per panel, type and cutoff level.
    struct ChannelSource {
        std::vector<const void*> panels;  // one plane per panel (one for a sparse frame)
        int pixelType = 0;
        float cutoff = 0;
        const void* pixelsOf(int panel) const
        {
            return panel >= 0 && std::size_t(panel) < panels.size() ? panels[std::size_t(panel)] : nullptr;
        }
    };

    CalcMeanRec(SeqImage& image, std::int64_t frame);

    // The raw channel means and background values of every ROI into the raw
    // plots; with a plan that holds for the frame, the means come from one walk
    // over the frame's rows (the same means as ROI after ROI).
    int measureRawChannels(const RoiFramePlan* plan = nullptr);
    // The ratio, F/F0 and channel-ratio traces of the frame; 0, or the status of
    // a smoothed F0 image that cannot be computed (nothing more is stored then).
    int computeDerivedTraces();
    int channelValue(const ChannelSource& source, int channel, float& value, float& second);
    float channelMean(const ChannelSource& source, bool cutoff, bool useMask);
    float f0RelativeValue(int c, int r);
    // The background value of the current ROI's channel c whose mean is value.
    void backgroundOf(int c, float value, float& second);
    // Makes ROI r the current one (its cached region, located at first use, else
    // the scratch record located anew).
    void selectRoi(int r);
    // The channel planes of the record's frame as the image delivers them.
    ChannelSource channelSource(int channel);

    int roiIndex = 0;
    SeqImage* image;
    const BioImage::Ratio* ratioParams;
    SeqPlot* plots[plotCount] = {};
    std::int64_t frame;
    std::int64_t firstValidFrame = 0, lastValidFrame = 0;
    std::int64_t f0FirstFrame = 0, f0LastFrame = 0;
    int roiCount = 0;
    bool backgroundFromLastRoi = false;
    RoiT* currentRoi = nullptr;
    RoiT scratchRoi;
    std::vector<RoiT> rois;
    std::vector<std::uint8_t> located;  // per entry of rois: located already

    // Set by a full computation: every frame of the pass computes its own F0
    // window value, so the early rows do not depend on the order of the tasks.
    bool wholePass = false;
    // Whether the full pass reaches a frame after the F0 window.
    bool windowFilled = false;
    // The frames excluded from ranges (the per-frame marks), read once per computation.
    const std::vector<std::uint8_t>* marks = nullptr;
    PlotRangeTally* tally = nullptr;
    int channelCount = 0;

private:
    float raw(int k, std::int64_t t, int r) const;
    float background(int k, std::int64_t t, int r) const;
    float F(int k, std::int64_t t, int r) const { return raw(k, t, r) - background(k, t, r); }
    void storeDerived(int plot, std::int64_t t, int r, float v, bool updateRange);
    bool singleValue() const;
};

// The ROIs of a sequence measured in one walk over each frame's rows: the row
// spans of every ROI sorted by where they lie in their panel, so that the rows
// are read once, in memory order, each span added to its ROI's sum. Made for
// the shape elements in effect at a frame and reused for every frame over
// which they stay in effect. The sums run in each ROI's own span order, so the
// means equal those of roiSpanMean ROI by ROI, bit for bit.
struct RoiFramePlan {
    struct Entry {
        std::int32_t first = 0, length = 0, roi = 0;
    };
    std::vector<int> panel;            // per ROI: its panel, -1 when it has no pixels to measure (mean 0)
    std::vector<std::int64_t> pixels;  // per ROI: how many pixels its spans hold
    std::vector<std::pair<int, std::size_t>> panels;  // each panel measured, with the end of its entries
    std::vector<Entry> entries;        // by panel, then by first pixel
    std::int64_t fromFrame = 1, toFrame = 0;  // the frames the plan holds for (none until made)
    int pixelType = 0;

    // Whether the sequence's raw means can be taken this way: frames of pixels
    // (not sparse), no cutoff of dim pixels, no mask left out, a known pixel type.
    static bool applies(SeqImage& image);
    // The plan for the shapes in effect at the frame, and the run of frames they hold for.
    void make(SeqImage& image, std::int64_t frame);
    bool holds(std::int64_t frame) const { return frame >= fromFrame && frame < toFrame; }
    // The mean of every ROI in one channel's planes into means[roi].
    void measure(const CalcMeanRec::ChannelSource& source, float* means) const;
};

// The mean of listed pixels of a plane: every pixel counts without the cutoff,
// with it only those not below the level (truncated to the pixel type; for
// unsigned types a negative level counts all). Summed in double; 0 for no
// pixel. sparse: a NaN float pixel counts (the sparse form), else it is left out
// under the cutoff. A pixel type code outside 1-8 gives NaN.
float roiListMean(const std::int32_t* indices, std::size_t count, const void* plane, int pixelType, bool cutoff,
                  float level, bool sparse);
// The same mean over row spans of a plane (never the sparse form), each run
// summed as one stretch of memory: exactly the mean of the spans' indices.
float roiSpanMean(const RoiRowSpan* spans, std::size_t count, const void* plane, int pixelType, bool cutoff,
                  float level);
