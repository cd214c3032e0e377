#include "plot/correlation/scanImage.h"

#include <algorithm>
#include <cmath>

namespace kv::corr {

template <class T>
int buildScanLineImage(ScanImageSettings& s, const T* samples, std::int64_t count, std::int64_t stride,
                       double intervalMs, bool autoPhase, ScanLineImage& out)
{
    out = ScanLineImage();
    s.sampleInterval = intervalMs;
    const double lines = s.lineN;
    if (!(lines >= 500) || count <= 0 || !(intervalMs > 0))
        return 256;
    const double P = double(count) * intervalMs / lines;
    const std::int64_t B = std::int64_t(std::trunc(lines / 500));
    const std::int64_t W = std::int64_t(std::trunc(lines / double(B)));
    const std::int64_t H = std::int64_t(std::trunc(double(count) / lines));
    if (W <= 0 || H <= 0)
        return 256;
    auto sample = [&](std::int64_t k) -> double { return k >= 0 && k < count ? double(samples[k * stride]) : 0.0; };
    auto lineStart = [&](std::int64_t L) {
        const std::int64_t O = std::int64_t(std::trunc(std::fmod(s.lineOffset, P) / intervalMs));
        return O + std::int64_t(std::trunc(double(L) * P / intervalMs));
    };
    if (autoPhase) {
        std::vector<double> profile(static_cast<std::size_t>(H), 0.0);
        for (std::int64_t L = 0; L < W * B; ++L) {
            const std::int64_t a = lineStart(L);
            for (std::int64_t j = 0; j < H; ++j)
                profile[std::size_t(j)] += sample(a + j);
        }
        std::int64_t h = 0;
        for (std::int64_t j = 1; j < H; ++j)
            if (profile[std::size_t(j)] > profile[std::size_t(h)])
                h = j;
        double offset = std::fmod(double(h) * intervalMs + s.lineOffset - P / 2, P);
        if (offset < 0)
            offset += P;
        s.lineOffset = offset;
        if (s.secondWindowOfsMs > 0) {
            std::int64_t candidate = -1;
            double best = 0;
            for (int dir : {-1, 1}) {
                double previous = profile[std::size_t(h)];
                int run = 0;
                for (std::int64_t j = h + dir; j >= 0 && j < H; j += dir) {
                    const double v = profile[std::size_t(j)];
                    run = v >= previous ? run + 1 : 0;
                    if (run >= 3 && v > best) {
                        best = v;
                        candidate = j;
                    }
                    previous = v;
                }
            }
            if (candidate >= 0)
                s.secondWindowOfsMs = double(candidate - h) * intervalMs;
        }
    }
    out.width = W;
    out.height = H;
    out.linesPerColumn = B;
    out.pixels.assign(std::size_t(W * H), 0);
    for (std::int64_t c = 0; c < W; ++c)
        for (std::int64_t L = c * B; L < c * B + B; ++L) {
            const std::int64_t a = lineStart(L);
            for (std::int64_t j = 0; j < H; ++j) {
                std::int16_t& px = out.pixels[std::size_t(j * W + c)];
                px = std::int16_t(std::int32_t(px) + std::int32_t(std::int16_t(sample(a + j))));
            }
        }
    const std::int64_t K = std::max<std::int32_t>(s.frameNForCount, 1);
    out.firstWindowTop = double(H / 2 - K / 2);
    out.windowHeight = double(K - 1);
    out.secondWindowTop = s.secondWindowOfsMs > 0 ? out.firstWindowTop + s.secondWindowOfsMs / intervalMs : -1;
    return 0;
}

#define KV_SCAN_IMAGE(T)                                                                                            \
    template int buildScanLineImage<T>(ScanImageSettings&, const T*, std::int64_t, std::int64_t, double, bool,      \
                                       ScanLineImage&);
KV_SCAN_IMAGE(std::uint8_t)
KV_SCAN_IMAGE(std::int8_t)
KV_SCAN_IMAGE(std::uint16_t)
KV_SCAN_IMAGE(std::int16_t)
KV_SCAN_IMAGE(std::int32_t)
KV_SCAN_IMAGE(float)
KV_SCAN_IMAGE(double)
#undef KV_SCAN_IMAGE

} // namespace kv::corr
