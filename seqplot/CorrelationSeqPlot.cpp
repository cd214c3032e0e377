#include "seqplot/CorrelationSeqPlot.h"

#include <algorithm>

#include "bridges/igor.h"
#include "foundation/stringf.h"
#include "numeric/burg.h"
#include "numeric/eventMeasures.h"
#include "platform/status.h"
#include "seqplot/SeqPlotWithCorrelation.h"

std::string CorrelationSeqPlot::unitName(std::int64_t unit, bool fileNameForm) const
{
    const SeqImage& s = owner->sequence();
    const vec3<unsigned short>* p = unit >= 0 && unit < s.pointList.count() ? s.pointList.at(unit) : nullptr;
    if (!p)
        return std::string();
    return stringf(fileNameForm ? "_%d_%d" : "(%d,%d)", int(p->x), int(p->y));
}

std::string CorrelationSeqPlot::sourceName() const
{
    const std::string id = owner->sequence().dataId();
    return id.substr(0, std::min<std::size_t>(id.size(), 10));
}

double CorrelationSeqPlot::channelTotal(std::int64_t unit, std::int64_t channel) const
{
    if (unit < 0 || unit >= owner->roiCount() || channel < 0 || channel >= std::min<std::int64_t>(owner->sequence().wavelengthCount, 2))
        return -1;
    double sum = 0;
    for (std::int64_t f = 0; f < owner->frameCount(); ++f)
        sum += owner->rawValue(unit, f, int(channel));
    return sum;
}

std::int64_t CorrelationSeqPlot::sourcePointCount() const
{
    return owner->frameCount();
}

bool CorrelationSeqPlot::isUpToDate() const
{
    const SeqImage& s = owner->sequence();
    return !curves.empty() && computedFrames == s.sparsePointsPerPixel() && computedUnits == s.pointList.count() &&
           computedChannels == s.wavelengthCount;
}

double CorrelationSeqPlot::minimumLag() const
{
    // Line time x line count is the frame period of a line-timed recording.
    // Frames that carry their own times (a time table or a frame interval)
    // are that far apart instead, as the maximum lag also takes them.
    const std::int64_t n = owner->frameCount();
    const double last = owner->frameTime(std::max<std::int64_t>(n - 1, 0));
    if (last > 0 && n >= 2)
        return (last - owner->frameTime(0)) * 1000 / double(n - 1);
    const SeqImage& s = owner->sequence();
    return s.timeUnitMs() * double(s.lineCount());
}

double CorrelationSeqPlot::maximumLag() const
{
    const std::int64_t n = owner->frameCount();
    const double last = owner->frameTime(std::max<std::int64_t>(n - 1, 0));
    if (last > 0)
        return last * 1000 / 10;
    const SeqImage& s = owner->sequence();
    return double(s.lineCount()) * s.timeUnitMs() * double(s.sparsePointsPerPixel()) / 10;
}

int CorrelationSeqPlot::computeCorrelations()
{
    computing = true;
    const SeqImage& s = owner->sequence();
    const std::int64_t n = s.pointList.count();
    if (n > kMaxPixels) {
        clearResults();
        computing = false;
        return kStatusError;
    }
    const std::int64_t channels = std::min<std::int64_t>(s.wavelengthCount, 2);
    std::vector<std::pair<std::int64_t, std::int64_t>> list;
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t c = 0; c < channels; ++c)
            list.emplace_back(i, c);
    const std::int64_t frames = owner->frameCount();
    correlate(
        list,
        [&](std::int64_t u, std::int64_t c) {
            std::vector<double> x(std::size_t(std::max<std::int64_t>(frames, 0)));
            for (std::int64_t f = 0; f < frames; ++f)
                x[std::size_t(f)] = owner->rawValue(u, f, int(c));
            return x;
        },
        minimumLag(), maximumLag());
    computedFrames = frames;
    computedUnits = n;
    computedChannels = s.wavelengthCount;
    computing = false;
    return 0;
}

