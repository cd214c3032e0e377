#pragma once
// Averaging of event values and waveforms, the histograms of event values and
// the Monte Carlo comparison of the jitter parameter.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "events/ensemble/EventEnsemble.h"

// Mean and spread of n values: error type 1 the standard deviation (divisor n),
// 2 the standard error of the mean; any other type: the standard error when
// anyOtherIsSem, else none. Sums in double; a variance that rounding makes
// negative counts as 0. Both 0 for no values.
struct MeanAndError {
    double mean = 0, error = 0;
};
MeanAndError meanAndError(const std::vector<double>& v, int errorType, bool anyOtherIsSem = false);

// Appends one mean waveform per group of inputs (group k to output list k),
// each on a grid of five points per point of the group's longest waveform;
// errorType as the plot's error bars (0 none, 1 standard deviation, other
// standard error of the mean). Groups whose longest waveform has fewer than 2
// points yield nothing.
void averageWaveforms(EventEnsembleWaveformLists& out, const EventEnsembleWaveformLists& in, int errorType,
                      const void* owner);

// Counts below and above the binned range (fractions when normalised).
struct HistogramOutside {
    double below = 0, above = 0;
};
// Bins n values from start in bins of width up to end (32-bit arithmetic);
// the output list is resized to the bin count and overwritten. Nothing for a
// width not above 0.
void histogramOfValues(const float* values, std::int64_t n, std::vector<double>& out, bool normalise,
                       bool cumulative, HistogramOutside* outside, float width, float start, float end);
// ceil((end - start) / width) in float, at most kMaxHistogramBins.
std::int64_t histogramBinCount(float width, float start, float end);
constexpr std::int64_t kMaxHistogramBins = std::int64_t(1) << 24;

struct MonteCarloHistogram {
    std::vector<std::int64_t> counts;
    std::int64_t below = 0, above = 0, total = 0;
    float start = 0, width = 0;
    std::int64_t nbins = 0;
};
std::vector<double> cumulativeProbability(const MonteCarloHistogram& h);

// The Monte Carlo comparison of one column's real values against the values
// of `runs` surrogate runs (one generator per run, seeded from seed and the
// run's index). collect(run state) gives one run's values. Refused (256, the
// message in info) when the surrogate values would not fit in memory.
struct MonteCarloResult {
    MonteCarloHistogram histogram;
    std::vector<float> surrogate;
    std::string info;
    // The surrogate histogram series as the plot shows it.
    std::vector<double> series(bool normalise, bool cumulative) const;
    int runs = 0;
};
int monteCarloComparison(const std::vector<float>& realValues, float start, float width, float end, int runs,
                         std::uint64_t seed,
                         const std::function<void(std::uint64_t* state, EventEnsembleValueList&)>& collect,
                         MonteCarloResult& result);
// The runs of one comparison.
constexpr int kMonteCarloRuns = 10000;
// The sample variance (divisor n - 1; 0 for fewer than two values), in double.
double sampleVariance(const std::vector<float>& v);
