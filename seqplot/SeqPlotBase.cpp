// The values, stored parameters, messages and drawing of a sequence plot.
#include "seqplot/SeqPlotBase.h"
#include "seqplot/paramBlockReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

#include "foundation/messageT.h"
#include "numeric/digitalFilterChain.h"
#include "seqplot/CopySpecialMenu.h"
#include "platform/byteOrder.h"
#include "platform/canvas.h"
#include "image/sequence/SeqImageHooks.h"
#include "image/sequence/SeqImagePrefs.h"
#include "platform/dispatch.h"
#include "platform/status.h"
#include "platform/windowPlacement.h"

// Turns the ROI values of an image sequence into traces over time. Values are fetched by ROI,
// frame and unit, filtered as whole rows into a cache per unit, and mapped to pixels by the
// sequence's time window and the plot's value range. Painting settles pending automatic ranges
// first, then draws the underlay, traces, 'No Show' shading, companion bands and overlay. Filter
// chains and event detectors travel through a binary parameter block whose writer and reader must
// stay in step. Changes of the time window are broadcast to the sequence's dependants, and
// messages not answered here go on to the window layer and then to the sequence.
DigitalFilter::Kernel DigitalFilter::kernel;
std::function<bool(SeqImage&)> SeqPlotCompanions::hasLoadedAdSweep;
std::function<void(SeqImage&, kv::Canvas&, const windowRect&, double, double)> SeqPlotCompanions::drawAdSweep;
std::function<SeqImage*(SeqImage&)> SeqPlotCompanions::linkedSequence;

// Splits the plot area from the bottom up, with e as the fraction of the height already given
// away. With height 500, p1 = 80 and p2 = 100 the first band takes 400 to 500 and e becomes 0.2;
// the sequence band then takes 250 to 400, and the traces keep the upper 250.
PlotAreaLayout layoutPlotArea(const windowRect& area, bool adBand, bool sequenceBand, int p1, int p2)
{
    const double top = area.top(), h = area.bottom() - area.top();
    double e = 0;
    PlotAreaLayout out;
    if (adBand) {
        e = 1 - p1 / 100.0;
        const double a = top + h * p1 / 100.0, b = top + h * p2 / 100.0;
        // The minimum and the absolute difference keep the band's height from going negative
        // whichever of p1 and p2 is larger.
        out.adBand = windowRect(area.left(), std::min(a, b), area.right() - area.left(), std::abs(b - a));
    }
    if (sequenceBand) {
        const double from = top + h * (1 - (e + 0.3)), to = top + h * (1 - e);
        out.sequenceBand = windowRect(area.left(), from, area.right() - area.left(), to - from);
        e += 0.3;
    }
    // Without bands e is still 0 and the traces get the whole area.
    out.traces = windowRect(area.left(), top, area.right() - area.left(), h * (1 - e));
    return out;
}

// Filters the samples in place. Type 0 leaves them untouched and counts as success; without an
// installed kernel the answer is a non-zero status, at which calcPlotValues stops the chain.
int DigitalFilter::apply(float* samples, std::int64_t n, double rate) const
{
    if (type == 0)
        return 0;
    return kernel ? kernel(*this, samples, n, rate) : kStatusNotSupported;
}

// A chain made up of type 0 entries counts as unfiltered, so its values bypass the cache and
// nothing is stored for it.
bool SeqPlotBase::Unit::filtered() const
{
    return std::any_of(filters.begin(), filters.end(), [](const DigitalFilter& f) { return f.type != 0; });
}

// Maps 1001..1013 onto the table, so 1005 reads entry 4, "plot ratio". Other kinds give an empty
// string, never a null pointer.
const char* seqPlotKindName(std::int32_t kind)
{
    static const char* names[] = {"plot raw1",     "plot raw2",       "plot raw3",     "plot raw4",
                                  "plot ratio",    "plot ratio f2",   "plot ratio f3", "plot ratio f4",
                                  "plot ratio f3f4", "plot sparse",   "segment plot",  "plot lambda",
                                  "plot lambda ratio"};
    return kind >= 1001 && kind <= 1013 ? names[kind - 1001] : "";
}

// An empty name becomes "seqplot" for the base class. The stored frame begins at the given
// position with kStartSize, and openWindow compares against exactly this to recognise a plot that
// was never placed.
SeqPlotBase::SeqPlotBase(SeqImage* im, SeqPlot::Kind k, std::int32_t plotKind, const std::string& n, double x,
                         double y)
    : SeqPlot(im, k, plotKind, n.empty() ? "seqplot" : n, x, y), plotKind(plotKind)
{
    storedFrame = rectT<double>(x, y, kStartSize.x, kStartSize.y);
}

SeqPlotBase::~SeqPlotBase() = default;

// ---------------------------------------------------------------- values

std::vector<std::uint8_t> SeqPlotBase::excludedFrames() const
{
    const std::int64_t m = frameCount();
    SeqImage& seq = sequence();
    // A negative frame count is taken as 0 and gives an empty list. A frame is flagged when it is
    // skipped and also when it lies past the end of the sequence.
    std::vector<std::uint8_t> flags(std::size_t(std::max<std::int64_t>(m, 0)));
    for (std::int64_t i = 0; i < m; ++i)
        flags[std::size_t(i)] = i >= seq.frameCount() || seq.isFrameSkipped(i) ? 1 : 0;
    return flags;
}

// Builds the exclusion flags anew on every call; a caller with many ROIs should build them once
// and use the other overload, as calcPlotValues does.
void SeqPlotBase::rawTimeCourse(std::int64_t roi, int unit, float* out)
{
    rawTimeCourse(roi, unit, out, excludedFrames());
}

// Fills one row without gaps: an excluded frame repeats the value before it, and excluded frames
// at the start take the first value that counts. With flags 1, 1, 0, 1, 0 and raw values 7 at
// frame 2 and 9 at frame 4 the row becomes 7, 7, 7, 7, 9.
void SeqPlotBase::rawTimeCourse(std::int64_t roi, int unit, float* out, const std::vector<std::uint8_t>& excluded)
{
    const std::int64_t m = std::int64_t(excluded.size());
    if (m <= 0)
        return;
    out[0] = rawValue(roi, 0, unit);
    // Counts the excluded frames ahead of the first one taken; it stops growing as soon as taken
    // is set.
    std::int64_t leading = excluded[0] ? 1 : 0;
    bool taken = !excluded[0];
    for (std::int64_t i = 1; i < m; ++i) {
        if (excluded[std::size_t(i)]) {
            out[i] = out[i - 1];
            if (!taken)
                ++leading;
        } else {
            out[i] = rawValue(roi, i, unit);
            taken = true;
        }
    }
    // The upper bound covers the case of every frame being excluded: leading then equals m,
    // out[leading] would lie past the row, and the row keeps the raw value of frame 0 throughout.
    if (leading >= 1 && leading <= m - 1)
        std::fill(out, out + leading, out[leading]);
}

