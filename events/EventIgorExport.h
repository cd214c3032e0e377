#pragma once
// Detected events to Igor Pro: per detection set one float wave of one point
// per event for each exported measure (peak times always; peak values,
// baselines, open and close times, slopes, pulse-count times and maximum
// amplitudes by the settings), each optionally with its histogram and a
// Gaussian fit drawn by Igor Pro.
#include <cstdint>
#include <string>

#include "numeric/eventDetect.h"

struct EventIgorSettings {
    bool histograms = true, gaussFit = true, binsByWidth = true;
    bool peaks = true, baselines = true, openTimes = true, closeTimes = false, slopes = false;
    bool pulseCount = false, maxAmplitudes = false;
    float peakBinWidth = 1, baseBinWidth = 1, openBinWidth = 1, closeBinWidth = 1, slopeBinWidth = 1,
          maxAmpBinWidth = 1;
    std::int32_t peakBins = 20, baseBins = 20, openBins = 20, closeBins = 20, slopeBins = 20, maxAmpBins = 20;
    // The time unit of exported times (code of the time-unit table; seconds).
    std::int32_t timeUnit = 0;
    // The base of the wave names; empty: the detector's source name.
    std::string baseName;
    // The settings of the run (kept while the program runs, not saved).
    static EventIgorSettings& current();
};

// One set (0-3) to Igor Pro: 0 for a set without events; 266 with the
// pending text when no Igor Pro is found; else the first failing status.
int exportSetToIgor(const EventDetect& d, int set, const EventIgorSettings& how);
// Every set in order, stopping at the first failure.
int exportEventsToIgor(const EventDetect& d, const EventIgorSettings& how);

// The dialog "DialogEventDetectIgor" over the settings: filled from them,
// stored back on OK (0); 257 on Cancel. Without a dialog the settings hold (0).
int runEventIgorDialog(const EventDetect& d, EventIgorSettings& settings);
// The dialog over the settings of the run, then every set to Igor Pro by them.
int exportEventsToIgorWithDialog(const EventDetect& d);
