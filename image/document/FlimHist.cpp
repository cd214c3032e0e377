#include "image/document/FlimHist.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/Pref.h"
#include "foundation/stringf.h"
#include "image/document/ImageOptions.h"
#include "image/document/FlimImage.h"
#include "numeric/curveFit.h"
#include "platform/dispatch.h"
#include "platform/status.h"
#include "platform/canvas.h"

FlimHist::FlimHist(const std::vector<std::uint32_t>& bins)
{
    std::copy_n(bins.begin(), std::min<std::size_t>(bins.size(), binCount), counts.begin());
}

std::uint64_t FlimHist::photonCount() const
{
    std::uint64_t n = 0;
    for (std::uint32_t c : counts)
        n += c;
    return n;
}

std::uint32_t FlimHist::peakCount() const
{
    return *std::max_element(counts.begin(), counts.end());
}

std::int32_t FlimHist::peakBin() const
{
    return std::int32_t(std::max_element(counts.begin(), counts.end()) - counts.begin());
}

bool FlimHist::fit(std::int32_t start, std::int32_t end, bool rangeSet, bool twoExponentials)
{
    fitOk = false;
    a1 = a2 = tau1 = tau2 = offset = 0;
    if (!rangeSet) {
        start = peakBin();
        end = binCount - 1;
    }
    start = std::clamp(start, 0, binCount - 1);
    end = std::clamp(end, start, binCount - 1);
    fitStart = start;
    const std::int64_t n = std::int64_t(end) - start + 1;
    if (n < 4 || photonCount() == 0)
        return false;
    std::vector<double> x(static_cast<std::size_t>(n)), y(static_cast<std::size_t>(n));
    for (std::int64_t k = 0; k < n; ++k) {
        x[std::size_t(k)] = double(k) * binWidth;
        y[std::size_t(k)] = counts[std::size_t(start + k)];
    }
    // Start values from the decay itself: the tail's mean as the offset, the
    // first count above it as the amplitude and the time it takes to fall to 1/e.
    const std::int64_t tail = std::max<std::int64_t>(1, n / 10);
    double base = 0;
    for (std::int64_t k = n - tail; k < n; ++k)
        base += y[std::size_t(k)];
    base /= double(tail);
    const double amplitude = y[0] - base;
    double fall = x[std::size_t(n - 1)] / 2;
    for (std::int64_t k = 0; k < n; ++k)
        if (y[std::size_t(k)] - base <= amplitude / M_E) {
            fall = std::max(x[std::size_t(k)], binWidth);
            break;
        }
    // c + a exp(b t); the two-exponential fit starts from it.
    double p[5] = {base, amplitude, -1.0 / fall, 0, 0};
    const bool single = amplitude > 0 && fitCurve(x.data(), y.data(), n, p, 2, 0) == 0 && p[2] < 0 &&
                        std::isfinite(p[1]);
    if (single) {
        offset = p[0];
        a1 = p[1];
        tau1 = -1.0 / p[2];
    } else {
        p[0] = base;
        p[1] = amplitude;
        p[2] = -1.0 / fall;
    }
    if (twoExponentials) {
        double q[5] = {p[0], p[1] * 0.5, p[2] * 0.5, p[1] * 0.5, p[2] * 3};
        const bool two = fitCurve(x.data(), y.data(), n, q, 3, 0) == 0 && q[2] < 0 && q[4] < 0 &&
                         std::isfinite(q[1]) && std::isfinite(q[3]);
        if (two) {
            offset = q[0];
            a1 = q[1];
            tau1 = -1.0 / q[2];
            a2 = q[3];
            tau2 = -1.0 / q[4];
            // The component with the larger amplitude comes first.
            if (std::abs(a2) > std::abs(a1)) {
                std::swap(a1, a2);
                std::swap(tau1, tau2);
            }
        } else if (!single) {
            return false;
        }
    } else if (!single) {
        return false;
    }
    fitOk = std::isfinite(tau1) && tau1 > 0;
    return fitOk;
}

double FlimHist::fitValue(std::int32_t bin) const
{
    if (!fitOk || bin < fitStart)
        return 0;
    const double t = double(bin - fitStart) * binWidth;
    double v = offset + a1 * std::exp(-t / tau1);
    if (a2 != 0 && tau2 > 0)
        v += a2 * std::exp(-t / tau2);
    return v;
}

