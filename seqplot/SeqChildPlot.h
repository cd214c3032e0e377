#pragma once
// A child plot: a trace derived from the plotted values of its parent plot
// (smoothed, differentiated, integrated over time, or the count of ROI pixels
// above the lower end of the display range), with the parent's frames and
// ROIs. The parent owns it.
#include <functional>

#include "seqplot/SeqPlots.h"

class SeqChildPlot : public TriPlotTemplate {
public:
    enum : std::int64_t { smooth = 31275, differentiate = 31276, integrate = 31277, pixelCount = 31278 };

    // A child of the parent (which keeps it in its children), opening below the parent's window.
    SeqChildPlot(SeqImage* image, TriPlotTemplate* parent, std::int64_t kind, std::int32_t kindCode = 1000);

    // Names the plot after its parent, allocates its values, shows its window
    // and computes them; 0, 257 when smoothing was cancelled, or a failing step's status.
    int setUpChild();
    // 0; 256 when the parent's frames or ROIs differ or either plot's values
    // are not ready (nothing changes); smoothing answers the smoother's status.
    int computeChildValues();
    // The y unit: "E%d" for scaled values, then "/" or "*" and the time unit for
    // derivatives and integrals, "pixels" for counts.
    std::string valueUnitText() const;

    std::int64_t childKind() const override { return derivedKind; }
    std::int64_t frameCount() const override;
    std::int64_t roiCount() const override;
    bool isRoiShown(std::int64_t roi, int unit) const override;
    int message(messageT* m) override;
    using TriPlotTemplate::message;
    int drawPlot(const windowRect& rect) override;

    // The number of pixels of a ROI above the lower end of the display range
    // in a frame of the channel or ratio an image code selects (1 raw1, 2 raw2,
    // 7 raw3, 12 raw4, 3 ratio, 6 ratioF2, 10 ratioF3, 11 ratioF4); 0 or a
    // failure. Installed by the ROI statistics (none: nothing is counted).
    static std::function<int(SeqImage&, int code, std::int64_t frame, std::int64_t roi, std::int64_t& count)>
        roiPixelCount;
    // The smoothing dialog "DialogSeqImagePlotSmooth", which sets the smoothing
    // preferences; 0, or 257 when cancelled. None: the stored preferences apply.
    static std::function<int(SeqChildPlot&)> smoothingDialog;
    // What the smoothing dialog shows for an algorithm (1 binomial, 2 Savitzky-Golay,
    // 3 box): the order choice (Savitzky-Golay only), the label of the points
    // field and the hint beside it.
    struct SmoothingLabels {
        bool orderShown;
        std::string pointsLabel, hint;
    };
    static SmoothingLabels smoothingLabels(int algorithm);
    // Igor's Smooth command from the smoothing preferences, for the wave "kelvtmp".
    static std::string smoothCommand();
    // Smooths every ROI's trace in Igor Pro, one ROI after another, quietly; stops
    // at the first ROI whose transfer or smoothing fails (its status).
    int smoothInIgor(const std::function<void(double)>& widen);

    TriPlotTemplate* parent;
    std::int64_t derivedKind;
    std::int32_t exponent = 0;
    bool recomputePending = false;
};
