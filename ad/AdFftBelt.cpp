#include "ad/AdFftBelt.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "ad/AdDialog.h"
#include "foundation/stringf.h"
#include "numeric/magnitudeSpectrum.h"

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
