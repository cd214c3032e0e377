#pragma once
// EventDetectAD: the event detector on one channel of an A/D record window.
// Times are milliseconds (sample i at i x the sampling interval), values are
// the channel's physical values, one trace per channel; the views, controls
// and shown range are the window's.
#include <string>

#include "numeric/eventDetect.h"

class AdConv;
class AdDialog;
class ElOp;

class EventDetectAD : public EventDetect {
public:
    // The detector of the window (not owned); both members point to it.
    explicit EventDetectAD(AdDialog* w);

    // The sampling interval in milliseconds (board tick x divider), read afresh.
    double interval() const;
    // The record worked on; none without one.
    ElOp* ownerRecord() const;

    std::int64_t samplesForTime(double ms) const override;
    double timeForSample(std::int64_t i) const override;
    float sampleValue(std::int64_t i) const override;
    // The channel's samples converted in one run; none is excluded.
    bool sampleBlock(std::int64_t first, std::int64_t n, float* values, std::uint8_t* excluded) const override;
    // Makes the channel's filtered samples, which the record makes at their
    // first request, so that block reads from then on only read; true.
    bool readyForConcurrentReads() const override;
    float displayMaxValue() const override;
    float displayMinValue() const override;
    std::string sourceName() const override;
    std::string sourceFolder() const override;
    std::string unitText() const override;
    int channelCount() const override;
    std::int64_t pointCount() const override;
    std::int64_t sampleCount() const override;
    bool isLoaded() const override;
    windowT* ownerWindow() const override;
    void refreshWindowControls() override;
    void setNeedsDisplay() override;
    void drawNow() override;
    rectT<double> traceView(kv::host::View** view) const override;
    vec2<double> visibleTimeRange() const override;
    std::int64_t firstVisibleSample() const override;
    std::int64_t lastVisibleSample() const override;
    int setTimeRange(double start, double end) override;
    double durationSec() const override;
    bool canMakeEnsemble() const override { return true; }
    // Opens an event ensemble of this detection (when the program has one); 0.
    int openEnsemble() override;
    static std::function<void(EventDetect&)>& ensembleOpener();

    AdConv* record = nullptr;
    AdDialog* window = nullptr;

private:
    std::int64_t shownIndex(double seconds) const;
};

// Sends the detection's baselines, thresholds and peak marks (as switched on)
// to the top Igor Pro graph beside the exported trace whose wave is called
// base; scale converts seconds to the unit of the graph's x axis. 0, or the
// first failing step's status (the waves already sent stay).
int appendToIgorGraph(const EventDetect& d, const std::string& base, double scale);
