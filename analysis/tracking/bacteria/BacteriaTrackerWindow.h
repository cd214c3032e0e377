#pragma once
// The bacteria tracker window of one sequence: templates taken from its ROIs,
// the matching and tracking settings, the particles of the current frame and
// the tracks drawn over the image, and the plot of tracked cells per frame.
#include <cstdint>
#include <functional>
#include <string>

#include "analysis/tracking/bacteria/BacteriaTracker.h"
#include "foundation/windowT.h"
#include "image/sequence/SeqImageTracker.h"
#include "platform/canvas.h"

class BacteriaTrackerWindow : public windowT, public SeqImageTracker::TrackerWindow {
public:
    enum : long {
        tagTemplateSize = 10, tagUseRois = 11, tagTemplatesNote = 12, tagTemplatesView = 13, tagAveragedView = 14,
        tagRotationInterval = 20, tagMethod = 21, tagThreshold = 22, tagRecommendedRange = 23, tagSearch = 24,
        tagParticleN = 25, tagShiftLimit = 30, tagChunkLimit = 31, tagTrackAllFrames = 32, tagTrack = 33,
        tagClear = 34, tagCountPlot = 35,
    };

    explicit BacteriaTrackerWindow(SeqImageTracker& image);
    ~BacteriaTrackerWindow() override;

    // Loads "bacteriaTracker", fills the controls from the preferences and shows the window.
    int open();
    void orderOut() override;
    bool doCommand(long tag) override;
    int message(messageT* m) override;
    // Closing the window closes the tracker (the sequence lets it go).
    void requestClose() override;
    bool canClose() override { return !tracker.duringTracking.load(); }

    // The actions of the controls.
    void useRoiAsTemplates();
    void searchParticles();
    void particleAnalysisThresChanged();
    void templateMatchMethodChanged();
    void trackThroughFrames();
    void setupPref();

    // Drawing of the two template views and of the count plot into a view of the given size.
    void drawTemplates(kv::Canvas& c, double width, double height, bool averaged);
    void drawCountPlot(kv::Canvas& c, double width, double height);
    // The overlay over a drawn image panel: tracks, or the particles of the frame.
    void drawOverlay(kv::Canvas& c, const rectT<double>& source, const rectT<double>& dest);

    int methodTag();
    double numberOf(long tag, double fallback);
    // The redraw of a view; installed by the window side.
    std::function<void(long tag)> redrawView;

    SeqImageTracker* img;
    BacteriaTracker tracker;
    matTb<double> templateMatchResult;
    listT<vec2<double>> particleLocs{0, 1000};
    std::int64_t templateMatchFrame = -1;
    bool trackAllFrames = true;
    bool tracking = false;
    std::vector<double> counts;  // tracked cells per frame after a run
    kv::Color particleColor{1, 0, 0, 1}, trackColor{0, 1, 0, 1};

    // Installed by the window side: draws the template views and the count plot
    // of a loaded window and sets redrawView.
    static std::function<void(BacteriaTrackerWindow&)> attachViews;
};

// "recommended range: %.3f–%.3f" over the defined non-zero values of a match map.
std::string recommendedRangeText(const matT<double>& map);
