#pragma once
// Intensity statistics of the ROIs of a sequence and the report of the
// "Analyze..." command, with the process-wide options its dialog edits.
#include <cstdint>
#include <string>
#include <vector>

#include "containers/geometry.h"
#include "image/sequence/SeqImagePrefs.h"

class SeqImage;
struct WatershedParam;

// One ROI's statistics for one display mode and frame.
struct SeqImageAnalyzeRoiParam {
    const double* regionFactor = nullptr;  // handed to the ROI region as its factor
    bool forceLowerCut = false;            // pixels below the lower display bound always left out
    bool collectValues = false;            // keep the counted values for the median
    std::int32_t maxX = 0, maxY = 0;       // binned image pixels
    double max = 0;
    double median = 0;
    double sum = 0;
    std::int64_t n = 0;
    double sumSquares = 0;
    double sumX = 0, sumY = 0;
    std::int64_t fitN = 0;
    double sumXX = 0, sumYY = 0, sumXY = 0;
    // When set, the ROI's pixels are also segmented into particles (its result holder receives them).
    WatershedParam* watershed = nullptr;

    // Zeroes max .. sumXY (the position, flags and factor stay).
    void clearStatistics()
    {
        max = median = sum = sumSquares = sumX = sumY = sumXX = sumYY = sumXY = 0;
        n = fitN = 0;
    }
};

// The analysis channel of a display mode: 0, 1 -> 0; 2 -> 1; 7 -> 2; 12 -> 3; 3 -> 4; else -1.
int analysisChannelIndex(std::int32_t displayMode);

// The value of 0-based rank floor(n x percent / 100), kept within 0 .. n - 1,
// in ascending order (the list is reordered); 0 for an empty list.
template <class T>
T percentileOfValues(std::vector<T>& values, double percent);

// Adds the pixels of an index list (index i at frame x + i mod stride, y + i div
// stride) to a record: the counted values, their maximum and, for values
// strictly inside low .. high, the sums of a line fit through their positions.
// With watershed settings in the record, every listed pixel is also copied
// into a matrix of the ROI bounds (0 elsewhere; above high it enters as high
// when the settings cut above the display range), which is then segmented
// into the settings' result holder.
template <class T>
void accumulateRoiStatistics(SeqImageAnalyzeRoiParam& rec, const T* pixels, const rectT<int>& frameRect,
                             std::int64_t stride, const std::vector<std::int32_t>& indices, bool lowerCut, T low,
                             T high, const rectT<int>& roiBounds = {});

// The statistics of ROI roi at a frame in a display mode into rec: 0 (a ROI
// without pixels there leaves the record zeroed), the status of the region or
// of the display-mode values, 256 without a display range.
int calcRoiStatistics(SeqImage& seq, std::int32_t displayMode, std::int64_t frame, std::int32_t roi,
                      SeqImageAnalyzeRoiParam& rec);

// The report's text for the current frame (every z slice when asked), one
// column per ROI; the fitted lines are stored in the sequence.
std::string roiStatisticsReportText(SeqImage& seq, const RoiAnalysisOptions& options);
// The report, written to the log, the clipboard or Excel by the output settings; 0.
int analyzeRoiStatisticsReport(SeqImage& seq, RoiAnalysisOptions options);