// Gives the value a plot shows. Without an active filter this is the raw value; otherwise the
// first request filters the rows of all ROIs for that unit and later requests read the cache. A
// ROI or frame outside the cache gives 0.
float SeqPlotBase::calcPlotValues(std::int64_t roi, std::int64_t frame, int unit)
{
    // Any unit other than 0 uses the second filter chain.
    Unit& u = units[unit == 0 ? 0 : 1];
    if (!u.filtered())
        return rawValue(roi, frame, unit);
    const std::int64_t F = frameCount(), R = roiCount();
    {
        // Filled once per change, never read while being filled.
        std::lock_guard guard(cacheLock);
        // The cache is judged by its size alone. Changed filters or changed values with the same
        // number of ROIs and frames go unnoticed here, so whoever changes them must call
        // releaseFilteredValues.
        if (!u.filteredValues.data() || u.filteredValues.h_ != R || u.filteredValues.w_ != F) {
            // If the cache gets no storage, the request falls back to the unfiltered value instead
            // of failing.
            matTb<float> cache(F, R, true);
            if (!cache.data())
                return rawValue(roi, frame, unit);
            const std::int64_t C = F;
            // The filters get one sampling rate, taken from the mean frame interval: five frames
            // from time 0 to 2 give dt = 0.5 and a rate of 2. A single frame, or times that do not
            // rise, give a rate of 1.
            const double dt = C >= 2 ? (frameTime(C - 1) - frameTime(0)) / double(C - 1) : 1.0;
            const std::vector<std::uint8_t> excluded = excludedFrames();
            // Each job writes the rows of its own ROIs, so the rows need no lock among themselves.
            // The cache lock stays held by the filling thread until all rows are done.
            kv::dispatch::parallelFor(std::size_t(R), [&](std::size_t b, std::size_t e) {
                for (std::size_t r = b; r < e; ++r) {
                    float* row = cache.data() + std::int64_t(r) * F;
                    rawTimeCourse(std::int64_t(r), unit, row, excluded);
                    // The first filter that reports a failure ends the chain for this row; the
                    // filters after it are not run.
                    for (const DigitalFilter& f : u.filters)
                        if (f.apply(row, F, dt > 0 ? 1.0 / dt : 1.0) != 0)
                            break;
                }
            });
            // Stored only once the rows are complete, so no caller can find a half-filled cache by
            // its size.
            u.filteredValues = cache;
        }
    }
    const matTb<float>& c = u.filteredValues;
    if (roi < 0 || frame < 0 || roi >= c.h_ || frame >= c.w_)
        return 0;
    return c.data()[roi * c.strideX_ + frame];
}

// Empties the caches of both units under the lock; the next calcPlotValues with an active filter
// fills them again. Needed after each change of filters or of the values beneath them.
void SeqPlotBase::releaseFilteredValues()
{
    std::lock_guard guard(cacheLock);
    for (Unit& u : units)
        u.filteredValues = matTb<float>();
}

// The filtered rows are derived from the values released by the lower layer, so they have to go
// with them.
void SeqPlotBase::releaseValues()
{
    SeqPlot::releaseValues();
    releaseFilteredValues();
}

// Type 0 filters alone do not count, whereas a single event detector does, even one that has found
// nothing.
bool SeqPlotBase::hasStoredParameters() const
{
    return units[0].filtered() || units[1].filtered() || !eventDetectors.empty();
}

// Appends to out rather than replacing it, so a caller can put a header in front, as the child
// records in message() do. The order is 2000, the version 5.0, two filter chains and the event
// detectors; readParamBlock depends on this order field by field.
void SeqPlotBase::writeParamBlock(std::vector<std::uint8_t>& out) const
{
    // Only this block's own contents decide; layers above append their blocks.
    if (!SeqPlotBase::hasStoredParameters())
        return;
    kv::ByteWriter w(true);
    // The bit pattern goes through u64 so that doubles get the same byte order as the integers
    // around them.
    auto f64 = [&](double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        w.u64(bits);
    };
    w.u32(2000);
    f64(5.0);
    for (const Unit& u : units) {
        // These eight bytes open each chain, and the reader skips them without looking at the
        // value.
        f64(1.0);
        w.u64(std::uint64_t(u.filters.size()));
        for (const DigitalFilter& f : u.filters) {
            // The last number is the count of parameters that follow. The reader takes the count
            // from here, so it must change together with the size of params.
            w.u32(1).u32(std::uint32_t(f.type)).u32(std::uint32_t(f.option)).u32(5);
            for (double p : f.params)
                f64(p);
        }
    }
    w.u32(std::uint32_t(eventDetectors.size()));
    std::vector<std::uint8_t> rec;
    // Each detector is preceded by its length in bytes, which lets the reader find the next one
    // without knowing the detector's own layout.
    for (const auto& d : eventDetectors) {
        d->toBinary(rec);
        w.u32(std::uint32_t(rec.size()));
        w.bytes.insert(w.bytes.end(), rec.begin(), rec.end());
    }
    out.insert(out.end(), w.bytes.begin(), w.bytes.end());
}


// Reads into local chains and detectors and takes them over only at the end, so a block that ends
// too early leaves the plot's filters and detectors as they were. A block that does not start with
// 2000 gives 0 and changes neither.
int SeqPlotBase::readParamBlock(const std::uint8_t* data, std::size_t length)
{
    BlockReader r{data, length};
    // Stays 0 unless the whole block is read, so a caller can tell from it whether a block was
    // taken over.
    paramBlockEnd = 0;
    if (r.i32() != 2000 || !r.ok)
        return 0;
    const double version = r.f64();
    std::vector<DigitalFilter> chains[2];
    // Versions below 5 hold one filter per unit instead of a chain. Version 1.0 holds a single
    // one, used for both units, and parameters are present from version 3 on.
    if (version < 5) {
        DigitalFilter f[2];
        f[0].type = r.i32();
        f[0].option = r.i32();
        if (version == 1.0) {
            f[1].type = f[0].type;
            f[1].option = f[0].option;
        } else {
            f[1].type = r.i32();
            f[1].option = r.i32();
        }
        if (version >= 3.0)
            for (DigitalFilter& d : f) {
                const std::int32_t bytes = r.i32();
                // The length is in bytes, so 40 means five parameters; a negative length counts as
                // none. Values past the fifth are still read, otherwise the position for the next
                // field would be wrong.
                const std::int64_t count = std::max<std::int32_t>(bytes, 0) / 8;
                for (std::int64_t i = 0; i < count && r.ok; ++i) {
                    const double v = r.f64();
                    if (i < 5)
                        d.params[i] = v;
                }
            }
        chains[0].push_back(f[0]);
        chains[1].push_back(f[1]);
    } else {
        for (auto& chain : chains) {
            r.skip(8);
            const std::int64_t count = r.i64();
            // The count comes from the data and may be far too large; the check of r.ok ends the
            // loop once the data runs out.
            for (std::int64_t i = 0; i < count && r.ok; ++i) {
                DigitalFilter d;
                r.i32();
                d.type = r.i32();
                d.option = r.i32();
                const std::int32_t np = r.i32();
                // As with the older versions, parameters beyond the fifth are read and dropped to
                // keep the position right.
                for (std::int32_t k = 0; k < np && r.ok; ++k) {
                    const double v = r.f64();
                    if (k < 5)
                        d.params[k] = v;
                }
                // A filter cut off by the end of the data is not added to the chain.
                if (r.ok)
                    chain.push_back(d);
            }
        }
    }
    std::vector<std::unique_ptr<EventDetectSeqPlot>> detectors;
    if (version >= 4) {
        // One detector per ROI index, restored from its binary image.
        const std::int32_t m = r.i32();
        for (std::int32_t i = 0; i < m && r.ok; ++i) {
            // A negative length is treated as 0, because converted to an unsigned size it would
            // become huge.
            const std::size_t len = std::size_t(std::max<std::int32_t>(r.i32(), 0));
            if (!r.has(len))
                break;
            auto d = std::make_unique<EventDetectSeqPlot>();
            // The position in the list is the ROI index. The detector is bound to the plot and ROI
            // before its image is read.
            d->bind(this, i);
            d->fromBinary(data + r.at, len);
            detectors.push_back(std::move(d));
            r.at += len;
        }
    }
    if (!r.ok)
        return kStatusError;
    eventDetectors = std::move(detectors);
    // The offset just past this block, where a layer that appends its own block can go on reading.
    paramBlockEnd = r.at;
    // The old rows belong to the old chains. New chains do not change the cache's size, so without
    // this call calcPlotValues would go on serving them.
    releaseFilteredValues();
    units[0].filters = std::move(chains[0]);
    units[1].filters = std::move(chains[1]);
    return 0;
}