void FlimHist::plotWithFit(kv::Canvas& c, const kv::CanvasRect& rect, std::int32_t start, std::int32_t end,
                           bool rangeSet, int)
{
    fit(start, end, rangeSet, ImageOptions::flimFitMethod == 2);
    const double peak = std::max<double>(1, peakCount());
    auto xOf = [&](double bin) { return rect.x + bin * rect.width / binCount; };
    auto yOf = [&](double v) { return rect.y + rect.height - std::clamp(v / peak, 0.0, 1.0) * rect.height; };

    // The fit range, lightly shaded.
    const std::int32_t from = rangeSet ? std::clamp(start, 0, binCount - 1) : fitStart;
    const std::int32_t to = rangeSet ? std::clamp(end, from, binCount - 1) : binCount - 1;
    {
        kv::CanvasStateScope state(c);
        c.setFillColor(kv::Color{0.5, 0.5, 1, 0.15});
        c.fillRect({xOf(from), rect.y, xOf(to + 1) - xOf(from), rect.height});
    }
    kv::CanvasPath counted;
    for (int b = 0; b < binCount; ++b) {
        const double x = xOf(b + 0.5), y = yOf(counts[std::size_t(b)]);
        if (b == 0)
            counted.moveTo(x, y);
        else
            counted.lineTo(x, y);
    }
    c.strokePath(counted);
    if (!fitOk)
        return;
    kv::CanvasStateScope state(c);
    c.setStrokeColor(kv::Color{1, 0, 0, 1});
    kv::CanvasPath curve;
    for (int b = fitStart; b <= to; ++b) {
        const double x = xOf(b + 0.5), y = yOf(fitValue(b));
        if (b == fitStart)
            curve.moveTo(x, y);
        else
            curve.lineTo(x, y);
    }
    c.strokePath(curve);
}

