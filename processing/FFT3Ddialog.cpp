#include "processing/FFT3Ddialog.h"

#include <algorithm>
#include <cstdio>

#include "platform/dispatch.h"

FFT3DdialogT::Param FFT3DdialogT::sharedParam;

FFT3DdialogT::Extent FFT3DdialogT::axisExtent(std::int64_t n, bool powerOfTwo, bool pad)
{
    Extent e;
    e.n = std::max<std::int64_t>(n < 0 ? -n : n, 1);
    e.f = e.n;
    if (powerOfTwo && e.n >= 2) {
        std::int64_t p = 1;
        while (p < e.n)
            p <<= 1;
        if (pad) {
            e.f = p;
            e.o = (p - e.n) / 2;
        } else {
            e.f = p / 2;
        }
    }
    e.u = std::min(e.n, e.f);
    return e;
}

void FFT3DdialogT::removeBands(fft3dT<float>& volume, const Param& p)
{
    complexT<float>* base = volume.data();
    if (!base)
        return;
    const std::int64_t F[3] = {volume.w_, volume.h_, volume.d_};
    // cL[b][a], cH[b][a]: 1 / cutoff^2 of band b on axis a, 0 when disabled
    double cL[2][3] = {}, cH[2][3] = {};
    for (int b = 0; b < 2; ++b)
        for (int a = 0; a < 3; ++a) {
            const Band& band = (a == 1 && p.yBandSameAsX[b]) ? p.axis[0].band[b] : p.axis[a].band[b];
            if (!band.enabled)
                continue;
            const double f = double(F[a]);
            const double L = std::max(f / 2 * band.low, 0.5 / f);
            const double H = std::max(f / 2 * band.high, 0.5 / f);
            cL[b][a] = 1 / (L * L);
            cH[b][a] = 1 / (H * H);
        }
    auto sq = [](std::int64_t i, std::int64_t f) {
        const std::int64_t d = i < f / 2 ? i : f - i;
        return double(d) * double(d);
    };
    const std::int64_t rs = volume.strideX_, ps = volume.strideY_ * rs;
    kv::dispatch::parallelFor(std::size_t(F[2]), [&](std::size_t kk) {
        const std::int64_t k = std::int64_t(kk);
        const double dz = sq(k, F[2]);
        for (std::int64_t j = 0; j < F[1]; ++j) {
            const double dy = sq(j, F[1]);
            complexT<float>* row = base + k * ps + j * rs;
            for (std::int64_t i = 0; i < F[0]; ++i) {
                const double dx = sq(i, F[0]);
                for (int b = 0; b < 2; ++b) {
                    const double inner = dx * cL[b][0] + dy * cL[b][1] + dz * cL[b][2];
                    const double outer = dx * cH[b][0] + dy * cH[b][1] + dz * cH[b][2];
                    if (inner > 1 && outer < 1) {
                        row[i] = {0, 0};
                        break;
                    }
                }
            }
        }
    });
}

bool FFT3DdialogT::filterVolume(fft3dT<float>& volume, const Param& p)
{
    bool done = volume.transform(true);
    if (p.spectrum) {
        volume.swapHalves();
        return done;
    }
    removeBands(volume, p);
    return volume.transform(false) && done;
}

std::string FFT3DdialogT::cutoffComment(const Param& p)
{
    std::string s = "FFT cutoff: ";
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 2; ++b) {
            const Band& band = p.axis[a].band[b];
            if (band.enabled) {
                char buf[96];
                std::snprintf(buf, sizeof buf, "(%.2f-%.2f)", band.low * 100, band.high * 100);
                s += buf;
            } else {
                s += "(-)";
            }
        }
    if (s.size() > 127)
        s.resize(127);
    return s;
}
