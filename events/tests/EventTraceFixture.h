#pragma once
// A plain trace for the event window tests: samples every 0.1 ms, shown over
// 0..10 in values, with a name, a value unit and a time-unit code to set.
#include <cmath>
#include <string>
#include <vector>

#include "numeric/eventDetect.h"

namespace eventtesting {

struct Trace : EventDetect {
    std::vector<float> v = std::vector<float>(1000, 0);
    std::int64_t unitCode = -1;
    std::string name, unit;
    std::int64_t samplesForTime(double ms) const override { return std::int64_t(std::lround(ms * 10)); }
    double timeForSample(std::int64_t i) const override { return double(i) * 0.1; }
    float sampleValue(std::int64_t i) const override { return v[std::size_t(i)]; }
    float displayMaxValue() const override { return 10; }
    float displayMinValue() const override { return 0; }
    std::int64_t pointCount() const override { return std::int64_t(v.size()); }
    bool isLoaded() const override { return true; }
    vec2<double> visibleTimeRange() const override { return {0, 0.1}; }
    std::int64_t timeUnitCode() const override { return unitCode; }
    std::string sourceName() const override { return name; }
    std::string unitText() const override { return unit; }
};

}  // namespace eventtesting
