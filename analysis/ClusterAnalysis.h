#pragma once
// The model of a sequence's cluster analysis: the data points (one per pixel
// block or per ROI, their coordinates the channels' intensities), the
// Gaussian-mixture fit over chosen channels with the points sorted into their
// clusters, the channel histograms with their text, the cluster logs, and the
// scatter plots' hit test and drawing order. The window shows these.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "containers/heapT.h"
#include "numeric/GmmClusters.h"

class SeqImage;

// The values of one channel's frame as data points: with block size b (below
// 1 taken as 1) the w / b x h / b blocks, row by row, each the mean of its
// b x b pixels (pixels past the last whole block are left out); a block with a
// masked pixel (bit y w + x of mask, least significant bit first) is left out.
template <class T>
void gatherPixelValues(const T* pixels, std::int64_t w, std::int64_t h, const unsigned char* mask,
                       std::int64_t blockSize, heapT<float>& out);

// The bin of each value for n bins over from .. to: bins 1 .. n - 2 split the
// range evenly, bin n - 1 holds values at or above to, bin 0 values at least
// one bin width below from (n below 1 taken as 1; to = from puts every value
// in bin 1, or 0 for one bin).
std::vector<std::int64_t> clusterHistogram(const float* values, std::int64_t count, std::int64_t n, double from,
                                           double to);

// One channel of the histogram text: its counts, range and fixed background.
struct ClusterHistogramChannel {
    std::vector<std::int64_t> counts;
    double from = 0, to = 0, background = 0;
};
// The histograms as text: the file name, then per channel a header line of bin
// edges and a line of counts, cells separated by delimiter; n is the bin count
// as typed (not clamped).
std::string clusterHistogramText(const std::string& fileName, const std::vector<ClusterHistogramChannel>& channels,
                                 std::int64_t n, const std::string& delimiter);

struct SeqImageClusterAnalysis {
    // settings (the window's controls)
    bool targetRoi = false;       // data points are ROIs, else pixel blocks
    std::int64_t pixelBin = 1;
    double chan2RoiExpandFactor = 1;
    bool gmmOn = false;
    bool gmmTarget[3] = {false, false, false};
    std::int32_t gmmClusterN = 0, gmmKmIter = 10, gmmEmIter = 5;
    double gmmVarFloor = 0;
    bool gmmIsDiag = false;  // diagonal covariances, else full
    bool gmmLearnEuclidean = true, gmmAssignEuclidean = true;
    std::int64_t gmmSeedMode = 0;
    double fixedBackground[3] = {0, 0, 0};

    // state
    std::int64_t actualChanN = 0;             // the sequence's channels, at most 3
    std::vector<std::vector<float>> mean;     // per channel, one value per data point
    std::unique_ptr<GmmClusters> gmm;         // null when no model exists
    // per channel, per cluster: the channel values of the cluster's points in point order
    std::vector<std::vector<std::vector<float>>> classified;
    bool needsCalcBase = true, gmmNeedsCalc = true;

    // Gathers the data points from the sequence's current frame.
    void calc_base(SeqImage& seq);
    // Fits the mixture when it is on and has target channels (else drops the
    // model) and sorts the points into their clusters; the fit's printed
    // output (none) goes to output when given.
    void calcGmm(std::string* output = nullptr);
    bool gmmAvail() const { return gmm && gmm->valid; }
    std::int64_t pointCount() const { return mean.empty() ? 0 : std::int64_t(mean[0].size()); }

    std::string logHeader() const;
    std::string logOfChan(std::int64_t channel, std::int64_t cluster) const;
    std::string logOfChan(std::int64_t channel) const;
    std::string log() const;

    // The cluster with a point within r of (x, y) in the channel pair, the
    // highest-numbered cluster first; -1 without a model of two or more clusters.
    std::int32_t testCluster(int channelX, int channelY, double x, double y, double r) const;
};

// The scatter plot's series and colours after a click: the first series goes
// on top (to the end) and the first colour to the end of the colour list.
template <class S, class C>
void rotateGmmOrder(std::vector<S>& series, std::vector<C>& colors)
{
    if (series.size() < 2)
        return;
    series.push_back(series.front());
    series.erase(series.begin());
    if (!colors.empty()) {
        colors.push_back(colors.front());
        colors.erase(colors.begin());
    }
}
