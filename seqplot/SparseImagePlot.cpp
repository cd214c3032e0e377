#include "seqplot/SparseImagePlot.h"

#include <algorithm>

#include "foundation/Pref.h"
#include "foundation/alert.h"
#include "foundation/messageT.h"
#include "foundation/stringf.h"
#include "image/display/DisplayRangeRecord.h"
#include "image/document/BioImageUtilDlg.h"
#include "image/document/FlimHist.h"
#include "image/document/FlimImage.h"
#include "image/document/UtilPanelFlim.h"
#include "platform/byteOrder.h"
#include "platform/canvas.h"
#include "platform/dispatch.h"
#include "platform/host.h"
#include "platform/panels.h"
#include "platform/status.h"
#include "seqplot/SparseImageCorrelationCoefficientPlot.h"

SparseImagePlot::~SparseImagePlot() = default;

int SparseImagePlot::createCorrelationCoefficientPlot()
{
    auto plot = std::make_unique<SparseImageCorrelationCoefficientPlot>(&sequence(), this);
    plot->releaseValues();
    kv::PanelOptions o;
    o.isOpenPanel = true;
    o.message = "file of kernel wave (\"msec TAB value TAB..\"";
    const kv::Value stored = Pref("SparseImageCorrelationCoefPath").value();
    if (const std::string* s = stored.asString()) {
        const std::size_t slash = s->find_last_of('/');
        if (slash != std::string::npos) {
            o.directory = s->substr(0, slash);
            o.defaultName = s->substr(slash + 1);
        } else {
            o.defaultName = *s;
        }
    }
    const std::optional<std::vector<std::string>> chosen = kv::PanelHost::current().runPanel(o);
    if (!chosen || chosen->empty())
        return 0;
    const std::string& path = chosen->front();
    Pref("SparseImageCorrelationCoefPath").setValue(kv::Value(path));
    int st = SparseImageCorrelationCoefficientPlot::readKernel(plot->sharedKernel, path);
    if (st == 0) {
        plot->makeKernelCells();
        st = plot->openWindow(true);
        if (st == 0)
            st = plot->lastComputeStatus;
    }
    if (st != 0) {
        alertForError(st);
        return 0;
    }
    coefficientPlots.push_back(std::move(plot));
    return 0;
}

void SparseImagePlot::removeCorrelationCoefficientPlot(SeqPlotWithCorrelation* p)
{
    for (auto it = coefficientPlots.begin(); it != coefficientPlots.end(); ++it)
        if (it->get() == p) {
            coefficientPlots.erase(it);
            return;
        }
}

void SparseImagePlot::dropCorrelationCoefficientPlotLater(SeqPlotWithCorrelation* p)
{
    std::weak_ptr<int> alive = lifeToken;
    kv::dispatch::async([this, p, alive] {
        if (!alive.expired())
            removeCorrelationCoefficientPlot(p);
    });
}

std::vector<SeqPlot*> SparseImagePlot::childPlots() const
{
    std::vector<SeqPlot*> out = SeqPlotWithCorrelation::childPlots();
    for (const auto& p : coefficientPlots)
        out.push_back(p.get());
    return out;
}

int SparseImagePlot::readParamBlock(const std::uint8_t* data, std::size_t length)
{
    if (length < 8 || kv::load32(data, true) != 2002 ||
        kv::load32(data + 4, true) != std::uint32_t(SparseImageCorrelationCoefficientPlot::kKindCode))
        return SeqPlotWithCorrelation::readParamBlock(data, length);
    auto plot = std::make_unique<SparseImageCorrelationCoefficientPlot>(&sequence(), this);
    const int st = plot->readParamBlock(data + 8, length - 8);
    if (st == 0)
        coefficientPlots.push_back(std::move(plot));
    return st;
}

