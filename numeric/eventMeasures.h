#pragma once
// The numbers a user reads off each detected event of a detection set: peak
// time and value, baseline, start and end, rising slope, half width, area
// under the curve and the frame numbers, all from the event's effective
// positions (a position set by hand wins over the detected one). Also the
// events table built from them, and the peak-time services of the
// spike-timing plots (peak times as text or histogram, the fullest bin).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "numeric/eventDetect.h"

struct EventMeasures {
    double lapseSec = 0, startSec = 0, endSec = 0, halfWidthSec = 0, areaUnderCurve = 0;
    float peakVal = 0, baseVal = 0;
    std::optional<float> slopePerMs;  // none when the slope window leaves the trace
    std::int64_t lapseFrame = 0, startFrame = 0, endFrame = 0;

    // The measure of a key as a number's standard text (floats and doubles
    // in their shortest exact form); "(null)" for a missing slope, "" for an
    // unknown key.
    std::string text(const std::string& key) const;
};

// One entry per event of the set, in list order.
std::vector<EventMeasures> measureEvents(const EventDetect& d, const EventDetect::Set& s);
// Empties order, fills it with the eleven keys in column order and returns
// each key's label ("peak value [mV]" and so on).
std::map<std::string, std::string> measureLabels(const EventDetect& d, std::vector<std::string>& order);
// The heading row of the labels and one row per event, every cell followed
// by a tab and every row by "\n"; the heading alone for an empty list.
std::string eventsTableText(const EventDetect& d, const EventDetect::Set& s);

// The largest number of events whose peak times fall in one bin of w ms
// counted from 0; 0 without events or for w <= 0.
int maxEventsPerBin(const EventDetect& d, const EventDetect::Set& s, float w);
// w > 0: the histogram of the peak times (ms) in bins of w from 0 to the
// latest, into hist and, as counts text, into text (replaced). w <= 0: each
// peak time appended to times and as "%g," to text. Any output may be
// absent; a set without events changes nothing. Always 0.
int eventTimesText(const EventDetect& d, const EventDetect::Set& s, std::string* text, std::vector<int>* hist,
                   std::vector<double>* times, float w);

// Counts the values into ceil((high - low) / binWidth) bins from low (counts
// resized to that); values outside are not counted. Nothing for binWidth <= 0.
void histogramOfValues(std::size_t n, const double* values, std::vector<int>& counts, double binWidth, double low,
                       double high);
// The counts as decimals separated by commas ("3,0,5"); empty for none.
void setCountsText(std::size_t n, const int* counts, std::string& text);
