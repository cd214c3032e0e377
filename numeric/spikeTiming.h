#pragma once
// Spike-timing units: the comparison of the spike train of one cell with that
// of a second cell (a cross unit) or with itself (an auto unit). A unit holds
// the trains of one recording segment (or, read from a spike timing file, two
// rate series), collects the lags within one second, bins them into a linear
// or decade correlogram and computes the synchrony index over the peak region
// with its thresholds, the per-bin p values of four tests, the Poisson check
// of a train and the jitter-based synchrony index. A SpikeTimingSum is a unit
// that can pool child units (one per segment of a cell pair); every row of a
// spike timing browser and every ensemble cell pair holds one.
//
// Units are built by the sequence plots' spike correlation, the ensemble pair
// builders and the spike timing file reader; all times are in seconds.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/attributedText.h"

namespace kv {
class Canvas;
struct CanvasRect;
} // namespace kv

// Bounds of what a unit allocates from durations and ranges that come from
// files: binned trains hold at most this many bins, histograms at most this many.
inline constexpr std::int64_t kSpikeTimingMaxTrainBins = std::int64_t(1) << 26;
inline constexpr std::int64_t kSpikeTimingMaxHistogramBins = std::int64_t(1) << 22;

// The count of spikes per time bin of a train.
struct BinnedTimeEvents : std::vector<std::int32_t> {
    std::int32_t maxCount = 0;
    float poissonP = 0;

    // Bins the spikes of train over duration; an empty result when the bin
    // count is not positive, above kSpikeTimingMaxTrainBins or not available.
    void bin(const std::vector<double>& train, double duration, double binWidth);
    // The chi-square p value of the counts against a Poisson distribution; 0
    // when maxCount < 2, and 0 (the check failed) where the test is undefined.
    float calcPoissonP() const;
    void release()
    {
        clear();
        shrink_to_fit();
        maxCount = 0;
        poissonP = 0;
    }
};

// The calculation parameters every owner passes (times in seconds).
struct SpikeTimingParams {
    std::int32_t logScale = 0;
    std::int32_t statType = 0;  // 0 none, 1 z-test, 2..4 surrogates (x, xy, xyMix)
    double rangeStart = 0, rangeEnd = 0, binWidth = 0, burstFilter = 0;
};

struct LagAccumulator {
    double sum = 0;
    std::int64_t count = 0;
    double sumOfSquares = 0;
};

// The colours of the spike-timing presentation, one set per program.
struct SpikeTimingPalette {
    kv::Color standardText = kv::Color::black();
    kv::Color secondaryText = kv::Color::black();
    kv::Color green, red, pink, magenta, gray, lightGray, halfGray, lightCyan;
    SpikeTimingPalette();
};
SpikeTimingPalette& spikeTimingPalette();

class SpikeTimingUnit {
public:
    struct SyncIndexT {
        std::int32_t binCount = 0;
        std::int32_t peakWidth = 0;
        double total = 0;
        double si = 0;
        double baseline = 0;

        // Over the bins lo..hi (clamped) of histogram.
        void compute(const std::vector<double>& histogram, std::int32_t lo, std::int32_t hi);
        // The SI at or above which the peak is significant at level alpha.
        double threshold(double alpha) const;
    };

    struct CorrelogramT {
        BinnedTimeEvents bins1, bins2;
        std::vector<double> histogram;
        float linStart = 0, linSpan = 1;
        std::int32_t linIndexOffset = 0, linBinCount = 1;
        std::int32_t logLow = 0, logHigh = 0, logScale = 0;
        double rangeStart = 0, rangeEnd = 0, binWidth = 0, burstFilter = 0;
        std::int32_t zeroIndex = 0;
        double peak = 0;
        std::int32_t statType = 0;
        std::vector<float> pValues;
        SyncIndexT syncIndex;
        std::int32_t peakLow = -1, peakHigh = -1;

