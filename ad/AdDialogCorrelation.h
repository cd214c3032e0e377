#pragma once
// The correlation window of an A/D record window: it correlates the record's
// channels (one point, one curve per channel and, on the fit tab, the cross
// curve of channels 1 and 2) on the lag grid of the record's sampling interval
// up to a tenth of its duration, and answers the window's questions about its
// source from the record.
#include <cstdint>
#include <string>
#include <vector>

#include "plot/correlation/CorrelationUI.h"

class AdDialog;

class AdDialogCorrelation : public kv::CorrelationUIonline {
public:
    explicit AdDialogCorrelation(AdDialog* owner) : ad(owner) {}

    // The record's data id (at most 10 characters).
    std::string sourceName() const override;
    kv::corr::Rgb16 channelColor(std::int64_t channel) const override;
    // Channel c's signal summed over the record in physical units (segment 0); -1 otherwise.
    double channelTotal(std::int64_t segment, std::int64_t channel) const override;
    std::int64_t sourcePointCount() const override;
    // The set covers the record's points.
    bool isUpToDate() const override;
    bool sourceHasData() const override;
    // The sampling interval in ms and a tenth of the duration in ms.
    double minimumLag() const override;
    double maximumLag() const override;
    // Starts a run over the record's channels; 0.
    int computeCorrelations() override;
    // Feeds the record's samples (all channels, one block).
    void computeScanningFCS() override;
    using kv::CorrelationUI::computeScanningFCS;
    // The record is kept from being replaced while it is correlated.
    void lockSource() override;
    void unlockSource() override;
    // The mean of the channel's samples (in scanning mode the summed line counts).
    double meanIntensity(std::int64_t point, std::int64_t channel) const override;
    // The scan image of the record's first channel, its line phase searched when asked.
    void showScanImage(bool autoPhase) override;
    // Closes the window; the record no longer shows it (its header is marked changed).
    void closeWindow() override;

    // The stored form of the window's results (the record's parameter block
    // "A/D correlation") and its reading; 256 for a block that does not read.
    std::vector<std::uint8_t> paramBlock();
    int readParamBlock(const std::uint8_t* p, std::size_t n);

    AdDialog* ad;
};
