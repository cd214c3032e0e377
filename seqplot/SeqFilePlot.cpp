/*
 * Builds a plot with one point per element of a data file, or one per segment added singly.
 * collect chooses how to step through the elements by the source format, and collectFrom drives
 * that stepper through first, next and finish and turns each element's ROI means into a recording.
 * addSegmentPoint measures a single frame of the sequence instead. Both end in addUnit, which
 * keeps the data range and the time origin in step with the recordings. The channels are stored
 * separately, and a ratio is formed only when rawValue reads them.
 */
#include "seqplot/SeqFilePlot.h"

#include <algorithm>
#include <cmath>

#include "foundation/alert.h"
#include "foundation/log.h"
#include "image/document/ImageOptions.h"
#include "image/sequence/Roi.h"
#include "image/sequence/SeqImage.h"
#include "platform/cancel.h"
#include "platform/status.h"

SeqFilePlot::SeqFilePlot(SeqImage* image, const std::string& name, double x, double y)
    : SeqPlotCurFrame(image, SeqPlot::Kind::file, 1011, name, x, y)
{
    rangeLow = 0;
    rangeHigh = 255;
    yDataRange[0] = yDataRange[1] = 0;
}

// The first recording fixes the time origin and later time stamps are ignored, so a caller must
// give timeMs relative to that first origin. The range grows from 0 at both ends: values of 12 to
// 40 give 0 to 40.
void SeqFilePlot::addUnit(const PlotUnit& u, std::int64_t timeStampSec)
{
    if (recordings.empty())
        timeOrigin = timeStampSec;
    recordings.push_back(u);
    for (std::size_t r = 0; r < std::min(u.value.size(), u.value2.size()); ++r)
        for (float v : {u.value[r], u.value2[r]}) {
            yDataRange[0] = std::min(yDataRange[0], double(v));
            yDataRange[1] = std::max(yDataRange[1], double(v));
        }
}

double SeqFilePlot::frameTime(std::int64_t f) const
{
    return f >= 0 && f < frameCount() ? recordings[std::size_t(f)].timeMs * 0.001 : 0;
}

std::pair<std::int64_t, std::int64_t> SeqFilePlot::frameIndexRange() const
{
    // Without frames this is {0, -1}, a last index below the first, so a loop over the range does
    // nothing.
    return {0, frameCount() - 1};
}

// Reads outside the recorded data give 0. The length is checked in each recording, since segment
// points hold as many ROIs as existed when they were added. The ratio is computed at each read, so
// changed ratio parameters apply to old points without collecting them again.
float SeqFilePlot::rawValue(std::int64_t roi, std::int64_t frame, int set)
{
    if (set != 0 || roi < 0 || frame < 0 || frame >= frameCount())
        return 0;
    const PlotUnit& u = recordings[std::size_t(frame)];
    if (std::size_t(roi) >= u.value.size() || std::size_t(roi) >= u.value2.size())
        return 0;
    const BioImage& s = sequence();
    if (s.wavelengthCount >= 2 || s.firstF2 || s.lastF2)
        return float(convertRatioValue(s.ratioParams, u.value[roi], u.value2[roi]));
    return u.value[roi];
}

bool SeqFilePlot::isRoiShown(std::int64_t roi, int set) const
{
    std::size_t held = 0;
    for (const PlotUnit& u : recordings)
        held = std::max(held, u.value.size());
    // Segment points may hold more than kMaxRois values, so the limit is the larger of that
    // constant and the longest recording, but no more than the ROIs that now exist.
    return set == 0 && roi >= 0 && roi < std::min<std::int64_t>(roiCount(), std::int64_t(std::max<std::size_t>(held, kMaxRois)));
}

// Drops the folder and the last extension: "/data/cell.v2.tif" becomes "cell.v2 filePlot". A dot
// at the very start is kept as part of the name.
std::string SeqFilePlot::title() const
{
    std::string n = sequence().fileName();
    const std::size_t slash = n.find_last_of('/');
    if (slash != std::string::npos)
        n.erase(0, slash + 1);
    const std::size_t dot = n.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        n.erase(dot);
    return n + " filePlot";
}

void SeqFilePlot::releaseValues()
{
    recordings.clear();
    // clear alone would keep the capacity; this asks for the memory back.
    recordings.shrink_to_fit();
}

void SeqFilePlot::requestClose()
{
    windowT::close();
    releaseValues();
}

std::function<void(SeqImage&, std::int64_t)> SeqFilePlot::showElementNumber;