// ---------------------------------------------------------------- events

std::function<void(EventDetect*)> SeqPlotBase::showEventInfo;
// Hook set from outside; while it is empty, message 31077 answers kStatusNotSupported.
std::function<void(SeqPlotBase&)> SeqPlotBase::ensembleMaker;

// Brings the detectors up to date if they are marked stale: one per ROI, all with the settings of
// the first, each scanned again from the start. A plot without detectors just loses the stale
// mark.
void SeqPlotBase::redetectEvents()
{
    if (!eventDetectors.empty() && eventsStale) {
        EventDetect::ParamRecord shared{};
        // Copied out before the resize, which removes even detector 0 when there are no ROIs left.
        eventDetectors[0]->paramsToRecord(shared.data(), true);
        const std::int64_t R = std::max<std::int64_t>(roiCount(), 0);
        eventDetectors.resize(std::size_t(R));
        // Growing the list leaves null pointers, which must be filled before the jobs dereference
        // them.
        for (auto& d : eventDetectors)
            if (!d)
                d = std::make_unique<EventDetectSeqPlot>();
        const SeqImage& seq = sequence();
        const bool bgLast = lastRoiIsBackground();
        calcPlotValues(0, 0, 0);  // the unit 0 cache complete before the jobs read it
        kv::dispatch::parallelFor(std::size_t(R), [&](std::size_t b, std::size_t e) {
            for (std::size_t r = b; r < e; ++r) {
                EventDetectSeqPlot& d = *eventDetectors[r];
                d.bind(this, std::int32_t(r));
                // Binding, settings and the reset of the scan have to come before the detection
                // below, which works with all three.
                d.paramsFromRecord(shared.data(), true);
                d.resetScanAll();
                for (int k = 0; k < 4; ++k) {
                    // A ROI without an entry in the colour list gets a colour with red alone.
                    const RGBColor* c = std::int64_t(r) < seq.roiColors.count() ? seq.roiColors.at(std::int64_t(r)) : nullptr;
                    d.sets[k].colour[0] = c ? c->red : 61440;
                    d.sets[k].colour[1] = c ? c->green : 0;
                    d.sets[k].colour[2] = c ? c->blue : 0;
                }
                // A background ROI at the end keeps its bound and reset detector, so list
                // positions still match ROI indices, but it is not searched for events.
                if (bgLast && std::int64_t(r) == R - 1)
                    continue;
                // The qualified name calls the EventDetect version directly, without going through
                // an override.
                d.EventDetect::detectRange(0, d.sampleCount() - 1, false, true);
            }
        });
    }
    eventsStale = false;
}

// With no active ROI, a negative index, the first detector is shown. Nothing happens when that ROI
// has no detector or no hook is set.
void SeqPlotBase::showActiveRoiEvents()
{
    const std::int32_t i = std::max<std::int32_t>(activeRoi(), 0);
    if (std::size_t(i) < eventDetectors.size() && showEventInfo)
        showEventInfo(eventDetectors[std::size_t(i)].get());
}

// The plot keeps ownership; the returned pointer is good until that detector is removed. The new
// detector is bound to ROI 0 and not scanned here: redetectEvents assigns it its own ROI when it
// next finds eventsStale set.
EventDetectSeqPlot* SeqPlotBase::addEventDetection()
{
    eventDetectors.push_back(std::make_unique<EventDetectSeqPlot>());
    eventDetectors.back()->bind(this, 0);
    return eventDetectors.back().get();
}

// Destroys the detectors from the last to the first; pointers handed out by addEventDetection are
// invalid afterwards.
void SeqPlotBase::clearEventDetections()
{
    while (!eventDetectors.empty())
        eventDetectors.pop_back();
}

// Finds the detector with an event under the mouse. The active ROI is asked first and so wins
// where events overlap, then the others by index. The answer is -1 without a hit, and event, which
// may be null, is then left unchanged.
int SeqPlotBase::detectorWithEventAt(vec2<double> mouse, std::pair<int, int>* event)
{
    const windowRect bounds = plotRect();
    auto hit = [&](std::size_t k) {
        const auto e = eventDetectors[k]->eventAtMouse(mouse, bounds);
        if (e.first >= 0 && event)
            *event = e;
        return e.first >= 0;
    };
    const std::int32_t active = activeRoi();
    if (active >= 0 && std::size_t(active) < eventDetectors.size() && hit(std::size_t(active)))
        return active;
    for (std::size_t k = 0; k < eventDetectors.size(); ++k)
        if (hit(k))
            return int(k);
    return -1;
}

// ---------------------------------------------------------------- time and frames

vec2<double> SeqPlotBase::timeRange() const
{
    // The time window is kept in the sequence, not in the plot, so all plots of one sequence show
    // the same stretch of time.
    return {sequence().timeWindowStart, sequence().timeWindowEnd};
}

// Stores the start and tells the sequence's dependants with 31260, on which a plot drops its data
// range and redraws. Setting both ends sends two broadcasts, the first while the other end still
// has its old value.
void SeqPlotBase::setTimeRangeStart(double t)
{
    sequence().timeWindowStart = t;
    messageT m;
    m.code = 31260;
    sequence().broadcastToDependants(m);
}

void SeqPlotBase::setTimeRangeEnd(double t)
{
    sequence().timeWindowEnd = t;
    messageT m;
    m.code = 31260;
    sequence().broadcastToDependants(m);
}

std::int64_t SeqPlotBase::sequenceFrameCount() const
{
    return sequence().frameCount();
}

// The second frame of the index range is the last one itself, not one past it.
vec2<double> SeqPlotBase::dataTimeRange()
{
    const auto [a, b] = frameIndexRange();
    return {frameTime(a), frameTime(b)};
}

// Tests the bounds before asking the sequence, so callers may pass an index outside it; such a
// frame counts as not shown.
bool SeqPlotBase::isNoShow(std::int64_t f) const
{
    return f < 0 || f >= sequence().frameCount() || sequence().isFrameSkipped(f);
}

// The factor from seconds to the displayed unit, looked up by the unit code plus 4. Code -1 reads
// 1e3, so 0.25 s is displayed as 250. A code outside -4..3 leaves seconds unchanged.
double SeqPlotBase::timeUnitFactor() const
{
    static const double factors[] = {1e12, 1e9, 1e6, 1e3, 1, 1.0 / 60, 1.0 / 3600, 1.0 / 86400};
    const std::int32_t u = sequence().plotTimeUnit;
    return u >= -4 && u <= 3 ? factors[u + 4] : 1.0;
}

std::string SeqPlotBase::xUnitText()
{
    // Must keep the order of the factors in timeUnitFactor, since both tables are indexed by the
    // same code; an unknown code gives an empty name.
    static const char* names[] = {"ps", "ns", "us", "ms", "s", "min", "h", "d"};
    const std::int32_t u = sequence().plotTimeUnit;
    return u >= -4 && u <= 3 ? names[u + 4] : "";
}

vec2<double> SeqPlotBase::displayedXRange()
{
    const vec2<double> t = timeRange();
    return {t.x * timeUnitFactor(), t.y * timeUnitFactor()};
}

