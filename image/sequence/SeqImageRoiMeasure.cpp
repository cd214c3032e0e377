// The ROI time courses of a sequence: all frames in two parallel passes, one
// frame at a time for live acquisition, and the mean of one ROI on demand.
#include <atomic>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "foundation/windowT.h"
#include "image/sequence/CalcMeanRec.h"
#include "image/sequence/SeqImage.h"
#include "platform/dispatch.h"

// Fills the raw and ratio plots by running a CalcMeanRec on each frame, first for the raw channel
// means and then for the traces derived from them. A full run does each pass in parallel and
// gathers value ranges in one tally per frame, merged afterwards, so tasks share no range; a live
// frame does both steps on the calling thread and widens the existing ranges. Plots and tallies
// use the same index k, raw plots at 0 to 3 and ratio plots from 4. An index outside the table, or
// a plot that was not created, gives null, which callers must check.
SeqPlot* SeqImage::timeCoursePlot(int k) const
{
    const std::unique_ptr<SeqPlot>* slots[CalcMeanRec::plotCount] = {&raw1Plot,    &raw2Plot,    &raw3Plot,
                                                                     &raw4Plot,    &ratioPlot,   &ratioF2Plot,
                                                                     &ratioF3Plot, &ratioF4Plot, &ratioF3F4Plot};
    return k >= 0 && k < CalcMeanRec::plotCount ? slots[k]->get() : nullptr;
}

namespace {

void sendCode(SeqImage& image, std::int64_t code, bool children)
{
    messageT m;
    m.code = code;
    image.broadcastToDependants(m, children);
}

// The per-frame marks, read once on the calling thread.
std::vector<std::uint8_t> frameMarks(SeqImage& image)
{
    // A negative frame count is clamped before the cast, which would otherwise turn -1 into a huge
    // size.
    std::vector<std::uint8_t> marks(std::size_t(std::max<std::int64_t>(0, image.frameCount())), 0);
    for (std::size_t f = 0; f < marks.size(); ++f)
        marks[f] = image.isFrameSkipped(std::int64_t(f)) ? 1 : 0;
    return marks;
}

// The pass's ranges become the plots' ranges.
void applyRanges(SeqImage& image, const PlotRangeTally& tally, bool replace)
{
    for (int k = 0; k < CalcMeanRec::plotCount; ++k) {
        SeqPlot* p = image.timeCoursePlot(k);
        if (!p || !tally.any[k])
            continue;
        // Without replace a valid range only grows: 2 to 8 with a tally of 5 to 11 becomes 2 to
        // 11. Plots the tally has no values for were skipped above and keep their range.
        if (replace || !p->yDataRangeValid) {
            p->yDataRange[0] = tally.lo[k];
            p->yDataRange[1] = tally.hi[k];
        } else {
            p->yDataRange[0] = std::min(p->yDataRange[0], tally.lo[k]);
            p->yDataRange[1] = std::max(p->yDataRange[1], tally.hi[k]);
        }
        p->yDataRangeValid = true;
    }
}

// The plots asked to take the range of their new values take it now.
void fitRangesToNewValues(SeqImage& image)
{
    for (int k = 0; k < CalcMeanRec::plotCount; ++k)
        if (SeqPlot* p = image.timeCoursePlot(k); p && p->fitRangeToNextValues && p->yDataRangeValid) {
            p->rangeLow = p->yDataRange[0];
            p->rangeHigh = p->yDataRange[1];
            // The request is used up once served; a plot with no valid range yet keeps it for a
            // later run.
            p->fitRangeToNextValues = false;
        }
}

// Settles the shape bounds the tasks read, so that no task rebuilds them.
void settleShapes(SeqImage& image)
{
    for (std::int64_t i = 0; i < image.rois().count(); ++i)
        if (Roi* roi = image.rois().at(i))
            for (std::int64_t j = 0; j < roi->elements.count(); ++j)
                if (Roi::Element* e = roi->elements.at(j)) {
                    // The bounds are computed under the element's lock, and for the shapes of all
                    // key frames, since the tasks may reach any frame.
                    std::lock_guard guard(e->lock);
                    roiShapeBounds(*e);
                }
}

} // namespace

