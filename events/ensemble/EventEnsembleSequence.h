#pragma once
// What an experiment takes from an image sequence and its time-course plots:
// the frames' times, gaps and event marks, the ROIs, and for every plot its
// detectors, traces and analysis results per ROI. The sequence side fills it;
// experimentFromSequence makes the experiment of one cell per ROI.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "events/ensemble/EventEnsemble.h"
#include "numeric/digitalFilterChain.h"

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

// A correlation plot with spike detection: its two spike lists (a detector
// per spike, null for none) and the pixel of each spike in the image.
struct EnsembleSpikePlot {
    std::string dataTypeID;
    std::array<std::vector<const EventDetect*>, 2> lists;
    std::vector<vec2<int>> positions;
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
    // Taken only by a sequence without ROIs: one cell per spike of each list.
    std::vector<EnsembleSpikePlot> spikePlots;
};

// One cell per ROI; without ROIs one cell per spike of the first, then of
// the second spike list of each correlation plot. None when that makes no cell.
std::unique_ptr<EventEnsembleExp> experimentFromSequence(const EnsembleSequenceSource& s);

// What an ensemble window takes from a sequence: the experiment of the
// sequence as it is shown, and those of the records of its data file whose
// stored plots hold detections (read by a sequence of its own, in file order).
struct EnsembleSequenceRecords {
    std::function<std::unique_ptr<EventEnsembleExp>()> current;
    std::int64_t recordsWithDetections = 0;
    std::function<std::vector<std::unique_ptr<EventEnsembleExp>>()> fromRecordsWithDetections;
};