        void findPeak();
        void gaussianSignificance();
        void surrogateSignificance(int surrogates, int mode);
        void autoSignificance(std::int32_t M);
        // The p value paired with bin i, or nothing (-1) when none is.
        float pValueOfBin(std::int64_t i, bool isAuto) const;
    };

    SpikeTimingUnit();
    SpikeTimingUnit(const SpikeTimingUnit& other);
    SpikeTimingUnit& operator=(const SpikeTimingUnit& other)
    {
        assign(other);
        return *this;
    }
    virtual ~SpikeTimingUnit() = default;

    // Copies every field but the display cache.
    void assign(const SpikeTimingUnit& other);

    // Loads the unit; a null name2 makes it an auto unit. Sets dirty.
    void set(const char* expName, const char* name1, const char* name2, std::int64_t count1, const float* times1,
             double duration, std::int64_t count2, const float* times2);

    virtual std::int32_t lagCount() const { return std::int32_t(lags.size()); }
    virtual bool needsCalc(const SpikeTimingParams& p) const;
    virtual void calc(const SpikeTimingParams& p);
    virtual std::string label() const;
    virtual void accumulateLags(LagAccumulator& acc, bool significantOnly, const CorrelogramT& c) const;

    // Releases every result and the display cache, clears the cached parameters.
    void resetResults();
    // The calculation after the reset: lags, binned trains, histogram, statistics.
    void calcBody(const SpikeTimingParams& p);
    void calcStatistics(std::int32_t statType);

    // The jitter-based synchrony index: 0, or 266 with its message stored when
    // a train has fewer than 6 spikes (the outputs are then -10).
    std::int64_t jitterSynchrony(double& outZ, double& outJbsi, double& outWindowMs) const;

    // The display value of one statistics column (101, 103, 104, 105, 200);
    // an empty text for no value. Recalculates first; cached until then.
    kv::AttributedString columnText(int columnId, const SpikeTimingParams& p, double asymmetryThreshold);

    // The presentation texts: types 0 (table line), 1, 2 (summaries), 3 (the
    // line with the significant bins).
    std::string text(int type) const;
    std::string siText() const;
    std::string siSummary() const;
    // Draws the correlogram into the cell (recalculating first).
    void draw(kv::Canvas& canvas, const kv::CanvasRect& cell, const SpikeTimingParams& p);

    // Stops the lag collection: the number of pairs examined between two
    // cancel checks (one row of the first train is never split).
    static std::int64_t lagRowsBetweenChecks;

    std::map<int, kv::AttributedString> displayCache;
    double duration = 0;
    std::vector<double> train1, train2;
    std::vector<float> lags;
    std::string expName, name1, name2;
    bool isAuto = false;
    bool dirty = false;
    bool binnedMode = false;
    double baseBin = 0;
    std::vector<float> rate1, rate2;
    double mean1 = 0, mean2 = 0, sd1 = 0, sd2 = 0;
    CorrelogramT correlogram;
    std::string pairName;

private:
    // Gathers the lags within one second; countLinear also counts a cross
    // unit's lags in the linear histogram as they are gathered.
    void collectLags(const std::vector<double>& A, const std::vector<double>& B, bool countLinear);
    // The same for a cross unit in jobs sharing the rows; false, with nothing
    // gathered, when the trains are not finite and ascending or the storage is
    // not available.
    bool collectLagsInJobs(const std::vector<double>& A, const std::vector<double>& B, bool countLinear,
                           std::size_t jobs);
    void binnedCorrelation();
    std::string lagStatisticsText(const CorrelogramT& c) const;
};

// The units pooled by a sum: each node owns a copy of one unit and carries a
// removal mark; every change marks the owning sum for recalculation.
class SpikeTimingSum;
class SpikeTimingChildren {
public:
    struct Node {
        std::unique_ptr<SpikeTimingUnit> unit;
        std::uint32_t mark = 0;
    };
    explicit SpikeTimingChildren(SpikeTimingSum* owner) : owner_(owner) {}