namespace {

// Calls f with the sequence's sparse samples as the pointer type of its pixel
// type; every code that is none of the stored types reads as unsigned 16-bit.
template <class F>
void withSparseSamples(const SeqImage& s, F&& f)
{
    const void* block = s.sparseDataBlock();
    if (!visitPixels(s.pixelType_(), block, f))
        f(static_cast<const std::uint16_t*>(block));
}

// How many of the first n time points the block holds whole for every
// point p < points and channel c < channels.
std::int64_t timePointsHeld(const SeqImage& s, std::int64_t points, int channels, std::int64_t n)
{
    const std::int64_t stride = s.sparsePixelStride();
    const std::int64_t last = s.sparseSampleIndex(points - 1, channels - 1, 0);
    if (stride <= 0 || last < 0 || last >= s.sparseDataLength())
        return 0;
    return std::min(n, (s.sparseDataLength() - 1 - last) / stride + 1);
}

} // namespace

void CorrelationSeqPlot::computeScanningFCS()
{
    const SeqImage& s = owner->sequence();
    if (s.scanningDataLoaded() != 1 || !s.sparseDataBlock())
        return;
    const std::int64_t points =
        std::min<std::int64_t>(std::max<std::int64_t>(std::int64_t(this->points().size()), 1), s.pixelsPerFrame());
    const int channels = int(std::min<std::int64_t>(std::max<std::int64_t>(channelCount(), 1), s.wavelengthCount));
    const std::int64_t count = timePointsHeld(s, points, channels, s.sparsePointsPerPixel());
    if (count > 0) {
        // The block is the whole recording from its first time point, so it
        // starts a run of its own with the same set-up. Continuing the samples
        // that compute correlations fed from its own buffer would count the
        // frames twice and make the delayed samples of the first lags be read
        // from before the sequence's frames.
        const auto means = traceMeans;
        restartRun();
        traceMeans = means;
    }
    if (count > 0)
        withSparseSamples(s, [&](const auto* typed) {
            kv::CorrelationUI::computeScanningFCS(typed + s.sparseSampleIndex(0, 0, 0), count, s.sparsePixelStride(),
                                                  s.pixelsPerFrame(), 1, false);
        });
    owner->invalidate(nullptr);
}

void CorrelationSeqPlot::takeStoredResults()
{
    collectCurves();
    reload();
    const SeqImage& s = owner->sequence();
    const kv::corr::FcsUnit* u = firstUnit();
    if (u && u->processedCount() == owner->frameCount() && std::int64_t(points().size()) == s.pointList.count() &&
        channelCount() == std::min<std::int64_t>(s.wavelengthCount, 2)) {
        computedFrames = owner->frameCount();
        computedUnits = s.pointList.count();
        computedChannels = s.wavelengthCount;
    }
}

void CorrelationSeqPlot::lockSource() {}

void CorrelationSeqPlot::unlockSource() {}

void CorrelationSeqPlot::redrawRequest()
{
    owner->invalidate(nullptr);
}

void CorrelationSeqPlot::selectionChanged()
{
    showSelectedSpikeDetection();
    owner->invalidate(nullptr);
}

void CorrelationSeqPlot::setSpikeMode(bool on)
{
    kv::CorrelationUIonline::setSpikeMode(on);
    owner->invalidate(nullptr);
    if (on && owner->hasSpikeDetections())
        owner->spikeBrowser->buildSpikeTimingUnits(false);
    reload();
}

std::vector<std::pair<std::int32_t, std::int32_t>> CorrelationSeqPlot::spikeItems() const
{
    std::vector<std::pair<std::int32_t, std::int32_t>> out;
    for (int u = 0; u < 2; ++u)
        for (std::size_t r = 0; r < owner->spikeLists[std::size_t(u)].size(); ++r)
            out.emplace_back(std::int32_t(r), u);
    return out;
}

void CorrelationSeqPlot::closeWindow()
{
    kv::CorrelationUIonline::closeWindow();
}

int CorrelationSeqPlot::message(messageT* m)
{
    if (m && m->code == 31043)
        return owner->message(m);
    return kv::CorrelationUIonline::message(m);
}

SpikeTimingBrowser* CorrelationSeqPlot::spikeTimingDataSet()
{
    return owner->spikeBrowser.get();
}