bool SparseImagePlot::addExportMenu(bool queryOnly, menuT* menu)
{
    SeqPlotWithCorrelation::addExportMenu(queryOnly, menu);
    if (queryOnly || menuIsForEventMark)
        return true;
    if (kv::host::Menu* m = menu ? menu->nsMenu : nullptr) {
        // The points have no detection of their own: spikes take its place.
        enableMenuItem(m, 31075, false);
        enableMenuItem(m, 31077, hasSpikeDetections());
        m->addItem("create a correlation coefficient plot with a kernel", "menuAction:", "", 31283, 0);
    }
    return true;
}

bool SparseImagePlot::lifetimeReadoutShown = false;

std::string SparseImagePlot::lifetimeReadoutText(const FlimHist& h)
{
    if (!h.fitted)
        return "fit error";
    const double ratio = h.a1 != 0 ? h.a2 / h.a1 : 0;
    if (h.a2 == 0 || (ratio >= 0.99 && ratio <= 1.01))
        return stringf("%.4g ns ", h.tau1);
    return stringf("%.3g / %.3g(%ld%%) ns ", h.tau1, h.tau2, long(ratio * 100));
}

void SparseImagePlot::showLifetimeReadout(vec2<double> mouse)
{
    SeqImage& s = sequence();
    if (!isFlimMode())
        return;
    BioImageUtilDlg& panel = BioImageUtilDlg::shared();
    const windowRect area = plotRect();
    if (mouse.x < area.left() || mouse.x > area.right() || mouse.y < area.top() || mouse.y > area.bottom()) {
        if (lifetimeReadoutShown && panel.host())
            panel.host()->redraw();
        lifetimeReadoutShown = false;
        return;
    }
    const vec2<double> t = timeRange();
    const double left = std::trunc(area.left()), right = std::trunc(area.right()), x = std::trunc(mouse.x);
    const double at = right != left ? t.x + (x - left) * (t.y - t.x) / (right - left) : t.x;
    const std::int64_t frame = frameAtOrAfter(double(float(at)));
    // The frame's first stored value, pooled over the frames of its block.
    const std::int64_t stride = std::int64_t(std::max(1, s.wavelengthCount)) * std::max<std::int64_t>(1, s.fixedPixelCount);
    FlimHist h(&s);
    if (s.flimStore->accumulatePixelOverFrames(s, frame * stride, h.counts.data(),
                                                  std::max(1, UtilPanelFlim::binning)) == 0)
        h.fit(s.flimStore->fitRangeMin, s.flimStore->fitRangeMax);
    panel.setItemString(302, lifetimeReadoutText(h));
    panel.setItemString(303, flimPhotonCountText(h));
    panel.setItemString(309, flimPeakCountText(h));
    lifetimeReadoutShown = true;
}

bool SparseImagePlot::mouseMoved(const kv::host::Event& e)
{
    showLifetimeReadout(corePoint(e));
    return SeqPlotWithCorrelation::mouseMoved(e);
}

std::int64_t SparseImagePlot::roiCount() const
{
    const SeqImage& s = sequence();
    return s.hasNoData() ? 0 : s.pointList.count();
}

std::int64_t SparseImagePlot::storedPointCount() const
{
    const SeqImage& s = sequence();
    return s.hasNoData() ? 0 : std::min<std::int64_t>(s.pointList.count(), s.pixelsPerFrame());
}

bool SparseImagePlot::valuesAllocated() const
{
    return storedPointCount() >= 1;
}

bool SparseImagePlot::isRoiShown(std::int64_t roi, int unit) const
{
    if (roi < 0 || roi >= roiCount() || !valuesAllocated())
        return false;
    return (unit == 0 || sequence().wavelengthCount > 1) && SeqPlotWithCorrelation::isRoiShown(roi, unit);
}

bool SparseImagePlot::isFlimMode() const
{
    const SeqImage& s = sequence();
    return s.flimStore && s.displayMode() == 3;
}

float SparseImagePlot::rawValue(std::int64_t point, std::int64_t frame, int unit)
{
    SeqImage& s = sequence();
    if (point < 0 || point >= storedPointCount() || unit < 0 || unit >= s.wavelengthCount)
        return 0;
    if (isFlimMode())
        return float(s.flimStore->lifetimeAt(s, point, frame, unit));
    const void* plane = s.correctedFramePixels(frame, unit, 0, -1);
    if (!plane)
        return 0;
    float v = 0;
    visitPixels(s.pixelType, plane, [&](const auto* p) { v = float(p[point]); });
    return v;
}