// Takes the start in the displayed unit and converts back to seconds: 1500 with milliseconds
// selected is stored as 1.5.
void SeqPlotBase::setDisplayedXStart(double x)
{
    setTimeRangeStart(x / timeUnitFactor());
}

void SeqPlotBase::setDisplayedXEnd(double x)
{
    setTimeRangeEnd(x / timeUnitFactor());
}

vec2<double> SeqPlotBase::dataXRange()
{
    const vec2<double> t = dataTimeRange();
    return {t.x * timeUnitFactor(), t.y * timeUnitFactor()};
}

// ---------------------------------------------------------------- traces

std::int64_t SeqPlotBase::roiCount() const
{
    return sequence().rois().count();
}

std::int32_t SeqPlotBase::activeRoi() const
{
    return sequence().activeRoiIndex();
}

// An index that no longer fits the ROI list falls back to the active ROI. The result can still be
// negative, so callers test for that.
std::int32_t SeqPlotBase::highlightedRoi() const
{
    const std::int32_t h = sequence().roiSet.highlightedRoi;
    return h >= 0 && h < roiCount() ? h : activeRoi();
}

bool SeqPlotBase::lastRoiIsBackground() const
{
    return sequence().lastRoiIsBackground();
}

// Unit 0 shows every ROI except a background ROI at the end. Unit 1 needs a background correction
// to be on and background values to exist. With four ROIs of which the last is the background,
// unit 0 shows 0 to 2 and unit 1 shows 3.
bool SeqPlotBase::isRoiShown(std::int64_t roi, int unit) const
{
    const std::int64_t n = roiCount();
    if (roi < 0 || roi >= n)
        return false;
    const bool bgLast = lastRoiIsBackground();
    if (unit == 0)
        return hasValues() && !(bgLast && roi == n - 1);
    const SeqImage& s = sequence();
    // A background ROI that is the sole ROI has nothing to correct and does not count by itself.
    const bool corrected = s.fixedBackgroundOn || (bgLast && n > 1) || s.frameBackgroundOn;
    if (!corrected || !hasBackgroundValues())
        return false;
    return bgLast ? roi == n - 1 : true;
}

// A time window of zero length puts every time at the left edge instead of dividing by zero. Times
// outside the window give positions outside the rectangle, which drawTraces cuts off with its
// clip.
double SeqPlotBase::xOfTime(double t, const windowRect& r) const
{
    const vec2<double> tr = timeRange();
    const double left = r.left(), w = r.right() - r.left();
    return tr.y == tr.x ? left : left + (t - tr.x) * w / (tr.y - tr.x);
}

// The range may be inverted, with rangeLow above rangeHigh, and the trace then runs upside down.
// With a range of 0 to 10 between top 0 and bottom 200, the value 2.5 lands at 150.
double SeqPlotBase::yOfValue(double v, const windowRect& r) const
{
    // The view's y grows downward: values grow from the lower edge up.
    const double lo = rangeLow, hi = rangeHigh;
    const double bottom = r.bottom(), top = r.top(), h = bottom - top;
    const double y = hi == lo ? bottom : bottom - std::trunc((v - lo) * h / (hi - lo));
    // Values outside the range run along the upper or lower edge instead of leaving the plot.
    return std::clamp(y, std::trunc(top), std::trunc(bottom));
}

// The inverse of xOfTime; a rectangle without width gives the start of the window.
double SeqPlotBase::timeAtX(double x, const windowRect& r) const
{
    const vec2<double> tr = timeRange();
    const double w = r.right() - r.left();
    return w == 0 ? tr.x : tr.x + (x - r.left()) * (tr.y - tr.x) / w;
}

// The inverse of yOfValue apart from its rounding and clamping, so a position outside the
// rectangle gives a value outside the range.
double SeqPlotBase::valueAtY(double y, const windowRect& r) const
{
    const double h = r.bottom() - r.top();
    return h == 0 ? rangeLow : rangeLow + (r.bottom() - y) * (rangeHigh - rangeLow) / h;
}

namespace {

// A polyline decimated to pixel columns: a point in a new column becomes a
// vertex, a point in the current column only widens its span.
struct DecimatedLine {
    std::vector<kv::CanvasPoint> points;
    // NAN differs from every column, so the first point added always opens a new one. lo and hi
    // hold the span of y within the current column.
    double column = NAN, lo = 0, hi = 0;
    // The points (10.2, 5), (10.6, 9), (10.9, 3) and (11.1, 4) give a vertex at 10.2 with a
    // vertical stroke from 3 to 9, then a vertex at 11.1. Long recordings thus need a few vertices
    // per pixel column, and their extremes stay visible.
    void add(double x, double y)
    {
        const double c = std::floor(x);
        if (c != column) {
            flushSpan();
            column = c;
            lo = hi = y;
            points.push_back({x, y});
            return;
        }
        lo = std::min(lo, y);
        hi = std::max(hi, y);
    }
    void flushSpan()
    {
        if (!points.empty() && hi != lo) {
            const kv::CanvasPoint last = points.back();
            points.push_back({last.x, lo});
            points.push_back({last.x, hi});
            // Returns to the column's own vertex, so the line to the next column starts from the
            // first point and not from the top of the span.
            points.push_back(last);
        }
        // Closes the span, so a second flush of the same column adds nothing.
        lo = hi;
    }
    // Ends one piece of the trace as a separate subpath and resets the line for the next piece. A
    // piece of one point becomes a line of zero length.
    void appendTo(kv::CanvasPath& path)
    {
        flushSpan();
        if (points.size() >= 1) {
            path.moveTo(points[0].x, points[0].y);
            for (std::size_t i = 1; i < points.size(); ++i)
                path.lineTo(points[i].x, points[i].y);
            if (points.size() == 1)
                path.lineTo(points[0].x, points[0].y);
        }
        points.clear();
        column = NAN;
    }
};

} // namespace