int CorrelationSeqPlot::spikeTimingBrowserMessage(messageT* m)
{
    SpikeTimingBrowser* b = spikeTimingDataSet();
    if (!m || !b || !b->viewCommand)
        return kStatusNotSupported;
    return m->code == msgMenuQuery ? b->viewCommand(m->param1, true) : b->viewCommand(m->code, false);
}

std::int64_t CorrelationSeqPlot::spikeCount(int list, std::int64_t roi) const
{
    const EventDetectSeqSpike* d = owner->spikeDetection(list, roi);
    return d ? std::int64_t(d->sets[list].events.size()) : 0;
}

int CorrelationSeqPlot::maxEventsPerBin(int list, std::int64_t roi, double binWidth) const
{
    const EventDetectSeqSpike* d = owner->spikeDetection(list, roi);
    return d ? ::maxEventsPerBin(*d, d->sets[list], float(binWidth)) : 0;
}

void CorrelationSeqPlot::exportSpikeEvents(int list, std::int64_t roi, std::string* text,
                                           std::vector<std::int32_t>* counts, std::vector<double>* times,
                                           double binWidth) const
{
    if (const EventDetectSeqSpike* d = owner->spikeDetection(list, roi))
        eventTimesText(*d, d->sets[list], text, counts, times, float(binWidth));
}

void CorrelationSeqPlot::showSelectedSpikeDetection()
{
    if (!owner->spikeBrowser || !isSpikeTimingTabShown())
        return;
    const Item* one = nullptr;
    int selected = 0;
    for (const Item& i : items)
        if (i.selected) {
            one = &i;
            ++selected;
        }
    EventDetectSeqSpike* d = nullptr;
    if (selected == 1 && one->isSpike() && (one->unit == 0 || one->unit == 1))
        d = owner->spikeDetection(one->unit, one->roi);
    if (d) {
        if (SeqPlotBase::showEventInfo)
            SeqPlotBase::showEventInfo(d);
    } else if (EventDetect::infoWindowForget()) {
        EventDetect::infoWindowForget()(nullptr);
    }
}

int CorrelationSeqPlot::exportAllPolesToIgor(const std::string& prefix, std::int64_t k, int m)
{
    const SeqImage& s = owner->sequence();
    // Point k's time points from the sparse samples, a column apart (none
    // without loaded samples or for a point the frames do not hold).
    std::vector<double> x;
    if (s.sparseDataBlock() && k >= 0 && k < std::min<std::int64_t>(s.pointList.count(), s.pixelsPerFrame())) {
        x.resize(std::size_t(timePointsHeld(s, k + 1, 1, s.sparsePointsPerPixel())));
        withSparseSamples(s, [&](const auto* typed) {
            const std::int64_t stride = s.sparsePixelStride(), first = s.sparseSampleIndex(k, 0, 0);
            for (std::size_t j = 0; j < x.size(); ++j)
                x[j] = double(typed[first + std::int64_t(j) * stride]);
        });
    }
    BurgResult b;
    if (const int st = burgCoefficients(x, m, b); st != 0)
        return st;
    std::vector<double> index(b.d.size());
    for (std::size_t i = 0; i < index.size(); ++i)
        index[i] = double(i);
    const std::string coefName = stringf("%s_%d", prefix.c_str(), int(k + 1));
    const std::string freqName = stringf("%s_freq_%d", prefix.c_str(), int(k + 1));
    igor::Wave coef, freq;
    int st = igor::makeWave(coef, coefName, b.d.data(), std::int64_t(b.d.size()), "", "", false, 1, 0, 0, 0);
    if (st == 0)
        st = igor::makeWave(freq, freqName, index.data(), std::int64_t(index.size()), "", "", false, 1, 0, 0, 0);
    if (st == 0)
        st = igor::channel().loadWave(coef, true);
    if (st == 0)
        st = igor::channel().loadWave(freq, true);
    if (st == 0)
        st = igor::send(stringf("Display %s vs %s", coef.name.c_str(), freq.name.c_str()));
    return st;
}
