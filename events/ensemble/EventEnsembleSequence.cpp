/*
 * Turns the snapshot of an image sequence and its plots into one ensemble experiment. With ROIs,
 * each ROI becomes a cell holding one channel per visible plot, copied from the plot's detector or
 * built from its trace. Without ROIs, the spikes of the correlation plots become the cells; they
 * are collected first, so that a source with neither returns null before an experiment exists.
 * Times, gaps and detection conditions go into the experiment in between, and adopt() runs last,
 * when all cells are in place.
 */
#include "events/ensemble/EventEnsembleSequence.h"

#include <algorithm>
#include <cstring>

#include "foundation/Pref.h"
#include "foundation/stringf.h"
#include "numeric/eventDetect.h"

std::unique_ptr<EventEnsembleExp> experimentFromSequence(const EnsembleSequenceSource& s)
{
    const std::int64_t rois = std::int64_t(s.roiRectsPix.size());
    std::vector<std::unique_ptr<EventEnsembleCell>> spikeCells;
    if (rois == 0) {
        for (const EnsembleSpikePlot& p : s.spikePlots)
            for (const auto& list : p.lists)
                for (std::size_t spike = 0; spike < list.size(); ++spike) {
                    // Both lists give the spike's channel under one identifier: the second's is kept.
                    auto cell = std::make_unique<EventEnsembleCell>();
                    for (const auto& l : p.lists)
                        if (spike < l.size() && l[spike])
                            cell->setChannel(p.dataTypeID, std::make_unique<EventEnsembleChan>(*l[spike], p.dataTypeID));
                    // The spike index restarts with the second list, so spike 3 of either list
                    // gets roiID 3 and positions[3]. A spike past the end of the positions is put
                    // at pixel (0, 0).
                    const vec2<int> at = spike < p.positions.size() ? p.positions[spike] : vec2<int>{0, 0};
                    cell->roiInfo = kv::Value::dictionaryOf(
                        {{"roiID", kv::Value(static_cast<long long>(spike))},
                         {"rectPix", stringFromRect(rectT<double>(double(at.x), double(at.y), 0, 0))}});
                    spikeCells.push_back(std::move(cell));
                }
        if (spikeCells.empty())
            return nullptr;
    }
    auto x = std::make_unique<EventEnsembleExp>();
    // The data identifier is a text of at most 11 bytes.
    const std::string& id = s.dataIdentifier;
    // Without a NUL, find gives npos and the minimum is 11; substr then clips to shorter texts by
    // itself. A 14-byte identifier keeps its first 11 bytes.
    x->name = id.substr(0, std::min(id.find('\0'), std::size_t(11)));
    const double last = s.frameTimesMs.empty() ? 0.0 : s.frameTimesMs.back() / 1000;
    // The last frame time, converted from ms, wins when it is positive; durationSec serves when
    // there are no times or the last one is 0.
    x->totalDurationSec = last > 0 ? last : s.durationSec;
    x->periods = s.eventMarksSec;
    std::sort(x->periods.begin(), x->periods.end());
    std::vector<float> lapse;
    for (double ms : s.frameTimesMs)
        lapse.push_back(float(ms / 1000));
    kv::Value conditions = kv::Value::dictionary();
    // The detection conditions are kept only for the ROI cells.
    for (const EnsembleSequencePlot& p : s.plots) {
        if (rois == 0)
            break;
        // The first detector that is not null speaks for the whole plot; a plot without one adds
        // no conditions.
        const auto first = std::find_if(p.detectors.begin(), p.detectors.end(), [](auto* d) { return d; });
        if (!p.visible || first == p.detectors.end())
            continue;
        EventDetect::ParamRecord r{};
        (*first)->paramsToRecord(r.data(), true);
        conditions.set(p.dataTypeID, kv::Value::dictionaryOf({{"name", p.titleWithFilters},
                                                              {"eventDetectCondition", kv::Value::data(r.data(), r.size())}}));
    }
    x->dict = kv::Value::dictionary();
    x->dict.set("lapseArrayF32", dataOfFloats(lapse.data(), lapse.size()));
    x->dict.set("eventDetectConditionSeqImage", conditions);
    const std::vector<vec2<long long>> gaps =
        sequenceGapFrames(std::int64_t(lapse.size()), s.currentFrameCount, s.segmentMarked);
    if (!gaps.empty())
        x->dict.set("eventDetectGapFrameList", dataOfGapRuns(gaps));

    for (std::int64_t roi = 0; roi < rois; ++roi) {
        auto cell = std::make_unique<EventEnsembleCell>();
        for (const EnsembleSequencePlot& p : s.plots) {
            if (!p.visible)
                continue;
            std::unique_ptr<EventEnsembleChan> ch;
            if (roi < std::int64_t(p.detectors.size()) && p.detectors[std::size_t(roi)]) {
                ch = std::make_unique<EventEnsembleChan>(*p.detectors[std::size_t(roi)], p.dataTypeID);
            } else {
                // A ROI without a detector still gets a channel, carrying the raw trace. A
                // negative frame count gives an empty trace, and a plot without a value function
                // gives zeros. The name counts ROIs from 1, whereas roiID below counts from 0.
                ch = std::make_unique<EventEnsembleChan>();
                std::vector<float> trace(static_cast<std::size_t>(std::max<std::int64_t>(0, p.frameCount)));
                for (std::int64_t f = 0; f < p.frameCount && p.value; ++f)
                    trace[std::size_t(f)] = p.value(roi, f);
                ch->dict = kv::Value::dictionaryOf({{"dataTypeID", p.dataTypeID},
                                                    {"name", stringf("%@-%d", p.titleWithFilters, int(roi + 1))},
                                                    {"waveformF32", dataOfFloats(trace.data(), trace.size())}});
            }
            if (roi < std::int64_t(p.analysisResults.size()) && p.analysisResults[std::size_t(roi)].isDictionary()) {
                auto set = std::make_unique<EventEnsembleDetectSet>();
                set->name = "SeqPlotAnalyze";
                set->yunitTitle = p.unitTitle;
                set->events.push_back(std::make_unique<EventEnsembleEvent>(p.analysisResults[std::size_t(roi)]));
                // The raw back pointers stay valid when the set and the channel are moved into
                // their owners, because a moved unique_ptr keeps its object at the same address.
                set->events.back()->detectSet = set.get();
                set->chan = ch.get();
                ch->detectSets.push_back(std::move(set));
            }
            cell->setChannel(p.dataTypeID, std::move(ch));
        }
        cell->roiInfo = kv::Value::dictionaryOf({{"roiID", kv::Value(static_cast<long long>(roi))},
                                                 {"rectPix", stringFromRect(s.roiRectsPix[std::size_t(roi)])},
                                                 {"isOval", s.isOval}});
        // The y size is the x size times the aspect: 0.5 um with aspect 2 is stored as (0.5, 1).
        if (s.pixelSizeUm > 0)
            cell->roiInfo.set("pixSizeUm", stringFromPoint({s.pixelSizeUm, s.pixelSizeUm * s.pixelAspect}));
        x->cells.push_back(std::move(cell));
    }
    // With ROIs this list is empty, so only one of the two kinds of cell is ever added.
    for (auto& cell : spikeCells)
        x->cells.push_back(std::move(cell));
    x->adopt();
    return x;
}

