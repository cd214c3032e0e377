#include "app/seqPlotEnsemble.h"

#include <algorithm>

#include "events/ensemble/EventEnsembleController.h"
#include "image/sequence/Roi.h"
#include "image/sequence/SeqImage.h"
#include "platform/byteOrder.h"
#include "seqplot/SeqPlotAnalyze.h"
#include "seqplot/SeqPlotBase.h"
#include "seqplot/SeqPlotWithCorrelation.h"

namespace {

std::vector<SeqPlotBase*> plotsOf(const SeqImage& s)
{
    std::vector<SeqPlotBase*> out;
    for (std::int64_t i = 0; i < s.plots.count(); ++i)
        if (auto* p = dynamic_cast<SeqPlotBase*>(*s.plots.at(i)))
            out.push_back(p);
    return out;
}

// A record read by the walk: bringing its plots up to date let go of their
// detections, so the record's stored parameters are applied again (the plots
// take back their detectors with their events), then its ROIs are measured.
void restoreStoredDetections(SeqImage& reader)
{
    reader.loadParamFile(nullptr, -1);
    if (reader.rois().count() > 0 && !reader.hasNoData() && reader.raw1Plot && reader.raw1Plot->hasValues())
        reader.calcRoiTimeCourses();
}

}  // namespace

EnsembleSequenceSource ensembleSourceOf(SeqImage& s, bool readFromFile)
{
    EnsembleSequenceSource src;
    src.dataIdentifier = s.dataId();
    const std::int64_t frames = s.frameCount();
    for (std::int64_t f = 0; f < frames; ++f)
        src.frameTimesMs.push_back(s.timeOfFrame(f));
    // Without a time of the last frame: the lines of every data frame of the cycle at the line time.
    src.durationSec = s.timeUnitMs() * double(s.lineCount()) * double(s.dataFrameCount()) / 1000;
    src.currentFrameCount = s.loadedFrameCount();
    src.segmentMarked = [&s](std::int64_t f) { return s.isFrameSkipped(f); };
    src.eventMarksSec = s.commentMarkTimes();
    for (std::int64_t r = 0; r < s.rois().count(); ++r) {
        const Roi::Element* e = keyedRecordAt(*s.rois().at(r), s.currentFrame);
        const rectT<double> rect = e ? e->rect : rectT<double>();
        src.roiRectsPix.push_back(rectT<double>(double(int(rect.o.x)), double(int(rect.o.y)), double(int(rect.s.x)),
                                                double(int(rect.s.y))));
    }
    src.isOval = s.roiIsOval != 0;
    src.pixelSizeUm = s.scaleBar.pixelSizeUm;
    src.pixelAspect = s.pixelAspectRatio;
    for (SeqPlotBase* p : plotsOf(s)) {
        EnsembleSequencePlot e;
        e.dataTypeID = p->name;
        e.titleWithFilters = p->titleWithFilters();
        e.visible = readFromFile ? !p->eventDetectors.empty() : p->windowVisible();
        for (const auto& d : p->eventDetectors)
            e.detectors.push_back(d.get());
        e.frameCount = p->sequenceFrameCount();
        e.value = [p](std::int64_t roi, std::int64_t frame) { return p->calcPlotValues(roi, frame, 0); };
        if (auto* a = dynamic_cast<SeqPlotAnalyze*>(p))
            for (std::int64_t r = 0; r < a->results.count(); ++r) {
                const SeqPlotAnalyze::AnalyzeResult* res = a->results.at(r);
                e.analysisResults.push_back(res ? res->values : kv::Value());
            }
        e.unitTitle = p->yUnitText().nsString();
        src.plots.push_back(std::move(e));
        if (auto* c = dynamic_cast<SeqPlotWithCorrelation*>(p); c && c->hasSpikeDetections()) {
            EnsembleSpikePlot spikes;
            spikes.dataTypeID = p->name;
            std::size_t longest = 0;
            for (std::size_t k = 0; k < 2; ++k) {
                for (const auto& d : c->spikeLists[k])
                    spikes.lists[k].push_back(d.get());
                longest = std::max(longest, spikes.lists[k].size());
            }
            // A spike is the trace of a point of the image.
            for (std::size_t k = 0; k < longest; ++k) {
                const vec3<unsigned short>* at = std::int64_t(k) < s.pointList.count() ? s.pointList.at(std::int64_t(k)) : nullptr;
                spikes.positions.push_back(at ? vec2<int>{int(at->x), int(at->y)} : vec2<int>{0, 0});
            }
            src.spikePlots.push_back(std::move(spikes));
        }
    }
    return src;
}

bool sequenceHoldsDetections(const SeqImage& s)
{
    for (SeqPlotBase* p : plotsOf(s)) {
        if (!p->eventDetectors.empty())
            return true;
        if (auto* c = dynamic_cast<SeqPlotWithCorrelation*>(p); c && c->hasSpikeDetections())
            return true;
    }
    return false;
}

EnsembleSequenceRecords ensembleRecordsOf(SeqImage& s)
{
    EnsembleSequenceRecords out;
    SeqImage* seq = &s;
    out.current = [seq] { return experimentFromSequence(ensembleSourceOf(*seq, false)); };
    if (s.sourceFormat != 0 || s.fpos < 0)
        return out;
    std::vector<std::int64_t> counted;
    visitFileRecords(s, [&counted](SeqImage& reader, std::int64_t index) {
        reader.loadParamFile(nullptr, -1);
        if (sequenceHoldsDetections(reader))
            counted.push_back(index);
        return true;
    });
    out.recordsWithDetections = std::int64_t(counted.size());
    out.fromRecordsWithDetections = [seq, counted] {
        std::vector<std::unique_ptr<EventEnsembleExp>> made;
        visitFileRecords(*seq, [&](SeqImage& reader, std::int64_t index) {
            if (std::binary_search(counted.begin(), counted.end(), index)) {
                restoreStoredDetections(reader);
                if (auto x = experimentFromSequence(ensembleSourceOf(reader, true)))
                    made.push_back(std::move(x));
            }
            return !counted.empty() && index < counted.back();
        });
        return made;
    };
    return out;
}

void installSequenceEnsembles()
{
    SeqPlotBase::ensembleMaker = [](SeqPlotBase& plot) {
        EventEnsembleController::initWithSeqPlot(ensembleRecordsOf(plot.sequence()));
    };
    // A dragged plot names its core window by address: only a plot open now is taken.
    EventEnsembleController::seqPlotResolver() =
        [](const std::vector<std::uint8_t>& bytes) -> std::optional<EnsembleSequenceRecords> {
        if (bytes.size() != 8)
            return std::nullopt;
        const std::uint64_t wanted = kv::load64(bytes.data(), true);
        const listT<windowT*> all = windowT::allWindows();
        for (std::int64_t i = 0; i < all.count(); ++i)
            if (std::uint64_t(reinterpret_cast<std::intptr_t>(*all.at(i))) == wanted)
                if (auto* plot = dynamic_cast<SeqPlotBase*>(*all.at(i)))
                    return ensembleRecordsOf(plot->sequence());
        return std::nullopt;
    };
}
