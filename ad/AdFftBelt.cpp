#include "ad/AdFftBelt.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "ad/AdDialog.h"
#include "foundation/Pref.h"
#include "foundation/stringf.h"
#include "platform/dialogHost.h"
#include "numeric/fftMagnitudes.h"

namespace {

std::atomic<std::int64_t> computations{0};

}  // namespace

std::int64_t fftSegmentLength(double widthSec, double dt)
{
    const double n = dt > 0 ? widthSec / dt : 1;
    std::int64_t L = 4;
    while (double(L) < n && L < (std::int64_t(1) << 40))
        L *= 2;
    return L;
}

std::int64_t fftSegmentComputations() { return computations.load(); }

const heapT<float>& fftSegmentSpectrum(AdConv& r, int c, std::int64_t s)
{
    static const heapT<float> none;
    if (c < 0 || c >= AdConv::maxChannelCount)
        return none;
    const double dt = r.samplingInterval();
    const std::int64_t L = fftSegmentLength(r.fft.span, dt);
    const std::int64_t P = r.samplesAvailable();
    const std::int64_t q = std::clamp<std::int64_t>(s, 0, P < 2 ? 0 : P - 1) / L;
    auto& list = r.fft.chan[c].segments;
    while (std::int64_t(list.size()) <= q)
        list.push_back(std::make_unique<AdConv::FFT::Chan::Seg>());
    AdConv::FFT::Chan::Seg& seg = *list[std::size_t(q)];
    const std::int64_t a = std::min<std::int64_t>(P - 1, std::max<std::int64_t>(0, q * L));
    const std::int64_t m = std::min<std::int64_t>(L, P - a);
    if (seg.values.count() < 4 || seg.pointsWhenComputed < a + m) {
        const std::int16_t* samples = r.channelSamples(c);
        if (samples && m >= 4 && a >= 0) {
            ++computations;
            magnitudeSpectrum(samples + a, m, seg.values);
        }
    }
    seg.pointsWhenComputed = std::int32_t(P);
    return seg.values;
}

void drawFFTBelt(AdDialog& ad, int panel, kv::Canvas& cv, const kv::CanvasRect& B, double gain,
                 const std::function<kv::Color(int)>& lut)
{
    const int c = panel == 0 ? ad.dispChannel1 : ad.dispChannel2;
    if (c < 0 || c >= ad.channelCount || ad.hasNoData())
        return;
    const double dt = ad.samplingInterval();
    const std::int64_t L = fftSegmentLength(ad.fft.span, dt);
    const std::int64_t P = ad.samplesAvailable();
    const double fa = dt > 0 ? ad.shownFrom / dt : 1, fb = dt > 0 ? ad.shownTo / dt : 1;
    const std::int64_t ia = std::int64_t(std::trunc(fa)), ib = std::int64_t(std::trunc(fb));
    const std::int64_t qa = ia / L, qb = ib / L;
    const double fmax = std::min(100.0, dt > 0 ? 1 / dt : 100.0);
    const double H = B.height, W = B.width, bottom = B.minY();
    kv::CanvasStateScope keep(cv);
    cv.clipToRect(B);
    cv.setLineWidth(1);
    for (std::int64_t q = std::max<std::int64_t>(qa, 0); q <= qb && q * L < P; ++q) {
        const heapT<float>& spectrum = fftSegmentSpectrum(ad, c, q * L);
        const std::int64_t bins = spectrum.count();
        if (bins < 1)
            continue;
        const double xa = ib == ia ? 0 : double(q * L - ia) * W / double(ib - ia);
        const double xb = ib == ia ? 0 : double(std::min(q * L + L, P) - ia - 1) * W / double(ib - ia);
        auto rowOf = [&](std::int64_t k) {
            return fmax > 0 ? std::trunc(bottom + H / (double(k + 1) * dt * fmax)) : std::trunc(bottom);
        };
        double previous = rowOf(0), sum = 0;
        int counted = 0;
        for (std::int64_t k = 0; k < bins; ++k) {
            const double row = rowOf(k);
            if (row == previous || k == 0) {
                sum += spectrum.data()[k];
                ++counted;
                continue;
            }
            const int index = gain != 0 && counted > 0
                                  ? std::clamp(int(std::trunc(sum / counted * 255 / gain)), 0, 255)
                                  : 0;
            cv.setStrokeColor(lut ? lut(index) : kv::Color{index / 255.0, index / 255.0, index / 255.0, 1});
            kv::CanvasPath p;
            for (double y = previous; y > row; y -= 1) {
                p.moveTo(B.minX() + xa, y);
                p.lineTo(B.minX() + xb, y);
            }
            cv.strokePath(p);
            previous = row;
            sum = spectrum.data()[k];
            counted = 1;
        }
    }
}