int SeqImage::calcRoiTimeCourses()
{
    const auto start = std::chrono::steady_clock::now();
    timeCourseMs = 0;
    if (hasNoData())
        return kStatusError;
    // Sent only once there is data, so that each return below can pair it with
    // msgValuesRecomputed, even when a frame fails.
    sendCode(*this, msgValuesAboutToChange, true);
    if (ratioParams.f0mode == 2) {
        // Line scans are measured along the lines of the current frame.
        const int st = calcLineRoiTimeCourses(0, lineCount());
        fitRangesToNewValues(*this);
        timeCoursesPending = 0;
        if (notifyAfterTimeCourses) {
            sendCode(*this, msgRoisReplaced, false);
            notifyAfterTimeCourses = 0;
        }
        sendCode(*this, msgValuesRecomputed, false);
        return st;
    }

    settleShapes(*this);
    const std::vector<std::uint8_t> marks = frameMarks(*this);
    // While a sequence is still loading only its loaded frames are measured; the marks cover
    // frameCount(), so they reach every frame below n.
    const std::int64_t n = std::min(loadedFrameCount(), frameCount());
    CalcMeanRec first(*this, 0);
    // True when a frame after the background window exists, is valid and is loaded: with
    // f0LastFrame 9, frame 10 must not pass lastValidFrame and n must be at least 11.
    const bool windowFilled = first.f0LastFrame + 1 <= first.lastValidFrame && first.f0LastFrame + 1 < n;

    // Every pass keeps one range tally per frame; they are merged after it.
    std::vector<PlotRangeTally> tallies(std::size_t(std::max<std::int64_t>(n, 0)));
    std::atomic<int> derivedStatus{0};
    // The raw means from one walk over each frame's rows where the sequence
    // allows it, each task keeping the plan of the shapes in effect.
    const bool framePass = roiFramePass && RoiFramePlan::applies(*this);
    // Each call has its own record and its frame's own tally slot, so parallel calls do not write
    // to the same tally; the marks are only read.
    auto runFrame = [&](std::int64_t f, bool derived, RoiFramePlan* plan) {
        CalcMeanRec rec(*this, f);
        rec.marks = &marks;
        rec.tally = &tallies[std::size_t(f)];
        rec.wholePass = true;
        rec.windowFilled = windowFilled;
        if (derived) {
            // The first failing frame's status is the pass's (its rows stay as they were).
            if (const int st = rec.computeDerivedTraces(); st != 0) {
                // The exchange succeeds only while the status is still 0, so the first task to
                // report wins, which need not be the lowest frame. A failed exchange overwrites
                // its expected value, hence the fresh local.
                int none = 0;
                derivedStatus.compare_exchange_strong(none, st);
            }
        } else {
            if (plan && !plan->holds(f))
                plan->make(*this, f);
            rec.measureRawChannels(plan);
        }
    };
    // With no frames or no ROIs both passes are skipped, yet the pending flag is still cleared and
    // the messages still go out.
    if (n > 0 && rois().count() > 0) {
        // Frame 0 first: the "firstFrame" background of every other frame reads it.
        RoiFramePlan firstPlan;
        runFrame(0, false, framePass ? &firstPlan : nullptr);
        // Index i stands for frame i + 1: with n = 100, indices 0 to 98 cover frames 1 to 99, and
        // n = 1 leaves nothing to do.
        kv::dispatch::parallelFor(std::size_t(n - 1), [&](std::size_t b, std::size_t e) {
            // Each task works on its own copy because runFrame remakes the plan whenever it does
            // not hold for the frame.
            RoiFramePlan plan = firstPlan;
            for (std::size_t i = b; i < e; ++i)
                runFrame(std::int64_t(i) + 1, false, framePass ? &plan : nullptr);
        });
        PlotRangeTally raw;
        for (auto& t : tallies)
            raw.merge(t);
        // The second pass reuses the slots; left uncleared, raw ranges would be counted as derived
        // ones.
        tallies.assign(tallies.size(), PlotRangeTally());
        // Starts only after the raw pass has been through all n frames, and includes frame 0.
        kv::dispatch::parallelFor(std::size_t(n), [&](std::size_t b, std::size_t e) {
            for (std::size_t i = b; i < e; ++i)
                runFrame(std::int64_t(i), true, nullptr);
        });
        PlotRangeTally derived;
        for (auto& t : tallies)
            derived.merge(t);
        for (int k = 0; k < CalcMeanRec::plotCount; ++k)
            if (SeqPlot* p = timeCoursePlot(k); p && p->hasValues())
                p->yDataRangeValid = false;
        // A fifth raw channel shares the "ratio" plot, which ends with the derived trace.
        for (int k = 4; k < CalcMeanRec::plotCount; ++k)
            if (derived.any[k])
                raw.any[k] = false;
        // If k = 4 had a raw range of 100 to 4000 and a derived one of 0.5 to 1.5, the merge
        // leaves 0.5 to 1.5, because the raw entry was dropped above.
        raw.merge(derived);
        applyRanges(*this, raw, true);
        fitRangesToNewValues(*this);
    }

    timeCoursesPending = 0;
    if (notifyAfterTimeCourses) {
        sendCode(*this, msgRoisReplaced, false);
        notifyAfterTimeCourses = 0;
    }
    sendCode(*this, msgValuesRecomputed, false);
    timeCourseMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The values are already stored and announced here; this message takes precedence over a
    // failure status from the derived pass.
    if (wavelengthCount > CalcMeanRec::maxChannels)
        return errorf("Only the first %d of the %d channels are measured.", CalcMeanRec::maxChannels,
                      wavelengthCount);
    return derivedStatus.load();
}

