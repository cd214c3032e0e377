#pragma once
// The curves of the event graph of the event information window: the trace
// around the current event aligned on its peak, optionally every event of
// the set behind it and their average, over pre + post + 1 samples for the
// shown x range; and the average as text.
#include <optional>
#include <string>
#include <vector>

#include "numeric/eventDetect.h"

struct EventGraphSeries {
    enum Kind { Event, Average, Current };
    Kind kind = Current;
    int eventNumber = 0;  // 1-based, for events
    std::vector<double> x, y;
};

struct EventGraphRequest {
    bool all = false, average = false, raw = false, baselineCorrection = false;
    // The shown x range in the trace's time unit, relative to the peak.
    double x0 = -1, x1 = 1;
};

struct EventGraphResult {
    // The series that have points, in drawing order: the events from the
    // last, the average, the current event.
    std::vector<EventGraphSeries> series;
    // With the average on: "%f\t %f\t" of time and mean for every position.
    std::string averageText;
    long pre = 0, post = 0;
};

// 0, or 256 when the detector has no current event in its current set.
int eventGraphOutput(const EventDetect& d, const EventGraphRequest& r, EventGraphResult& out);
// Units per second of the detector's time unit (1 outside the table).
double eventGraphUnitFactor(const EventDetect& d);

// The y range of the graph around the current event (x range r.x0..r.x1 in
// the trace's unit): with baseline correction from 0 (or the set's direction)
// to the tallest peak shown, else the values shown around the event, zoomed
// by 2 to the power of minus scaleY. None without a current event.
std::optional<vec2<double>> eventGraphYRange(const EventDetect& d, const EventGraphRequest& r, int scaleY);
// Each series of the request as a float wave (named after the first 20 bytes
// of the source name with "raw" or "smooth" for the current event, the event
// number, "mean" for the average) in a new Igor graph: 0, the first failing
// status, or 256 without a current event.
int sendEventGraphToIgor(const EventDetect& d, const EventGraphRequest& r);