// ---------------------------------------------------------------- the belts of the record window

namespace {

constexpr const char* widthKey = "AdFFTBeltWindowWidthSec";
constexpr const char* contrastKeys[2] = {"AdFFTBeltWindowWidthSecContrastLog1", "AdFFTBeltWindowWidthSecContrastLog2"};
constexpr double defaultWidth = 2, defaultContrast = 6;

}  // namespace

std::function<void(AdDialog&)>& AdDialog::fftBeltLayout()
{
    static std::function<void(AdDialog&)> f;
    return f;
}

std::function<void(AdDialog&)>& AdDialog::fftBeltRedisplay()
{
    static std::function<void(AdDialog&)> f;
    return f;
}

bool AdDialog::fftBeltShown(int panel) const
{
    const int c = panelChannel(panel);
    return c >= 0 && c < maxChannelCount && fft.chan[c].flag;
}

double AdDialog::fftBeltGain(int panel)
{
    kv::host::View* content = contentView();
    kv::host::View* f = content ? content->viewWithTag(panel == 0 ? 503 : 513) : nullptr;
    kv::host::DialogHost* d = kv::host::dialogHost();
    const double v = f && d ? d->doubleValue(f)
                            : Pref(std::string(contrastKeys[panel == 0 ? 0 : 1]), defaultContrast).doubleForKey(defaultContrast);
    return std::pow(10.0, v);
}

void AdDialog::layoutFFTBelts()
{
    if (fftBeltLayout())
        fftBeltLayout()(*this);
}

void AdDialog::redisplayFFTBelts()
{
    if (fftBeltRedisplay())
        fftBeltRedisplay()(*this);
}

bool AdDialog::fftBeltCommand(long tag)
{
    kv::host::View* content = contentView();
    kv::host::View* v = content ? content->viewWithTag(tag) : nullptr;
    kv::host::DialogHost* d = kv::host::dialogHost();
    switch (tag) {
    case 501:
    case 511: {
        const int c = panelChannel(tag == 501 ? 0 : 1);
        if (c >= 0 && c < maxChannelCount)
            fft.chan[c].flag = v && d && d->state(v) != 0;
        layoutFFTBelts();
        return true;
    }
    case 502:
    case 512: {
        const double w = v && d ? d->doubleValue(v) : fft.span;
        // A width that is not a positive number keeps the one in use.
        if (std::isfinite(w) && w > 0) {
            fft.span = w;
            Pref(std::string(widthKey), defaultWidth).setValue(kv::Value(w));
            fft.clearSegments();
        } else if (v && d) {
            d->setStringValue(v, stringf("%g", fft.span));
        }
        redisplayFFTBelts();
        return true;
    }
    case 503:
    case 513:
        if (v && d)
            Pref(std::string(contrastKeys[tag == 503 ? 0 : 1]), defaultContrast).setValue(kv::Value(d->doubleValue(v)));
        redisplayFFTBelts();
        return true;
    default: return false;
    }
}

void AdDialog::setupFFTBeltControls()
{
    kv::host::View* content = contentView();
    kv::host::DialogHost* d = kv::host::dialogHost();
    if (!content || !d)
        return;
    for (long tag : {501L, 511L})
        if (kv::host::View* v = content->viewWithTag(tag))
            d->setState(v, 0);
    auto number = [](const char* key, double fallback) {
        Pref p{std::string(key), kv::Value(fallback)};
        const double v = p.doubleForKey(fallback);
        p.setValue(kv::Value(v));  // a missing key is stored with its default
        return v;
    };
    const double width = double(float(number(widthKey, defaultWidth)));
    if (width > 0)
        fft.span = width;
    const double contrast[2] = {number(contrastKeys[0], defaultContrast), number(contrastKeys[1], defaultContrast)};
    for (long tag : {502L, 512L})
        if (kv::host::View* v = content->viewWithTag(tag))
            d->setStringValue(v, stringf("%g", width));
    if (kv::host::View* v = content->viewWithTag(503))
        d->setStringValue(v, stringf("%g", contrast[0]));
    if (kv::host::View* v = content->viewWithTag(513))
        d->setStringValue(v, stringf("%g", contrast[1]));
    for (long tag : {502L, 503L, 504L, 505L, 512L, 513L, 514L, 515L})
        if (kv::host::View* v = content->viewWithTag(tag))
            v->setHidden(true);
}