// Earlier recordings are dropped before the first element is read, so a pass that cannot start
// leaves the plot empty. Once under way the pass returns 0 however it ends, whether by the last
// element, a failed step or a cancel, and keeps the points it has.
int SeqFilePlot::collectFrom(Elements& e, bool ownFormat, bool twoChannel)
{
    recordings.clear();
    yDataRange[0] = yDataRange[1] = 0;
    xDisplayRange[1] = 0;
    if (const int st = e.first(); st != 0)
        return st;
    const std::int64_t reference = e.roiCount();
    if (ownFormat && reference <= 0) {
        e.finish();
        return int(storePendingText("ROI is not set"));
    }
    bool warned = false;
    std::int64_t most = 0;
    double origin = 0;
    for (;;) {
        if (showElementNumber)
            showElementNumber(sequence(), e.index() + 1);
        std::int64_t n = e.roiCount();
        // The first element's ROI count is the reference. With a reference of 3, an element with 5
        // ROIs is cut to 3 and one with 2 leaves the third value at 0. The alert appears once per
        // pass.
        if (ownFormat && n != reference) {
            if (!warned)
                alertf(nullptr, false, "Number of ROIs differ!");
            warned = true;
            n = std::min(n, reference);
        }
        std::vector<float> v1(std::size_t(std::max<std::int64_t>(n, 0)), 0.0f), v2(v1.size(), 0.0f);
        for (std::int64_t i = 0; i < n; ++i)
            if (e.roiValues(i, v1[std::size_t(i)], v2[std::size_t(i)]) != 0)
                break;  // the remaining values stay 0
        most = std::max(most, n);
        PlotUnit u;
        // ROIs beyond kMaxRois are dropped here, while most keeps the full number for the log line
        // after the loop.
        const std::size_t k = std::min<std::size_t>(v1.size(), kMaxRois);
        std::copy(v1.begin(), v1.begin() + std::ptrdiff_t(k), u.value.begin());
        if (twoChannel && ownFormat)
            std::copy(v2.begin(), v2.begin() + std::ptrdiff_t(k), u.value2.begin());
        // Outside the own format the element index is added as seconds, so elements sharing one
        // time stamp lie 1 s apart: 0, 1000 and 2000 ms for the first three.
        const double t = e.timeStamp() + (ownFormat ? 0.0 : double(e.index()));
        if (recordings.empty())
            origin = t;
        u.timeMs = (t - origin) * 1000;
        xDisplayRange[1] = t - origin;
        addUnit(u, std::int64_t(std::floor(origin)));
        // Tested after the point was added, so the current element is kept on a cancel.
        if (kv::cancelRequested())
            break;
        if (e.next() != 0)
            break;
    }
    // Puts the source back: a stepped sequence returns to element 0, and a second reader closes
    // its file and restores the save-back setting.
    e.finish();
    if (most > kMaxRois)
        kv::log::printFormat(false, "File plot: the first %d of %ld ROIs were recorded.\r", int(kMaxRois), long(most));
    autoscaleY();
    invalidate(nullptr);
    return 0;
}