void SparseImagePlot::computeValueRange()
{
    if (yDataRangeValid || !valuesAllocated())
        return;
    SeqImage& s = sequence();
    const std::int64_t R = roiCount(), F = frameCount(), C = std::max(s.wavelengthCount, 1);
    bool started = false;
    double lo = 0, hi = 0;
    auto take = [&](double v) {
        lo = started ? std::min(lo, v) : v;
        hi = started ? std::max(hi, v) : v;
        started = true;
    };
    if (isFlimMode()) {
        for (std::int64_t f = 0; f < F; ++f)
            for (int c = 0; c < C; ++c)
                for (std::int64_t p = 0; p < R; ++p)
                    take(s.flimStore->lifetimeAt(s, p, f, c));
    } else if (units[0].filtered() || units[1].filtered()) {
        for (int u = s.wavelengthCount > 1 ? 1 : 0; u >= 0; --u)
            for (std::int64_t p = 0; p < R; ++p)
                for (std::int64_t f = 0; f < F; ++f)
                    take(calcPlotValues(p, f, u));
    } else {
        // Every stored value of every frame and channel, as stored.
        const std::int64_t points = storedPointCount();
        for (std::int64_t f = 0; f < s.frameCount(); ++f)
            for (int c = 0; c < C; ++c)
                if (const void* plane = s.frameData(f, c, 0, 0))
                    visitPixels(s.pixelType, plane, [&](const auto* v) {
                        for (std::int64_t k = 0; k < points; ++k)
                            take(double(v[k]));
                    });
        // The range seen goes into the image's current display-range record first.
        if (DisplayRangeRecord* d = s.displayRange) {
            d->fullMin = lo;
            d->fullMax = hi;
            lo = d->fullMin;
            hi = d->fullMax;
        }
    }
    yDataRange[0] = lo;
    yDataRange[1] = hi;
    yDataRangeValid = true;
    // A fit tab showing results of other data recomputes them.
    if (correlation->isFitTabShown() && !correlation->isUpToDate())
        correlation->recompute();
}

vec2<double> SparseImagePlot::dataYRange()
{
    computeValueRange();
    return {0, yDataRange[1]};
}

int SparseImagePlot::drawPlotArea(kv::Canvas& c, const windowRect* update)
{
    const std::int64_t points = roiCount();
    if (points <= kMaxPoints)
        return SeqPlotWithCorrelation::drawPlotArea(c, update);
    const windowRect area = plotRect();
    c.setFont(kv::Font{"Helvetica", 12});
    c.setFillColor(kv::Color{0, 0, 0, 1});
    c.drawText({area.left() + 10, area.top() + 19}, stringf("Number of sparse points too much (%ld).", long(points)));
    return 0;
}

int SparseImagePlot::openWindow(bool visible)
{
    if (roiCount() > kMaxPoints)
        return 0;
    for (const auto& p : coefficientPlots)
        p->openWindow(visible);
    return SeqPlotWithCorrelation::openWindow(visible);
}

int SparseImagePlot::message(messageT* m)
{
    switch (m->code) {
    case 30018: return sequence().handleMessage(m);
    case 30069:
        yDataRangeValid = false;
        computeValueRange();
        break;
    case 31157:
        // A FLIM image switching its display mode changes between intensities and lifetimes.
        if (m->objectRef != image || !sequence().flimStore)
            break;
        [[fallthrough]];
    case 31282: {
        releaseFilteredValues();
        messageT changed;
        changed.code = 31261;
        SeqPlotWithCorrelation::message(&changed);
        return 0;
    }
    case 31259: return 0;
    case 31283: return createCorrelationCoefficientPlot();
    default: break;
    }
    return SeqPlotWithCorrelation::message(m);
}