// Does its work only when the first raw plot already holds values; otherwise it returns 0, still
// announcing if asked. Derived traces are computed only after the raw means succeed.
int SeqImage::calcRoiTimeCoursesAtFrame(std::int64_t frame, bool announce)
{
    int st = 0;
    if (raw1Plot && raw1Plot->hasValues()) {
        settleShapes(*this);
        const std::vector<std::uint8_t> marks = frameMarks(*this);
        PlotRangeTally tally;
        CalcMeanRec rec(*this, frame);
        rec.marks = &marks;
        rec.tally = &tally;
        st = rec.measureRawChannels();
        // The first frame of a live series starts the raw ranges afresh.
        for (int k = 0; k < 4 && frame == 0; ++k)
            if (SeqPlot* p = timeCoursePlot(k))
                p->yDataRangeValid = false;
        if (st == 0) {
            // A separate tally shows which plots received derived values, so that at the first
            // valid frame just those drop their old range before the merge.
            PlotRangeTally derived;
            rec.tally = &derived;
            st = rec.computeDerivedTraces();
            if (frame == rec.firstValidFrame)
                for (int k = 4; k < CalcMeanRec::plotCount; ++k)
                    if (SeqPlot* p = timeCoursePlot(k); p && derived.any[k])
                        p->yDataRangeValid = false;
            tally.merge(derived);
        }
        applyRanges(*this, tally, false);
    }
    if (announce)
        sendCode(*this, msgRoisReplaced, false);
    return st;
}

// Returns 0 when the ROI has no region or shape at the frame, and NaN when the pixels are missing
// or their type is outside 1 to 8.
float SeqImage::calcRoiMean(std::int64_t frame, int roi, int channel, bool cutoff, bool useMask, const void* pixels,
                            int pixelType)
{
    int panel = 0, stride = 0;
    std::int64_t offset = 0;
    rectT<int> rect;
    std::vector<std::int32_t> sparse;
    if (roiPixelRegion(roi, frame, panel, offset, rect, stride, &sparse) != 0)
        return 0;
    const std::int64_t z = std::min<std::int64_t>(currentZ, planeCount - 1);
    const void* plane;
    int type;
    if (pixels) {
        type = pixelType;
        const int bytes = (type == 1 || type == 7) ? 1 : (type == 6 || type == 8) ? 4 : 2;
        // The caller's buffer holds the panels one after another, so the offset is in pixels times
        // the pixel size: 1000 pixels before the panel at type 6 skip 4000 bytes.
        plane = static_cast<const std::uint8_t*>(pixels) + pixelsBeforePanel(panel) * bytes;
    } else {
        type = pixelType_();
        plane = correctedFramePixels(frame, channel, subImageCount() > 0 ? panel : 0, z);
    }
    if (!plane || type < 1 || type > 8)
        return std::numeric_limits<float>::quiet_NaN();
    // The cutoff level is the lower display limit of the channel, or 0 for a channel number
    // outside the display ranges.
    const float level = channel >= 0 && channel < BioImage::maxChannels ? float(displayRanges[channel].dispMin) : 0;
    if (isSparse())
        return roiListMean(sparse.data(), sparse.size(), plane, type, cutoff, level, true);
    Roi* r = rois().at(roi);
    Roi::Element* e = r ? keyedRecordAt(*r, frame) : nullptr;
    if (!e)
        return 0;
    const std::uint8_t* mask = nullptr;
    if (useMask && panel < pixelMasks.count())
        if (heapT<unsigned char>* m = pixelMasks.at(panel); m && m->data())
            mask = m->data();
    const auto spans = pixelSpansInRect(*e, roiIsOval != 0, binning, panelRect(panel), mask);
    return roiSpanMean(spans->data(), spans->size(), plane, type, cutoff, level);
}

// With a single channel, or when the first channel fails, v2 and b2 stay 0; both extras are set to
// 0 in every case.
int SeqImage::roiChannelMeansAtFrame(std::int64_t frame, int roi, float& v1, float& v2, float& b1, float& b2,
                                     int& extra1, int& extra2)
{
    CalcMeanRec rec(*this, frame);
    rec.selectRoi(roi);
    v2 = b2 = 0;
    extra1 = extra2 = 0;
    int st = rec.channelValue(rec.channelSource(0), 0, v1, b1);
    if (st == 0 && wavelengthCount >= 2)
        st = rec.channelValue(rec.channelSource(1), 1, v2, b2);
    return st;
}
