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

    // The raw channel means and background values of every ROI into the raw plots.
    int measureRawChannels();
    // The ratio, F/F0 and channel-ratio traces of the frame; 0, or the status of
    // a smoothed F0 image that cannot be computed (nothing more is stored then).
    int computeDerivedTraces();
    int channelValue(const ChannelSource& source, int channel, float& value, float& second);
    float channelMean(const ChannelSource& source, bool cutoff, bool useMask);
    float f0RelativeValue(int c, int r);
    // Makes ROI r the current one (its cached region, else the scratch record located anew).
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
