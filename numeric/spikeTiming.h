#pragma once
// Spike-timing units: one spike train (a single unit) or two (a pair unit) of
// a recording, with the names the browser shows, the recording's duration and,
// in trace-statistics mode, the traces themselves with their mean and
// variance. Units are built by the sources (sequence plots, event ensembles)
// and compared by the spike-timing browser.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SpikeTimingSum {
public:
    std::string name, secondName;  // the train names; secondName only for a pair
    std::string sourceCode;        // the recording's time code
    std::string displayName;
    double durationSec = 0;
    std::vector<double> trainA, trainB;  // spike times in seconds; trainB only for a pair
    bool traceMode = false;
    std::vector<float> valuesA, valuesB;  // trace-statistics mode: the traces
    double meanA = 0, varianceA = 0, meanB = 0, varianceB = 0;
    std::uint8_t flags[2] = {1, 1};

    bool isPair() const { return !secondName.empty(); }
};

// The mean and the population variance (sum v^2 / n - mean^2) of a trace in
// single-precision values; both 0 for an empty trace.
void traceMeanAndVariance(const std::vector<float>& v, double& mean, double& variance);

// The spike-timing units of a recording, in unit order.
using SpikeTimingUnits = std::vector<std::unique_ptr<SpikeTimingSum>>;