namespace {

bool twoChannelSequence(const SeqImage& s)
{
    return s.firstF2 || s.lastF2 || s.wavelengthCount >= 2;
}

// Writes v1 and v2 only on success, so after a failure the zeros prepared by collectFrom stay.
int means(SeqImage& s, std::int64_t roi, float& v1, float& v2)
{
    float c1 = 0, c2 = 0, b1 = 0, b2 = 0;
    int e1 = 0, e2 = 0;
    const int st = s.roiChannelMeansAtFrame(s.auxFrameCount(), int(roi), c1, c2, b1, b2, e1, e2);
    if (st == 0) {
        v1 = c1 - b1;
        v2 = c2 - b2;
    }
    return st;
}

// A sequence that steps through its own elements; it ends back at element 0.
struct SteppedElements : SeqFilePlot::Elements {
    explicit SteppedElements(SeqImage& s) : seq(s) {}
    int first() override
    {
        index_ = 0;
        return seq.gotoElement(0);
    }
    int next() override
    {
        const std::int64_t n = seq.elementCount();
        // A negative element count sets no limit here; stepping then goes on until stepElement
        // fails.
        if (n >= 0 && index_ + 1 >= n)
            return 1;
        if (const int st = seq.stepElement(1); st != 0)
            return st;
        // Raised only after the step succeeded, so the index matches the element the sequence is
        // on.
        ++index_;
        return 0;
    }
    std::int64_t roiCount() override { return seq.rois().count(); }
    std::int64_t index() override { return index_; }
    double timeStamp() override { return double(seq.exp_time); }
    int roiValues(std::int64_t roi, float& v1, float& v2) override { return means(seq, roi, v1, v2); }
    void finish() override { seq.gotoElement(0); }
    SeqImage& seq;
    std::int64_t index_ = 0;
};

// The program's own data file read a second time, element after element, by a
// sequence of the pass's own; the displayed sequence stays as it is.
struct FileElements : SeqFilePlot::Elements {
    explicit FileElements(SeqImage& s) : seq(s) {}
    int first() override
    {
        reader.datafile = seq.datafile;
        reader.fpos = seq.fpos;
        reader.setLoaded(false);
        reader.loadFile.assign(reader.datafile);
        if (const int st = reader.loadFile.openRead(); st != 0)
            return st;
        // The save-back setting is shared by all images, so its value is remembered before it is
        // turned off, and switched tells finish that there is something to restore.
        saveBack = ImageOptions::saveBackParameters;
        ImageOptions::saveBackParameters = false;
        switched = true;
        return read(0);
    }
    int read(int count)
    {
        int st = reader.readFromDataFile(1, count, true);
        if (st == 0)
            st = reader.loadRecord(1, 0, true);  // the element's pixels
        // An element without ROIs of its own is measured with copies of the displayed sequence's
        // ROIs; one that has some keeps them.
        if (st == 0 && reader.rois().count() == 0)
            for (std::int64_t i = 0; i < seq.rois().count(); ++i)
                reader.rois().plist.appendCopy(new Roi(*seq.rois().at(i)));
        return st;
    }
    int next() override { return read(1); }
    std::int64_t roiCount() override { return reader.rois().count(); }
    std::int64_t index() override { return reader.sourceFormat == 0 ? reader.currentElementIndex() : 0; }
    double timeStamp() override { return double(reader.exp_time); }
    int roiValues(std::int64_t roi, float& v1, float& v2) override { return means(reader, roi, v1, v2); }
    void finish() override
    {
        reader.loadFile.close();
        if (switched)
            ImageOptions::saveBackParameters = saveBack;
        switched = false;
    }
    SeqImage& seq;
    SeqImage reader;
    bool saveBack = false, switched = false;
};

} // namespace

// Format 2 moves the displayed sequence itself through its elements, without comparing ROI counts
// or recording a second channel. Format 0 needs a named file and a valid position, and
// saveBackHeader is called before the second reader opens that file.
int SeqFilePlot::collect()
{
    SeqImage& s = sequence();
    int st = 0;
    if (s.sourceFormat == 2) {
        SteppedElements e(s);
        st = collectFrom(e, false, false);
    } else if (s.sourceFormat == 0) {
        if (s.fpos < 0 || s.datafile.name().empty())
            return kStatusError;
        s.saveBackHeader(false);
        FileElements e(s);
        st = collectFrom(e, true, twoChannelSequence(s));
    } else {
        return int(storePendingText("File plot is not supported for this file format."));
    }
    return st;
}

// Measures all ROIs before adding anything, so a failure at one of them leaves the plot unchanged.
// The value lists take the sequence's ROI count and are not cut at kMaxRois.
int SeqFilePlot::addSegmentPoint(std::int64_t frame, double startSec, bool autoscale)
{
    SeqImage& s = sequence();
    const std::int64_t n = s.rois().count();
    PlotUnit u;
    u.value.assign(std::size_t(std::max<std::int64_t>(n, 0)), 0.0f);
    u.value2.assign(u.value.size(), 0.0f);
    const bool second = s.wavelengthCount >= 2 || s.firstF2 || s.lastF2;
    for (std::int64_t i = 0; i < n; ++i) {
        float c1 = 0, c2 = 0, b1 = 0, b2 = 0;
        int e1 = 0, e2 = 0;
        if (int st = s.roiChannelMeansAtFrame(frame, int(i), c1, c2, b1, b2, e1, e2))
            return st;
        u.value[std::size_t(i)] = c1 - b1;
        u.value2[std::size_t(i)] = second ? c2 - b2 : 0.0f;
    }
    // The first point sets the origin to its start rounded down to a whole second. A start of
    // 12.75 s gives origin 12 and 750 ms; a second point at 14.25 s then lies at 2250 ms.
    const std::int64_t origin = recordings.empty() ? std::int64_t(std::floor(startSec)) : timeOrigin;
    u.timeMs = (startSec - double(origin)) * 1000.0;
    addUnit(u, origin);
    if (autoscale) {
        xDisplayRange[1] = std::max(xDisplayRange[1], u.timeMs * 0.001);
        autoscaleY();
    }
    invalidate(nullptr);
    return 0;
}
