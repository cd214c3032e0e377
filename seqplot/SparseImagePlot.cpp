#include "seqplot/SparseImagePlot.h"

#include <algorithm>

#include "foundation/Pref.h"
#include "foundation/alert.h"
#include "foundation/messageT.h"
#include "foundation/stringf.h"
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

void SparseImagePlot::removeCorrelationCoefficientPlot(SparseImageCorrelationCoefficientPlot* p)
{
    for (auto it = coefficientPlots.begin(); it != coefficientPlots.end(); ++it)
        if (it->get() == p) {
            coefficientPlots.erase(it);
            return;
        }
}

void SparseImagePlot::dropCorrelationCoefficientPlotLater(SparseImageCorrelationCoefficientPlot* p)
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
    if (queryOnly)
        return true;
    if (kv::host::Menu* m = menu ? menu->nsMenu : nullptr) {
        // The points have no detection of their own: spikes take its place.
        enableMenuItem(m, 31075, false);
        enableMenuItem(m, 31077, hasSpikeDetections());
        m->addItem("create a correlation coefficient plot with a kernel", "menuAction:", "", 31283, 0);
    }
    return true;
}

std::int64_t SparseImagePlot::roiCount() const
{
    const SeqImage& s = sequence();
    return s.hasNoData() ? 0 : s.pointList.count();
}

bool SparseImagePlot::valuesAllocated() const
{
    const SeqImage& s = sequence();
    return !s.hasNoData() && s.fixedPixelCount >= 1;
}

bool SparseImagePlot::isRoiShown(std::int64_t roi, int unit) const
{
    if (roi < 0 || roi >= roiCount() || !valuesAllocated())
        return false;
    return (unit == 0 || sequence().wavelengthCount > 1) && SeqPlotWithCorrelation::isRoiShown(roi, unit);
}

float SparseImagePlot::rawValue(std::int64_t point, std::int64_t frame, int unit)
{
    SeqImage& s = sequence();
    if (point < 0 || point >= s.fixedPixelCount || unit < 0 || unit >= s.wavelengthCount)
        return 0;
    const void* plane = s.correctedFramePixels(frame, unit, 0, -1);
    if (!plane)
        return 0;
    float v = 0;
    visitPixels(s.pixelType, plane, [&](const auto* p) { v = float(p[point]); });
    return v;
}

vec2<double> SparseImagePlot::dataYRange()
{
    if (!yDataRangeValid) {
        double hi = 0;
        bool started = false;
        const std::int64_t R = roiCount(), F = frameCount();
        for (int u = 0; u < 2; ++u)
            for (std::int64_t p = 0; p < R; ++p) {
                if (!isRoiShown(p, u))
                    continue;
                for (std::int64_t f = 0; f < F; ++f) {
                    const double v = calcPlotValues(p, f, u);
                    hi = started ? std::max(hi, v) : v;
                    started = true;
                }
            }
        yDataRange[0] = 0;
        yDataRange[1] = hi;
        yDataRangeValid = true;
    }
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
        dataYRange();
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