// Draws the traces, then the mean, then the events. The paths are built in parallel, one job per
// ROI and unit, and stroked afterwards one by one in the calling thread. Fewer than two frames to
// draw, no ROI or no data give kStatusError.
int SeqPlotBase::drawTraces(kv::Canvas& c, const windowRect& r, const windowRect* update)
{
    const std::int64_t R = roiCount();
    if (R <= 0 || sequence().hasNoData())
        return kStatusError;
    const auto [first, last] = frameIndexRange();
    const vec2<double> tr = timeRange();
    std::int64_t a = first, b = last + 1;
    // For a partial redraw the frames reach from the last one at or before the strip to the first
    // at or after it, so lines crossing its edges are complete. With frames at times 0 to 4 and a
    // strip from 1.5 to 2.5, frames 1 to 3 are drawn.
    if (update) {
        const double t0 = timeAtX(update->left(), r), t1 = timeAtX(update->right(), r);
        a = first;
        for (std::int64_t f = first; f <= last; ++f)
            if (frameTime(f) <= t0)
                a = f;
        b = last;
        for (std::int64_t f = last; f >= first; --f)
            if (frameTime(f) >= t1)
                b = f;
        // From here on b is one past the last frame.
        b += 1;
    } else {
        std::tie(a, b) = plotVisibleFrameRange(tr.x, tr.y, first, last, [this](std::int64_t f) { return frameTime(f); });
    }
    a = std::clamp(a, first, last + 1);
    b = std::clamp(b, first, last + 1);
    if (b - a < 2)
        return kStatusError;

    kv::CanvasStateScope state(c);
    c.clipToRect(kv::CanvasRect{r.left(), r.top(), r.right() - r.left(), r.bottom() - r.top()});
    const std::int64_t n = b - a;
    // Positions and 'No Show' flags are the same for each trace, so they are worked out once and
    // just read by the jobs.
    std::vector<double> xs(static_cast<std::size_t>(n));
    std::vector<std::uint8_t> noShow(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        xs[std::size_t(i)] = xOfTime(frameTime(a + i), r);
        noShow[std::size_t(i)] = isNoShow(a + i) ? 1 : 0;
    }
    const SeqImage::PlotDisplay& d = display();
    const std::int32_t highlighted = highlightedRoi();
    // Four groups of R paths, by unit and by shown (s = 0) or 'No Show' (s = 1). With three ROIs,
    // unit 1, s = 1 and ROI 2 the index is (2 + 1) * 3 + 2 = 11, the last of twelve. No two jobs
    // share a path, so they need no lock for them.
    std::vector<kv::CanvasPath> paths(std::size_t(4 * R));
    if (!d.hideEachPlot) {
        std::vector<std::uint8_t> shown[2];
        for (int u = 0; u < 2; ++u)
            for (std::int64_t roi = 0; roi < R; ++roi)
                shown[u].push_back(isRoiShown(roi, u) ? 1 : 0);
        calcPlotValues(0, 0, 0);  // completes the unit 0 cache before the jobs read it
        // The job number holds both indices: with three ROIs, job 4 is unit 1, ROI 1.
        kv::dispatch::parallelFor(std::size_t(2 * R), [&](std::size_t jb, std::size_t je) {
            for (std::size_t j = jb; j < je; ++j) {
                const int u = int(std::int64_t(j) / R);
                const std::int64_t roi = std::int64_t(j) % R;
                if (d.onlyActiveRoi && highlighted >= 0 && roi != highlighted)
                    continue;
                if (!shown[u][std::size_t(roi)])
                    continue;
                int s = noShow[0];
                DecimatedLine line;
                for (std::int64_t i = 0; i < n; ++i) {
                    // Added before the state is compared, so the frame at which the state changes
                    // still belongs to the piece that ends there.
                    line.add(xs[std::size_t(i)], yOfValue(calcPlotValues(roi, a + i, u), r));
                    if (noShow[std::size_t(i)] != s) {
                        line.appendTo(paths[std::size_t((2 * u + s) * R + roi)]);
                        s = 1 - s;
                    }
                }
                line.appendTo(paths[std::size_t((2 * u + s) * R + roi)]);
            }
        });
        // The highlighted ROI is dashed in one phase of the blinking, on screen and only where it
        // has to stand out from other traces.
        const bool flashing = sequenceSettings.flashActiveRoiInPlots != 0 && !d.onlyActiveRoi && R > 1 && drawingToScreen &&
                              SeqImageBlinkingProc::blinkPhase.load();
        // Runs backwards so that the ROI with the lowest index is stroked last and lies on top.
        for (std::int64_t roi = R - 1; roi >= 0; --roi) {
            const kv::Color col = sequence().roiColor(roi);
            const bool dashed = flashing && roi == highlighted;
            for (int s = 0; s < 2; ++s)
                for (int u = 0; u < 2; ++u) {
                    const kv::CanvasPath& p = paths[std::size_t((2 * u + s) * R + roi)];
                    if (p.isEmpty())
                        continue;
                    kv::Color k = col;
                    // Stretches of 'No Show' frames stay visible as a faint line in the ROI's
                    // colour.
                    k.alpha = s == 0 ? 1.0 : 0.2;
                    c.setStrokeColor(k);
                    c.setLineDash(0, dashed ? std::vector<double>{4, 2} : std::vector<double>{});
                    c.strokePath(p);
                }
        }
        // Back to solid lines, otherwise the mean marks below could inherit the dashes.
        c.setLineDash(0, {});
    }
    if (d.showMean && isRoiShown(0, 0)) {
        // A background ROI at the end is left out of the mean.
        const std::int64_t count = R - (lastRoiIsBackground() ? 1 : 0);
        c.setStrokeColor(drawingToScreen ? kv::Color{0.5, 0.5, 0.5, 1} : kv::Color{0, 0, 0, 1});
        kv::CanvasPath bars;
        for (std::int64_t i = 0; i < n; ++i) {
            double sum = 0, sq = 0;
            for (std::int64_t roi = count - 1; roi >= 0; --roi) {
                const double v = calcPlotValues(roi, a + i, 0);
                sum += v;
                sq += v * v;
            }
            const double mean = count >= 1 ? sum / double(count) : 0;
            // The deviation divides by the count, not by the count less one: 2, 4 and 6 give (56 -
            // 144 / 3) / 3 = 2.67 and 1.63 as its root. The maximum with 0 catches a tiny negative
            // difference from rounding when the values are nearly equal.
            const double sd = count >= 1 ? std::sqrt(std::max(0.0, (sq - sum * sum / double(count)) / double(count)))
                                         : 0;
            const double x = std::trunc(xs[std::size_t(i)]), y = yOfValue(mean, r);
            kv::CanvasPath circle;
            circle.addEllipse(kv::CanvasRect{x - 2.5, y - 2.5, 5, 5});
            c.strokePath(circle);
            if (d.showStdev) {
                bars.moveTo(x, yOfValue(mean + sd, r));
                bars.lineTo(x, yOfValue(mean - sd, r));
            }
        }
        if (!bars.isEmpty())
            c.strokePath(bars);
    }
    if (!d.hideEachPlot && !eventDetectors.empty()) {
        // Events marked stale are detected again here, at the time of drawing, so several changes
        // in a row cost one detection.
        redetectEvents();
        for (std::size_t k = eventDetectors.size(); k-- > 0;) {
            if (d.onlyActiveRoi && highlighted >= 0 && std::int64_t(k) != highlighted)
                continue;
            if (!isRoiShown(std::int64_t(k), 0))
                continue;
            EventDetectSeqPlot& det = *eventDetectors[k];
            det.drawingToScreen = drawingToScreen;
            // The hovered event stands in for the current one during this single draw; the
            // detector's own selection is put back right after it.
            const std::int32_t set = det.currentSet, event = det.currentEvent;
            if (hoveredEvent && (*hoveredEvent)[0] == int(k)) {
                det.currentSet = (*hoveredEvent)[1];
                det.currentEvent = (*hoveredEvent)[2];
            }
            det.draw(c, r, tr.x, tr.y);
            det.currentSet = set;
            det.currentEvent = event;
        }
        // Good for one drawing; whoever tracks the mouse has to set it again.
        hoveredEvent.reset();
    }
    return 0;
}

