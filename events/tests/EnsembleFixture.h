#pragma once
// Ensembles for the tests: experiments of cells with one channel "ad" of one
// detect set, their events at given times, frames at a fixed interval.
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "events/ensemble/EventEnsemble.h"

namespace ensembletesting {

// The names of an ensemble's experiments, in order.
inline std::vector<std::string> expNames(const EventEnsemble& e)
{
    std::vector<std::string> n;
    for (const auto& x : e.exps)
        n.push_back(x->name);
    return n;
}

// An event whose peak lies at frame f of frames every dt seconds.
inline kv::Value eventAt(double t, double dt, float peak = 1.0f)
{
    const long long f = std::llround(t / dt);
    return kv::Value::dictionaryOf({{"lapseFrame", f},
                                    {"lapseSec", t},
                                    {"peakVal", peak},
                                    {"baseVal", 0.0f},
                                    {"startFrame", f - 1},
                                    {"endFrame", f + 1},
                                    {"startSec", t - dt},
                                    {"endSec", t + dt},
                                    {"halfWidthSec", dt},
                                    {"areaUnderCurve", 0.5}});
}

inline kv::Value gapRecords(std::initializer_list<std::pair<long long, long long>> runs)
{
    std::vector<vec2<long long>> v;
    for (auto [a, b] : runs)
        v.push_back({a, b});
    return dataOfGapRuns(v);
}

inline std::unique_ptr<EventEnsembleCell> makeCell(const std::vector<double>& eventTimes, double dt,
                                                   const std::vector<float>& trace, const std::string& name = {})
{
    const std::size_t n = trace.size();
    std::vector<float> base(n, 0.0f);
    auto cell = std::make_unique<EventEnsembleCell>();
    if (!name.empty())
        cell->roiInfo = kv::Value::dictionaryOf({{"name", name}});
    auto chan = std::make_unique<EventEnsembleChan>();
    chan->dict = kv::Value::dictionaryOf(
        {{"dataTypeID", "ad"}, {"name", "trace"}, {"waveformF32", dataOfFloats(trace.data(), n)}});
    auto set = std::make_unique<EventEnsembleDetectSet>();
    set->name = "event detect set[1]";
    set->yunitTitle = "mV";
    set->dict = kv::Value::dictionaryOf({{"waveformF32_baseline", dataOfFloats(base.data(), n)}, {"setID", 0}});
    for (double t : eventTimes) {
        set->events.push_back(std::make_unique<EventEnsembleEvent>(eventAt(t, dt)));
        set->events.back()->detectSet = set.get();
    }
    set->chan = chan.get();
    chan->detectSets.push_back(std::move(set));
    cell->setChannel("ad", std::move(chan));
    return cell;
}

// One experiment of one cell with one channel "ad" of one detect set: frames
// every dt over total seconds, a trace equal to the frame index. More cells
// (named, with their own event times) when cells are given.
inline std::unique_ptr<EventEnsembleExp> makeExp(std::vector<double> eventTimes, double dt, double total,
                                                 kv::Value gaps = kv::Value(), std::vector<double> periods = {},
                                                 std::vector<std::pair<std::string, std::vector<double>>> cells = {})
{
    auto x = std::make_unique<EventEnsembleExp>();
    x->name = "rec1";
    x->totalDurationSec = total;
    x->periods = periods;
    const std::size_t n = std::size_t(std::llround(total / dt)) + 1;
    std::vector<float> lapse(n), trace(n);
    for (std::size_t i = 0; i < n; ++i) {
        lapse[i] = float(double(i) * dt);
        trace[i] = float(i);
    }
    x->dict = kv::Value::dictionary();
    x->dict.set("lapseArrayF32", dataOfFloats(lapse.data(), n));
    if (!gaps.isNull())
        x->dict.set("eventDetectGapFrameList", gaps);
    if (cells.empty())
        x->cells.push_back(makeCell(eventTimes, dt, trace));
    for (const auto& [name, times] : cells)
        x->cells.push_back(makeCell(times, dt, trace, name));
    x->adopt();
    return x;
}

}  // namespace ensembletesting
