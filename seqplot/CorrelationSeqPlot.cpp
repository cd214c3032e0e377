#include "seqplot/CorrelationSeqPlot.h"

#include <algorithm>

#include "bridges/igor.h"
#include "foundation/stringf.h"
#include "numeric/burg.h"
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
    return !curves.empty() && computedFrames == owner->frameCount() && computedUnits == s.pointList.count() &&
           computedChannels == s.wavelengthCount;
}

double CorrelationSeqPlot::minimumLag() const
{
    return (owner->frameTime(1) - owner->frameTime(0)) * 1000;
}

double CorrelationSeqPlot::maximumLag() const
{
    const std::int64_t n = owner->frameCount();
    const double last = owner->frameTime(std::max<std::int64_t>(n - 1, 0));
    if (last > 0)
        return last * 1000 / 10;
    return minimumLag() * double(n) / 10;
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

void CorrelationSeqPlot::computeScanningFCS()
{
    const SeqImage& s = owner->sequence();
    if (s.scanningDataLoaded() != 1 || !s.sparseDataBlock())
        return;
    // Sample k of channel c of point p lies at p * stride + c * n + k (n time
    // points per point and channel).
    const std::int64_t stride = s.sparsePixelStride();
    const std::int64_t n = s.sparsePointsPerPixel();
    const std::int64_t points = std::max<std::int64_t>(std::int64_t(this->points().size()), 1);
    const std::int64_t channels = std::max<std::int64_t>(channelCount(), 1);
    const std::int64_t lastRow = (points - 1) * stride + (channels - 1) * n;
    auto feed = [&](auto* typed) {
        // The block's stated length, never more than its buffer holds.
        const std::int64_t held = std::int64_t(s.sparseData.size() / sizeof(*typed));
        const std::int64_t count = std::min(n, std::min(s.sparseDataLength(), held) - lastRow);
        if (stride >= 0 && count > 0)
            kv::CorrelationUI::computeScanningFCS(typed, count, 1, n, stride, false);
    };
    const void* block = s.sparseDataBlock();
    switch (s.pixelType_()) {
    case kPixelU8: feed(static_cast<const std::uint8_t*>(block)); break;
    case kPixelS16: feed(static_cast<const std::int16_t*>(block)); break;
    case kPixelFloat: feed(static_cast<const float*>(block)); break;
    case kPixelS8: feed(static_cast<const std::int8_t*>(block)); break;
    case kPixelS32: feed(static_cast<const std::int32_t*>(block)); break;
    default: feed(static_cast<const std::uint16_t*>(block)); break;
    }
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
    const std::int64_t v = owner->frameCount();
    std::vector<double> x(std::size_t(std::max<std::int64_t>(v, 0)));
    for (std::int64_t f = 0; f < v; ++f)
        x[std::size_t(f)] = owner->rawValue(k, f, 0);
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