// Looks for a trace within three pixels of the mouse. Values are tested at the frames themselves,
// not along the lines between them. Unit 0 is searched before unit 1 and lower ROI indices first;
// -1 means no trace was hit.
std::int32_t SeqPlotBase::roiAtMouse(vec2<double> mouse)
{
    const std::int64_t R = roiCount();
    if (R <= 0 || sequence().hasNoData() || display().hideEachPlot)
        return -1;
    const windowRect r = plotRect();
    const vec2<double> tr = timeRange();
    const double L = std::trunc(r.left()), Rt = std::trunc(r.right());
    auto timeAt = [&](double x) {
        return float(Rt == L ? tr.x : tr.x + (std::trunc(x) - L) * (tr.y - tr.x) / (Rt - L));
    };
    const double tLeft = timeAt(mouse.x - 3), tRight = timeAt(mouse.x + 3);
    const auto [first, last] = frameIndexRange();
    // Widened to the frames on both sides of the mouse, so there is a frame to test even where
    // frames lie many pixels apart.
    std::int64_t from = first, to = last;
    for (std::int64_t f = first; f <= last; ++f)
        if (frameTime(f) <= tLeft)
            from = f;
    for (std::int64_t f = first; f <= last; ++f)
        if (frameTime(f) >= tRight) {
            to = f;
            break;
        }
    if (to < from)
        return -1;
    // An inverted value range gives the two limits in reverse order, hence the swap.
    double v0 = valueAtY(std::trunc(mouse.y - 3), r), v1 = valueAtY(std::trunc(mouse.y + 3), r);
    if (v0 > v1)
        std::swap(v0, v1);
    calcPlotValues(0, 0, 0);
    const std::int32_t active = activeRoi();
    for (int u = 0; u < 2; ++u)
        for (std::int64_t roi = 0; roi < R; ++roi) {
            // A trace that is not displayed must not answer to the mouse.
            if (!isRoiShown(roi, u) || (display().onlyActiveRoi && active >= 0 && roi != active))
                continue;
            for (std::int64_t f = from; f <= to; ++f) {
                if (isNoShow(f))
                    continue;
                const double v = calcPlotValues(roi, f, u);
                if (v >= v0 && v <= v1)
                    return std::int32_t(roi);
            }
        }
    return -1;
}

// Paints the plot from back to front into the current rectangle. The steps from the underlay to
// the overlay cover one another, so their order decides what stays visible.
int SeqPlotBase::drawPlotArea(kv::Canvas& c, const windowRect* update)
{
    if (roiCount() <= 0 || sequence().hasNoData())
        return kStatusError;
    // Pending automatic ranges are settled before anything is placed, because the x and y
    // positions below depend on them.
    if (autoTimeRangePending) {
        const vec2<double> t = dataTimeRange();
        setTimeRangeStart(t.x);
        setTimeRangeEnd(t.y);
    }
    if (autoValueRangePending) {
        const vec2<double> v = dataYRange();
        setDisplayedYRange(v.x, v.y);
    }
    // Cleared once used, so that a range chosen later is not replaced at the next drawing.
    autoTimeRangePending = autoValueRangePending = false;
    const windowRect area = plotRect();
    SeqImage& seq = sequence();
    // The companion hooks may be unset, so each is tested before it is called; without them the
    // traces keep the space.
    const bool ad = SeqPlotCompanions::hasLoadedAdSweep && SeqPlotCompanions::hasLoadedAdSweep(seq);
    SeqImage* linked = SeqPlotCompanions::linkedSequence ? SeqPlotCompanions::linkedSequence(seq) : nullptr;
    const PlotAreaLayout layout = layoutPlotArea(area, ad, linked != nullptr, sequenceSettings.plotLineValues[0],
                                                 sequenceSettings.plotLineValues[1]);
    const windowRect& traces = layout.traces;
    drawUnderlay(c, traces, true);
    drawTraces(c, traces, update);

    // 'No Show' runs over the visible frames, shaded light grey.
    const vec2<double> tr = timeRange();
    const std::int64_t frames = sequence().frameCount();
    if (frames > 0) {
        // The limits take in the frames just outside the window, so shading that begins before the
        // left edge is not missed.
        std::int64_t a = 0, b = frames - 1;
        for (std::int64_t f = 0; f < frames; ++f)
            if (frameTime(f) <= tr.x)
                a = f;
        for (std::int64_t f = 0; f < frames; ++f)
            if (frameTime(f) >= tr.y) {
                b = f;
                break;
            }
        c.setFillColor(kv::Color{0.827, 0.827, 0.827, 0.4});
        // -1 means that no run is open.
        std::int64_t runStart = -1;
        auto shade = [&](std::int64_t from, std::int64_t to) {
            const double x0 = xOfTime(frameTime(from), traces), x1 = xOfTime(frameTime(to), traces);
            c.fillRect(kv::CanvasRect{std::min(x0, x1), traces.top(), std::abs(x1 - x0), traces.bottom() - traces.top()});
        };
        // A run ends at the time of the first shown frame after it: with frames 3 to 5 skipped,
        // the shading reaches from the time of frame 3 to that of frame 6.
        for (std::int64_t f = a; f <= b; ++f) {
            const bool ns = isNoShow(f);
            if (ns && runStart < 0)
                runStart = f;
            if (!ns && runStart >= 0) {
                shade(runStart, std::min(f, frames - 1));
                runStart = -1;
            }
        }
        // A run that is still open at the last visible frame is closed there.
        if (runStart >= 0)
            shade(runStart, b);
    }
    const vec2<double> t = timeRange();
    if (layout.adBand && SeqPlotCompanions::drawAdSweep) {
        // Nothing is drawn for times before the sequence's time 0.
        windowRect band = *layout.adBand;
        const double x0 = xOfTime(0, area);
        if (band.right() > x0) {
            if (x0 > band.left() && x0 < band.right())
                band.setLeft(x0);
            // The offset is divided by 1000 to match the window's seconds: an offset of 500 turns
            // a window of 2 to 4 into 1.5 to 3.5.
            const double d = seq.timeOffset / 1000.0;
            SeqPlotCompanions::drawAdSweep(seq, c, band, t.x - d, t.y - d);
        }
        if (const std::string id = seq.linkedAdId(); !id.empty()) {
            c.setFont(kv::Font{"Geneva", 9});
            c.setFillColor(kv::Color{0.827, 0.827, 0.827, 1});
            c.drawText({traces.left() - 199, layout.adBand->bottom() - 2}, "ad: " + id);
        }
    }
    // The start as seconds, with the fraction counted in steps of 1/65535.
    auto start = [](const SeqImage& q) { return double(q.exp_time) + q.exp_time_subsec / 65535.0; };
    if (layout.sequenceBand && linked) {
        // The lead of this sequence over the linked one. If the linked sequence began 10 s later,
        // a window of 12 to 20 here is 2 to 10 there.
        const double L = start(*linked) - start(seq);
        for (std::int64_t i = 0; i < linked->plots.count(); ++i)
            if (auto* p = dynamic_cast<SeqPlotBase*>(*linked->plots.at(i))) {
                // The linked plots read the window from their own sequence, so it is replaced for
                // the drawing and restored afterwards. Each of these four calls also notifies that
                // sequence's dependants.
                const vec2<double> saved = p->timeRange();
                p->setTimeRangeStart(t.x - L);
                p->setTimeRangeEnd(t.y - L);
                p->drawTraces(c, *layout.sequenceBand, update);
                p->setTimeRangeStart(saved.x);
                p->setTimeRangeEnd(saved.y);
            }
    }
    // A counter recording kept by the image: its rate over the same moments,
    // in the lowest fifth of the plot area.
    if (seq.eventCounter) {
        // Moves the window onto the counter's clock: for a recording begun 5 s before the
        // sequence, 0 to 10 here becomes 5 to 15 there.
        const double shift = start(seq) - seq.eventCounter->expTimeSec();
        const double h = area.bottom() - area.top();
        const windowRect band(area.left(), area.bottom() - 0.2 * h, area.right() - area.left(), 0.2 * h);
        seq.eventCounter->drawSpeedSecRange(c, band, t.x + shift, t.y + shift);
    }
    drawOverlay(c, area);
    return 0;
}

// ---------------------------------------------------------------- window

windowRect SeqPlotBase::plotRect()
{
    // The open view decides the rectangle; without one the plot still has headlessRect to draw
    // into. Drawing and mouse tests both ask here, which keeps them in agreement.
    if (views)
        if (auto b = views->coreViewBounds())
            return *b;
    return headlessRect;
}