namespace flim {

bool hasFlimData(const BioImage& image)
{
    return image.flimStore != nullptr;
}

FlimImageState& state(BioImage& image)
{
    if (auto* s = dynamic_cast<FlimImageState*>(image.flimAnalysis.get()))
        return *s;
    auto s = std::make_unique<FlimImageState>();
    const kv::Value low = Pref(kv::Value("FlimFitRangeMin")).value(), high = Pref(kv::Value("FlimFitRangeMax")).value();
    if (low.isNumber())
        s->fitRangeStart = std::clamp(low.intValue(), 0, 4095);
    if (high.isNumber())
        s->fitRangeEnd = std::clamp(high.intValue(), 0, 4095);
    FlimImageState& out = *s;
    image.flimAnalysis = std::move(s);
    return out;
}

const FlimImageState* stateIfAny(const BioImage& image)
{
    return dynamic_cast<const FlimImageState*>(image.flimAnalysis.get());
}

bool fitWithImageSettings(const BioImage& image, FlimHist& h)
{
    const FlimImageState defaults;
    const FlimImageState* s = stateIfAny(image);
    if (!s)
        s = &defaults;
    return h.fit(s->fitRangeStart, s->fitRangeEnd, s->fitRangeSet != 0, ImageOptions::flimFitMethod == 2);
}

double flimBinWidth(const BioImage&)
{
    return 0.01220703125;
}

FlimHist imageHistogram(BioImage& image)
{
    FlimHist h;
    h.binWidth = flimBinWidth(image);
    const FlimImage* store = image.flimStore.get();
    if (!store)
        return h;
    const int channel = std::clamp(image.selectedDisplayChannel, 0, std::max(0, image.wavelengthCount - 1));
    const std::int64_t frames = std::max<std::int64_t>(1, image.flimFrameCount());
    const std::int64_t last = std::min(image.frameCount(), image.currentFrame + frames);
    for (std::int64_t f = image.currentFrame; f < last; ++f)
        for (std::int64_t s = 0; s < image.subImageCount(); ++s) {
            const rectT<int> r = image.subRect(s);
            const std::int64_t n = std::int64_t(std::abs(r.s.x)) * std::abs(r.s.y);
            const std::int64_t first = image.frameOffset(f, channel, s, -1);
            for (std::int64_t i = 0; i < n; ++i) {
                double count = 0;
                if (image.pixelValueAt(count, i, s, f, channel, -1) == 0 && count > 0)
                    store->addPixelPhotons(first + i, std::int64_t(count), h.counts.data());
            }
        }
    return h;
}

int regionLifetimes(BioImage& image, std::int64_t frame, std::int64_t region, int channel, heapT<float>& out,
                    const vec2<int>* point)
{
    const FlimImage* store = image.flimStore.get();
    if (!store || frame < 0 || frame >= image.frameCount() || region < 0 || region >= image.subImageCount() ||
        channel < 0 || channel >= std::max(1, image.wavelengthCount))
        return kStatusError;
    const rectT<int> r = image.subRect(region);
    const std::int64_t w = std::abs(r.s.x), n = w * std::abs(r.s.y);
    std::int64_t first = 0, count = n;
    if (point) {
        if (point->x < 0 || point->y < 0 || point->x >= w || point->y >= std::abs(r.s.y))
            return kStatusError;
        first = std::int64_t(point->y) * w + point->x;
        count = 1;
    }
    if (const std::int64_t st = out.allocate(count, false))
        return int(st);
    // The frames of the time point that holds the frame.
    const std::int64_t frames = std::max<std::int64_t>(1, image.flimFrameCount());
    const std::int64_t start = frame / frames * frames, end = std::min(image.frameCount(), start + frames);
    std::vector<std::int64_t> offsets;
    for (std::int64_t f = start; f < end; ++f)
        offsets.push_back(image.frameOffset(f, channel, region, -1));
    // The photon counts are read here (frames may come from disk); the fits run in parallel.
    const std::size_t blockFrames = offsets.size();
    std::vector<std::int64_t> photons(std::size_t(count) * blockFrames, 0);
    for (std::int64_t k = 0; k < count; ++k)
        for (std::size_t b = 0; b < blockFrames; ++b) {
            double value = 0;
            if (image.pixelValueAt(value, first + k, region, start + std::int64_t(b), channel, -1) == 0 && value > 0)
                photons[std::size_t(k) * blockFrames + b] = std::int64_t(value);
        }
    const double binWidth = flimBinWidth(image);
    float* o = out.data();
    kv::dispatch::parallelFor(std::size_t(count), [&](std::size_t k) {
        const std::int64_t i = first + std::int64_t(k);
        FlimHist h;
        h.binWidth = binWidth;
        std::int64_t total = 0;
        for (std::size_t b = 0; b < blockFrames; ++b)
            if (const std::int64_t c = photons[k * blockFrames + b]; c > 0) {
                store->addPixelPhotons(offsets[b] + i, c, h.counts.data());
                total += c;
            }
        o[k] = total > 0 && fitWithImageSettings(image, h) ? float(h.tau1) : 0.0f;
    });
    return 0;
}

HistTexts textsOf(const FlimHist& h)
{
    HistTexts t;
    if (!h.fitOk)
        t.lifetime = "fit error";
    else if (h.a2 == 0 || (h.a2 / h.a1 >= 0.99 && h.a2 / h.a1 <= 1.01))
        t.lifetime = stringf("%.4g ns ", h.tau1);
    else
        t.lifetime = stringf("%.3g / %.3g(%ld%%) ns ", h.tau1, h.tau2, long(std::trunc(h.a2 / h.a1 * 100)));
    t.photons = flimPhotonCountText(h);
    t.peak = flimPeakCountText(h);
    return t;
}

std::string lifetimeTable(const FlimHist& h)
{
    std::string table = "tau1 (ns)\ta1\ttau2 (ns)\ta2\toffset\tfit start\tbin width (ns)\tphotons\n";
    if (!h.fitOk)
        return table + "fit error\n";
    table += stringf("%.4g\t%.6g\t%.4g\t%.6g\t%.6g\t%d\t%.8g\t%llu\n", h.tau1, h.a1, h.tau2, h.a2, h.offset,
                     int(h.fitStart), h.binWidth, static_cast<unsigned long long>(h.photonCount()));
    return table;
}

int flimHistogram(BioImage& image, kv::Canvas* canvas, const kv::CanvasRect& rect, HistTexts* texts,
                  std::string* table, int mode)
{
    if (!hasFlimData(image))
        return kStatusNotSupported;
    if (mode == 1)
        return int(errorf("Igor Pro is not found in this computer."));
    FlimHist h = imageHistogram(image);
    const FlimImageState& s = state(image);
    if (canvas)
        h.plotWithFit(*canvas, rect, s.fitRangeStart, s.fitRangeEnd, s.fitRangeSet != 0, 0);
    else
        fitWithImageSettings(image, h);
    if (texts)
        *texts = textsOf(h);
    if (table)
        *table = lifetimeTable(h);
    return 0;
}

} // namespace flim

std::string formatWithThousands(std::int32_t value)
{
    if (value == 0)
        return "0";
    std::uint32_t magnitude = value < 0 ? 0u - std::uint32_t(value) : std::uint32_t(value);
    std::vector<unsigned> groups;
    while (magnitude > 0) {
        groups.push_back(magnitude % 1000);
        magnitude /= 1000;
    }
    std::string out = value < 0 ? "-" : "";
    out += stringf("%d", int(groups.back()));
    for (std::size_t k = groups.size() - 1; k-- > 0;)
        out += stringf(",%03d", int(groups[k]));
    return out;
}

std::string flimPhotonCountText(const FlimHist& h)
{
    const std::uint64_t n = std::min<std::uint64_t>(h.photonCount(), std::numeric_limits<std::int32_t>::max());
    return formatWithThousands(std::int32_t(n)) + " photons";
}

std::string flimPeakCountText(const FlimHist& h)
{
    const std::uint64_t n = std::min<std::uint64_t>(h.peakCount(), std::numeric_limits<std::int32_t>::max());
    return formatWithThousands(std::int32_t(n)) + " ";
}
