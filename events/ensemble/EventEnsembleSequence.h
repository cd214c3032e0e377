#pragma once
// What an experiment takes from an image sequence and its time-course plots:
// the frames' times, gaps and event marks, the ROIs, and for every plot its
// detectors, traces and analysis results per ROI. The sequence side fills it;
// experimentFromSequence makes the experiment of one cell per ROI.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "events/ensemble/EventEnsemble.h"

struct EnsembleSequencePlot {
    std::string dataTypeID;
    std::string titleWithFilters;
    bool visible = true;
    // The plot's event detectors by ROI (a ROI past the end has none).
    std::vector<const EventDetect*> detectors;
    std::int64_t frameCount = 0;
    std::function<float(std::int64_t roi, std::int64_t frame)> value;
    // The analysis result dictionary of each ROI; null where it was not analysed.
    std::vector<kv::Value> analysisResults;
    std::string unitTitle;
};

struct EnsembleSequenceSource {
    std::string dataIdentifier;
    std::vector<double> frameTimesMs;
    // The duration when the last frame has no time of its own.
    double durationSec = 0;
    std::int64_t currentFrameCount = 0;
    // Whether a frame's segment-table entry marks it as a gap.
    std::function<bool(std::int64_t frame)> segmentMarked;
    std::vector<double> eventMarksSec;
    std::vector<rectT<double>> roiRectsPix;
    bool isOval = false;
    double pixelSizeUm = 0, pixelAspect = 1;
    std::vector<EnsembleSequencePlot> plots;
};

// None for a sequence without ROIs.
std::unique_ptr<EventEnsembleExp> experimentFromSequence(const EnsembleSequenceSource& s);