int SeqPlotBase::drawPlot(const windowRect&)
{
    // Stale ROI values are measured again first, so that the plots follow a ROI being dragged.
    SeqImage& seq = sequence();
    if (seq.timeCoursesPending && !seq.hasNoData() && seq.raw1Plot && seq.raw1Plot->hasValues())
        seq.calcRoiTimeCourses();
    // Without a current drawing context nothing is painted, and that counts as success.
    kv::Canvas* c = kv::currentCGContext();
    return c ? drawPlotArea(*c) : 0;
}

// Works out the lowest and highest value and keeps them until yDataRangeValid is cleared. Filtered
// plots take the values as drawn, including both units where background values exist; otherwise
// the stored values of unit 0 count, without skipped frames. If no value counts, the range is 0 to
// 0.
void SeqPlotBase::computeYDataRange()
{
    if (!hasValues() || yDataRangeValid)
        return;
    const std::int64_t R = roiCount();
    const std::int64_t m = sequenceFrameCount(), frames = sequence().frameCount();
    bool started = false;
    double lo = 0, hi = 0;
    auto take = [&](double v) {
        if (!started) {
            // The first value sets both limits, so the initial 0 does not widen a range such as 50
            // to 60.
            lo = hi = v;
            started = true;
        }
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    };
    if (units[0].filtered() || units[1].filtered()) {
        take(calcPlotValues(0, 0, 0));
        for (int u = hasBackgroundValues() ? 1 : 0; u >= 0; --u)
            for (std::int64_t roi = 0; roi < R; ++roi)
                for (std::int64_t f = 0; f < frameCount(); ++f)
                    take(calcPlotValues(roi, f, u));
    } else {
        for (std::int64_t f = 0; f < m && f < frames; ++f)
            if (!sequence().isFrameSkipped(f))
                for (std::int64_t roi = 0; roi < R; ++roi)
                    take(storedValue(roi, f, 0));
    }
    yDataRange[0] = lo;
    yDataRange[1] = hi;
    yDataRangeValid = true;
}

vec2<double> SeqPlotBase::dataYRange()
{
    computeYDataRange();
    return {yDataRange[0], yDataRange[1]};
}

// Set by the window layer. Without it openWindow answers kStatusNotSupported, which update
// accepts, so plots also work without windows.
std::function<bool(SeqPlotBase*)> SeqPlotBase::windowMaker;

std::function<void(SeqPlotBase&, bool)> SeqPlotBase::tiledStateShower;
std::function<double(SeqPlotBase&)> SeqPlotBase::toolbarHeight;

// Creates the window on the first call; later calls change just its visibility. A new window gets
// its title and stored frame first and is moved afterwards, since each move starts from the frame
// it has by then.
int SeqPlotBase::openWindow(bool visible)
{
    if (!controller()) {
        if (!windowMaker || !windowMaker(this))
            return kStatusNotSupported;
        if (kv::host::Window* w = window()) {
            w->setTitle(title());
            // A new window takes the frame the plot kept from its last window or its stored parameters.
            const bool startingFrame =
                (storedFrame.o == position && storedFrame.s == kStartSize) ||
                storedFrame.s.x == 0 || storedFrame.s.y == 0;
            // A width or height of 0 means that no usable frame was stored, and the window keeps
            // the one it was made with.
            if (storedFrame.s.x != 0 && storedFrame.s.y != 0) {
                kv::host::setStoredFrame(*w, toHostRect(storedFrame));
                // A plot's first window gives its starting size to the graph below
                // the toolbar, not to the whole window.
                if (storedFrame.s == kStartSize && toolbarHeight)
                    windowT::setContentSize(std::max(kStartSize.x, std::abs(w->frame().w)),
                                            kStartSize.y + toolbarHeight(*this));
            }
            // Beside the utility panel, not under it.
            if (BioImage::documentWindowsLeftEdge)
                if (std::optional<double> edge = BioImage::documentWindowsLeftEdge()) {
                    // With the edge at 200, a window at x = 150 moves to 204; one already to the
                    // right of the edge stays.
                    const kv::host::Rect f = w->frame();
                    if (f.minX() < *edge)
                        w->setFrameOrigin(*edge + 4, f.y);
                }
            // A plot that never had a place of its own opens beside its image
            // window, under the plots already there, not at the starting corner
            // over the image and the other plots.
            if (startingFrame)
                if (kv::host::Window* imageWindow = sequence().window())
                    w->openBeside(imageWindow);
        }
        showTiledState(sequence().plotsAsChildWindows == 1);
    }
    setVisible(visible);
    return 0;
}

// Fits the value range to the traces, opens the window and requests a redraw; without redraw just
// the lower layer's part runs.
int SeqPlotBase::update(bool redraw, std::uint8_t a, std::uint8_t b)
{
    SeqPlot::update(redraw, a, b);
    if (!redraw)
        return 0;
    const std::int64_t traces = roiCount();
    // Equal limits mean that no range has been set yet, so the range of the data is taken.
    if (rangeLow == rangeHigh) {
        const vec2<double> v = dataYRange();
        setDisplayedYRange(v.x, v.y);
        tracesInValueRange = traces;
    } else if (traces > tracesInValueRange) {
        // A new trace: the range grows to hold it (in the axis's own direction), never shrinks.
        const vec2<double> v = dataYRange();
        // A NaN or infinite limit in the data would spoil the axis, so the range then stays as it
        // is.
        if (std::isfinite(v.x) && std::isfinite(v.y)) {
            // An axis running from 100 down to 20 that has to hold values from 10 to 150 becomes
            // 150 down to 10.
            const bool inverted = rangeLow > rangeHigh;
            const double lo = std::min({rangeLow, rangeHigh, v.x, v.y});
            const double hi = std::max({rangeLow, rangeHigh, v.x, v.y});
            setDisplayedYRange(inverted ? hi : lo, inverted ? lo : hi);
        }
        tracesInValueRange = traces;
    } else if (traces < tracesInValueRange) {
        tracesInValueRange = traces;  // a ROI went: the next one added is new again
    }
    // A plot that has no way to make a window carries on; other failures are handed to the caller.
    if (const int st = openWindow(true); st != 0 && st != kStatusNotSupported)
        return st;
    invalidate(nullptr);
    return 0;
}

// The frame is saved while the window still exists, so that openWindow can put a later window in
// the same place. Whether there was a window is also noted first, as it can no longer be asked
// after closing; the tiled windows are arranged last, without this one.
void SeqPlotBase::close()
{
    const bool hadWindow = controller() != nullptr;
    if (hadWindow) {
        if (kv::host::Window* w = window())
            storedFrame = toWindowRect(w->frame());
        windowT::close();
    }
    SeqPlot::close();
    if (hadWindow && isTiledPlot())
        sequence().arrangeChildWindows(nullptr);
}

bool SeqPlotBase::windowVisible() const
{
    kv::host::Window* w = window();
    return w && w->isVisible();
}

// Requests a redraw of just the part between two times, for instance while new values arrive.
// Nothing happens without a visible plot view.
void SeqPlotBase::redrawTimeStrip(double t0, double t1)
{
    if (!views || !windowVisible())
        return;
    kv::host::View* v = views->plotView();
    if (!v || v->isHidden())
        return;
    const windowRect r = plotRect();
    // A point of width on either side: the lines joining the new values to the
    // last ones drawn are stroked across the strip's edges.
    double x0 = xOfTime(t0, r), x1 = xOfTime(t1, r);
    // The right edge can come first when the times or the window run backwards.
    if (x0 > x1)
        std::swap(x0, x1);
    x0 = std::max(x0 - 2, r.left());
    x1 = std::min(x1 + 2, r.right());
    if (x1 > x0)
        views->setCoreViewNeedsDisplay(windowRect(x0, r.top(), x1 - x0, r.bottom() - r.top()));
}

