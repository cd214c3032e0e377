#pragma once
// The cluster analyses of an ensemble: its events grouped by a Gaussian
// mixture over chosen event measures, or over the shapes of their waveforms
// resampled on a common grid. Every event gets a cluster identifier (-1 when
// left out), clusters are numbered by decreasing size and coloured, and the
// last confirmed settings are kept in the preferences as a keyed archive.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "events/ensemble/EventEnsemble.h"
#include "numeric/GmmClusters.h"
#include "platform/attributedText.h"

class EventEnsembleClusterAnalysis {
public:
    static constexpr const char* kClassName = "EventEnsembleClusterAnalysis";
    static constexpr const char* kPrefsKey = "EventEnsembleClusterAnalysisPrefs";

    EventEnsembleClusterAnalysis() { initCommon(); }
    virtual ~EventEnsembleClusterAnalysis() = default;

    std::vector<EventEnsembleValueList> events;
    std::vector<int> clusterIndexList;
    std::vector<int> clusterHistogram;
    EventEnsemble* ensemble = nullptr;
    bool valid = false;
    std::vector<std::unique_ptr<EventEnsemblePlotSingle>> clusterParameters;
    std::int32_t clusterN = 3;
    std::int32_t isMethodDiag = 0, isDistanceInLearnMaha = 0, isDistanceInAssignProb = 0;
    std::int32_t kmIter = 3, emIter = 3, sheedModeIndex = 0;
    float varFloor = 0;
    std::vector<kv::Color> clusterColors;

    // clusterN, kmIter and emIter at least 1, the colours.
    virtual void initCommon();
    void setEnsemble(EventEnsemble* e);

    // The measure analysis over the selected experiments.
    void calc(const std::vector<const EventEnsembleExp*>& exps);
    bool finishCalcWithGmm(const GmmClusters& fit);
    // The list while valid, else none.
    const std::vector<int>* validClusterIndexList() const { return valid ? &clusterIndexList : nullptr; }
    kv::Color clusterColor(int id) const;
    kv::AttributedString infoText() const;
    static bool isCapablePlotType(const std::string& type);
    // The measures an analysis can cluster by, in the sheet's order.
    static std::vector<std::string> capablePlotTypes();

    virtual kv::Value encode() const;
    virtual bool decodeFields(const kv::Value& object);
    // The analysis of an archived value of this class; a new one for anything else.
    static std::unique_ptr<EventEnsembleClusterAnalysis> fromValue(const kv::Value& v, EventEnsemble* e);
    // The analysis of the stored preferences, or a new one.
    static std::unique_ptr<EventEnsembleClusterAnalysis> initWithEnsemble(EventEnsemble* e);
    // Archives the analysis under its preference key.
    void storeInPreferences() const;

protected:
    // Runs the fit over the d x m column-major matrix and hands it on; false
    // for a fit that is refused before it runs.
    bool fit(const std::vector<double>& X, std::int64_t d, std::int64_t m);
    GmmClusters gmm_;
};

class EventEnsembleClusterAnalysisWaveform : public EventEnsembleClusterAnalysis {
public:
    static constexpr const char* kClassName = "EventEnsembleClusterAnalysisWaveform";
    static constexpr const char* kPrefsKey = "EventEnsembleClusterAnalysisWaveformPrefs";

    EventEnsembleClusterAnalysisWaveform() { initCommon(); }

    std::int32_t waveformDataPointN = 100;
    std::vector<bool> waveformsHiddenList;

    void initCommon() override;
    // The waveform analysis over the display range (seconds).
    void calcWaveforms(const std::vector<const EventEnsembleExp*>& exps, double from, double to);
    // The waveform resampled on the grid, gaps at the ends filled with the
    // nearest valid value; empty when it has no usable sample.
    static std::vector<double> resample(const EventEnsembleWaveformT& w, const std::vector<float>& grid);

    kv::Value encode() const override;
    bool decodeFields(const kv::Value& object) override;
    static std::unique_ptr<EventEnsembleClusterAnalysisWaveform> fromValue(const kv::Value& v, EventEnsemble* e);
    static std::unique_ptr<EventEnsembleClusterAnalysisWaveform> initWithEnsemble(EventEnsemble* e);
    void storeInPreferences() const;
};