    std::size_t size() const { return nodes_.size(); }
    bool empty() const { return nodes_.empty(); }
    SpikeTimingUnit& operator[](std::size_t i) const { return *nodes_[i].unit; }
    Node& node(std::size_t i) { return nodes_[i]; }
    const Node& node(std::size_t i) const { return nodes_[i]; }
    void append(std::unique_ptr<SpikeTimingUnit> u)
    {
        nodes_.push_back({std::move(u), 0});
        changed();
    }
    void append(const SpikeTimingUnit& u) { append(std::make_unique<SpikeTimingUnit>(u)); }
    void replace(std::size_t i, std::unique_ptr<SpikeTimingUnit> u)
    {
        nodes_[i].unit = std::move(u);
        changed();
    }
    void swap(std::size_t i, std::size_t j)
    {
        std::swap(nodes_[i], nodes_[j]);
        changed();
    }
    // Removes the marked nodes; how many.
    std::size_t removeMarked();
    void clear()
    {
        nodes_.clear();
        changed();
    }
    void clearMarks()
    {
        for (Node& n : nodes_)
            n.mark = 0;
    }
    void changed();

private:
    friend class SpikeTimingSum;
    SpikeTimingSum* owner_;
    std::vector<Node> nodes_;
};

class SpikeTimingSum : public SpikeTimingUnit {
public:
    SpikeTimingSum() : children(this) {}
    SpikeTimingSum(const SpikeTimingSum& other);
    SpikeTimingSum& operator=(const SpikeTimingSum&) = delete;

    std::int32_t lagCount() const override;
    bool needsCalc(const SpikeTimingParams& p) const override;
    void calc(const SpikeTimingParams& p) override;
    std::string label() const override;
    void accumulateLags(LagAccumulator& acc, bool significantOnly, const CorrelogramT& c) const override;

    // Removes the marked children; a sum left with one child becomes a plain
    // pair carrying that child's data.
    void tidy();

    // The sequence plots' view of a unit: the browser shows the pair name.
    bool isPair() const { return !isAuto; }

    std::vector<const SpikeTimingUnit*> calculatedChildren;
    bool expanded = false;
    SpikeTimingChildren children;
};

// The mean and the population variance (sum v^2 / n - mean^2) of a trace in
// single-precision values; both 0 for an empty trace.
void traceMeanAndVariance(const std::vector<float>& v, double& mean, double& variance);

// The trains of a unit with bursts thinned: sorts list in place, then keeps a
// spike only when it follows its predecessor by more than interval.
std::vector<double> filterBursts(std::vector<double>& list, double interval);

// The generator of the surrogate tests: xorshift128 over four 64-bit words.
struct Xorshift128 {
    std::uint64_t x = 123456789, y = 362436069, z = 521288629, w = 88675123;
    std::uint64_t next()
    {
        const std::uint64_t t = x ^ (x << 11);
        x = y;
        y = z;
        z = w;
        w = w ^ (w >> 19) ^ t ^ (t >> 8);
        return w;
    }
};
// The generator n steps on from g, as n calls of next would leave it, in a
// few hundred steps whatever n is.
Xorshift128 advancedGenerator(const Xorshift128& g, std::uint64_t n);
// The process-wide generator state (tests reset it); the processor count the
// surrogate test splits its work by (0: the machine's).
Xorshift128& spikeTimingGenerator();
void setSpikeTimingJobCount(int jobs);
int spikeTimingJobCount();

// The significant-bin lines (text type 3) of the rows, the last row first, each
// ending in a line break: what "correlation tau to clipboard" copies.
std::string spikeTimingTauText(const std::vector<const SpikeTimingUnit*>& rows);

// The units of a recording, in unit order.
using SpikeTimingUnits = std::vector<std::unique_ptr<SpikeTimingSum>>;