// The frame of the open window, or the one kept from the last window if there is none.
rectT<double> SeqPlotBase::windowFrame() const
{
    kv::host::Window* w = window();
    return w ? toWindowRect(w->frame()) : storedFrame;
}

void SeqPlotBase::showTiledState(bool tiled)
{
    if (tiledStateShower && controller())
        tiledStateShower(*this, tiled);
}

std::string SeqPlotBase::title() const
{
    return sequence().dataId() + " " + name + " plot";
}

std::string SeqPlotBase::titleWithFilters() const
{
    // The filters of unit 1 are named in the title only where background values exist.
    return plotTitleWithFilters(title(), units[0].filters, hasBackgroundValues() ? &units[1].filters : nullptr);
}

// A case that returns has answered the message; one that breaks passes it on to the window layer
// and, if that does not know it, to the sequence. Some cases do their part here and still break,
// so that the layers behind them hear of it too.
int SeqPlotBase::message(messageT* m)
{
    const std::vector<SeqPlot*> children = childPlots();
    switch (m->code) {
    case msgMenuQuery:
        if (m->param1 == 30038 || m->param1 == 30039)  // Undo and Redo follow the sequence
            return sequence().handleMessage(m);
        if (m->param1 == msgCopySpecial) {
            // The Edit menu shows the handed-back menu as the Copy Special submenu.
            m->objectRef = CopySpecialMenuT::shared().build();
            return 0;
        }
        if (m->param1 == msgExportTextFile || m->param1 == msgCopyAsText || m->param1 == msgExportToR)
            return 0;
        break;
    case msgWindowMenuEntry:
        // The Window menu lists the plot under its own title and brings the plot,
        // not its image, to the front; a hidden plot has no entry.
        if (windowVisible())
            m->objectRef = window();
        return 0;
    case msgCollectPlotWindows:
        // Scripting's list of the sequence's plots: a visible plot window adds
        // its controller. The sequence asks every plot itself, so a hidden one
        // answers here too rather than handing the query back to the sequence.
        if (windowVisible() && m->objectRef && controller())
            static_cast<std::vector<windowControllerT*>*>(m->objectRef)->push_back(controller());
        return 0;
    case msgExportTextFile: return int(failureWithMessage(exportPlotText()));  // a failed export says so
    case msgCopyAsText: return copyPlotText();
    case msgExportToR: return exportToR();
    case msgCopySpecial:
        if (m->param1 == 1)  // "plot as TEXT"
            return copyPlotText();
        break;
    case 30069:
    case 31014: releaseFilteredValues(); return 0;
    case 30050:
        // A kind outside the table leaves the caller's text unchanged.
        if (auto* out = static_cast<std::string*>(m->objectRef); out && plotKind >= 1001 && plotKind <= 1013)
            *out = seqPlotKindName(plotKind);
        return 0;
    case 31077:
        // "Create event detect Ensemble": a window of the sequence's detections.
        if (!ensembleMaker)
            return kStatusNotSupported;
        ensembleMaker(*this);
        return 0;
    case 31051:
        // Only marks the events; the detection itself runs at the next drawing, which the redraw
        // request brings about.
        eventsStale = true;
        yDataRangeValid = true;
        invalidate(nullptr);
        return 0;
    case 31043:
        if (m->objectRef)
            *static_cast<BioImage**>(m->objectRef) = image;
        return 0;
    case 31260:
        // The answer to the broadcasts of setTimeRangeStart and setTimeRangeEnd.
        yDataRangeValid = false;
        invalidate(nullptr);
        return 0;
    case 31258:
        // The detectors go along with the values they were run on, and the message then continues
        // to the other layers.
        clearEventDetections();
        releaseValues();
        break;
    case 31263:
        if (m->objectRef == image && !eventDetectors.empty())
            showActiveRoiEvents();
        break;
    case 31261:
        if (m->objectRef == image)
            releaseFilteredValues();
        break;
    case SeqPlot::msgHasExtraParams:
        // Child plots count as well, because this plot writes their settings along with its own.
        if (hasStoredParameters() || std::any_of(children.begin(), children.end(), [](const SeqPlot* c) {
                auto* p = dynamic_cast<const SeqPlotBase*>(c);
                return p && p->hasStoredParameters();
            })) {
            // The flag is a single byte, so just the first byte behind the pointer is written.
            if (m->resultPtr)
                *reinterpret_cast<std::uint8_t*>(m->resultPtr) = 1;
            return 0;
        }
        break;
    case SeqPlot::msgSaveParamFile:
        // The file pointer travels as an integer in param1; 0 means no file, and the message is
        // passed on.
        if (auto* f = reinterpret_cast<ElOpFile*>(static_cast<std::intptr_t>(m->param1))) {
            // The plot's own block, then one record per child with settings:
            // 2002, the child's kind, then the child's block.
            bool any = false;
            int st = 0;
            auto record = [&](const std::vector<std::uint8_t>& payload) {
                // For a payload of 100 bytes the first number is 108, since the kind and the
                // length in front of the payload are counted too.
                kv::ByteWriter w(true);
                // the block size counts the bytes after itself and the tag
                w.u32(std::uint32_t(payload.size() + 8)).u32(std::uint32_t(plotKind));
                w.u32(std::uint32_t(plotKind)).u32(std::uint32_t(payload.size())).raw(payload.data(), payload.size());
                any = true;
                // After the first failed write nothing more is written, and that status is the one
                // returned.
                if (st == 0)
                    st = f->write(w.bytes.size(), w.bytes.data());
            };
            if (hasStoredParameters()) {
                std::vector<std::uint8_t> payload;
                writeParamBlock(payload);
                record(payload);
            }
            for (const SeqPlot* c : children)
                if (auto* child = dynamic_cast<const SeqPlotBase*>(c); child && child->hasStoredParameters()) {
                    kv::ByteWriter w(true);
                    // The leading 2002 sets a child's record apart from the plot's own, which
                    // starts with 2000; readParamBlock above leaves filters and detectors
                    // unchanged when it meets one.
                    w.u32(2002).u32(std::uint32_t(child->childKind()));
                    child->writeParamBlock(w.bytes);
                    record(w.bytes);
                }
            // With nothing to save, the message goes on to the other layers instead of reporting
            // success.
            if (any)
                return st;
        }
        break;
    case SeqPlot::msgApplyParamBlock: {
        releaseFilteredValues();
        const auto* block = reinterpret_cast<const ElOp::ExtraParams::Param*>(static_cast<std::intptr_t>(m->param1));
        // A block with another tag belongs to someone else and is passed on. The length check
        // comes before the subtraction below, which would wrap around for fewer than 8 bytes.
        if (!block || block->tag != std::uint32_t(plotKind) || !block->payload() || block->length < 8)
            break;
        // Marks the block as taken before it is read, so a damaged block of this plot still counts
        // as claimed.
        if (m->resultPtr)
            *m->resultPtr = 1;
        const std::uint8_t* d = block->payload();
        // The payload repeats the kind that msgSaveParamFile wrote; the eight bytes of kind and
        // length are then stepped over to reach the parameter block.
        if (kv::load32(d, true) != std::uint32_t(plotKind))
            return kStatusError;
        return readParamBlock(d + 8, block->length - 8);
    }
    default: break;
    }
    // Only kStatusNotSupported sends the message on to the sequence; any other answer of the
    // window layer is final.
    const int st = windowT::message(m);
    if (st != kStatusNotSupported)
        return st;
    return sequence().handleMessage(m);
}
