#pragma once
// The cross-correlation of an ensemble: every pair of cells of the chosen
// experiments as one spike-timing sum (one child per recording segment when
// gaps cut the period, pairs of equally named cells tied across experiments),
// the table's settings kept in the ensemble's parameters under
// "crossCorrelation", its row values, text copy and Igor export.
#include <cstdint>
#include <string>
#include <vector>

#include "events/ensemble/EventEnsemble.h"
#include "numeric/spikeTiming.h"

// The pairs of one experiment, appended to out.
void pairLaps(SpikeTimingUnits& out, const EventEnsembleExp& exp, const EventEnsemblePlotElement& plot,
              std::int64_t periodIndex, bool exactAllEvents);
// Empties out, then collects the pairs of every experiment, tying pairs of
// equally named cells into one sum when asked.
void pairLaps(SpikeTimingUnits& out, const std::vector<const EventEnsembleExp*>& exps,
              const EventEnsemblePlotElement& plot, std::int64_t periodIndex, bool exactAllEvents, bool tieSameName);

// Sends a unit's correlogram to Igor Pro as a wave named waveName shown in a
// graph of its own, with the significant bins in red and pink; 0 or the first
// failing status of the bridge.
int spikeTimingExportToIgor(SpikeTimingUnit& unit, const std::string& waveName, const SpikeTimingParams& p);

// Sends a unit's two spike trains to R as the double vectors "raw.a" and
// "raw.b" (an empty train sends nothing); 0 or the first failing status of the
// bridge (266 with "R is not found in this computer." when no R starts).
int spikeTimingPairToR(const SpikeTimingUnit& unit);

class EventEnsembleCrossCorrelation {
public:
    explicit EventEnsembleCrossCorrelation(EventEnsemble* ensemble) : ensemble_(ensemble) {}

    // The settings: taken from the ensemble's "crossCorrelation" entry (or the
    // defaults) on first use.
    kv::Value& dict();
    // Writes the settings back into the ensemble's parameters (nothing when never used).
    void updateEnsembleParams();
    SpikeTimingParams params();
    double asymmetryThreshold();

    // Rebuilds the pairs of the experiments for the plot, then calculates them.
    void renew(const EventEnsemblePlotElement& plot, const std::vector<const EventEnsembleExp*>& exps);
    void calc();

    // Column 101 of a row: a sum of two or more children shows its cell names,
    // any other row its experiment name; other columns their statistics.
    kv::AttributedString rowValue(SpikeTimingUnit& unit, int column);
    // The units of the selected rows; every sum when nothing is selected.
    std::vector<SpikeTimingUnit*> selectedPairs(const std::vector<SpikeTimingUnit*>& selection) const;
    std::string copyAsText(const std::vector<SpikeTimingUnit*>& selection);
    // Wave base names "<document>_<pair>_<bin>_<range>"; the first failing status.
    int toIgor(const std::vector<SpikeTimingUnit*>& selection, const std::string& documentName);

    struct MenuItem {
        std::string title, key;
    };
    static std::vector<MenuItem> menuItems();

    SpikeTimingUnits sums;

private:
    EventEnsemble* ensemble_;
    bool haveDict_ = false;
    kv::Value dict_;
};
