#include "seqplot/EventDetectSeqPlot.h"

#include <cmath>

#include "seqplot/SeqPlotBase.h"

std::int64_t EventDetectSeqPlot::samplesForTime(double ms) const
{
    if (!plot)
        return 0;
    // Frames per millisecond over the plot's frames: a uniform interval.
    const auto [first, last] = plot->frameIndexRange();
    const double t0 = plot->frameTime(first), t1 = plot->frameTime(last);
    if (t1 == t0)
        return 0;
    return std::int64_t(std::trunc(double(last - first) / (t1 - t0) / 1000 * ms));
}

double EventDetectSeqPlot::timeForSample(std::int64_t i) const
{
    return plot ? plot->frameTime(i) * 1000 : 0;
}

bool EventDetectSeqPlot::isSampleExcluded(std::int64_t i) const
{
    return !plot || plot->isNoShow(i);
}

float EventDetectSeqPlot::sampleValue(std::int64_t i) const
{
    return plot ? plot->calcPlotValues(roi, i, unit) : 0.0f;
}

float EventDetectSeqPlot::displayMaxValue() const
{
    return plot ? float(plot->displayedYRange().y) : 0.0f;
}

float EventDetectSeqPlot::displayMinValue() const
{
    return plot ? float(plot->displayedYRange().x) : 0.0f;
}

std::int64_t EventDetectSeqPlot::pointCount() const
{
    return plot ? plot->frameCount() : 0;
}

vec2<double> EventDetectSeqPlot::visibleTimeRange() const
{
    return plot ? plot->timeRange() : vec2<double>{0, 0};
}

int EventDetectSeqPlot::detectRange(std::int64_t first, std::int64_t last, bool baselineOnly, bool finalize)
{
    if (plot) {
        plot->eventsStale = true;
        plot->sequence().setModified(true);
    }
    return EventDetect::detectRange(first, last, baselineOnly, finalize);
}

void EventDetectSeqPlot::resetParameters()
{
    const std::int32_t ch = channel, tr = trace;
    bool enabled[4];
    for (int k = 0; k < 4; ++k)
        enabled[k] = sets[k].enabled;
    EventDetect::resetParameters();
    for (int k = 0; k < 4; ++k)
        sets[k].enabled = enabled[k];
    channel = ch;
    trace = tr;
}

std::string EventDetectSeqPlot::sourceName() const
{
    return plot ? plot->name + "-" + std::to_string(roi + 1) : std::string();
}

windowT* EventDetectSeqPlot::ownerWindow() const
{
    return plot;
}

void EventDetectSeqPlot::setNeedsDisplay()
{
    if (plot)
        plot->invalidate(nullptr);
}
