// Frame value fitting: a sub-image's mean, or each of its pixels, fitted against frame time.
#include <cmath>
#include <cstring>
#include <vector>

#include "image/document/BioImage.h"
#include "numeric/curveFit.h"
#include "platform/cancel.h"

// Type 1 is a least-squares line solved in closed form, with p0 the intercept and p1 the slope;
// types 2 and 3 go to fitCurve. Another type returns with success and the parameters untouched, so
// the caller must preset success.
void BioImage::fitFrameValues(const double* values, const double* times, std::int64_t count, int fitType, bool fresh,
                              unsigned char& success, float& p0, float& p1, float& p2)
{
    if (fitType == 1) {
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (std::int64_t k = 0; k < count; ++k) {
            sx += times[k];
            sy += values[k];
            sxx += times[k] * times[k];
            sxy += times[k] * values[k];
        }
        const double n = double(count);
        // Times 0, 1, 2 with values 1, 3, 5 give sx 3, sy 9, sxx 5 and sxy 13: the slope is (39 -
        // 27) / (15 - 9) = 2 and the intercept (9 - 6) / 3 = 1.
        const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);  // NaN for one frame: 0 / 0
        p1 = float(slope);
        p0 = float((sy - slope * sx) / n);
        success = 1;
        return;
    }
    if (fitType != 2 && fitType != 3)
        return;
    double p[3] = {p0, p1, p2};
    // The fit works on the copy p, so a failed one leaves the caller's parameters as they came in.
    if (fitCurve(times, values, count, p, fitType == 2 ? 5 : 2, fresh ? 1 : 0) == 0) {
        p0 = float(p[0]);
        p1 = float(p[1]);
        p2 = float(p[2]);
        success = 1;
    } else {
        success = 0;
    }
}

namespace {

// Sum of n values of a block as a double.
double sumOf(int type, const void* p, std::int64_t n)
{
    double s = 0;
    visitPixels(type, p, [&](const auto* v) {
        // Four partial sums run side by side. With n = 10 the first loop takes indexes 0 to 7 and
        // the second adds 8 and 9 to a.
        double a = 0, b = 0, c = 0, d = 0;
        std::int64_t k = 0;
        for (; k + 4 <= n; k += 4) {
            a += double(v[k]);
            b += double(v[k + 1]);
            c += double(v[k + 2]);
            d += double(v[k + 3]);
        }
        for (; k < n; ++k)
            a += double(v[k]);
        s = (a + b) + (c + d);
    });
    return s;
}

double valueAt(int type, const void* p, std::int64_t k)
{
    double out = 0;
    visitPixels(type, p, [&](const auto* v) { out = double(v[k]); });
    return out;
}

bool allFinite(const std::vector<double>& v)
{
    for (double x : v)
        if (!std::isfinite(x))
            return false;
    return true;
}

} // namespace

int BioImage::collectFrameValues(std::int64_t subImage, int channel, std::int64_t firstFrame, std::int64_t lastFrame,
                                 int fitType, int paramCount, bool fresh, heapT<unsigned char>& successes,
                                 heapT<float>* const* params, bool showProgress, bool perPixel)
{
    const std::int64_t frames = frameCount_;
    if (!databuf_valid || subImage < 0 || subImage >= subImageCount() || channel < 0 || frames < 1 ||
        channel >= frameComponents(0) || channel >= frameComponents(frames - 1) || paramCount < 0 || paramCount > 3)
        return 256;
    // Both ends are brought into the image and the last is kept at or after the first, so n is at
    // least 1. With 10 frames, a request for 7 to 99 becomes 7 to 9, and n is 3.
    firstFrame = std::clamp<std::int64_t>(firstFrame, 0, frames - 1);
    lastFrame = std::clamp<std::int64_t>(lastFrame, firstFrame, frames - 1);
    const std::int64_t n = lastFrame - firstFrame + 1;
    const rectT<int> r = subRect(subImage);
    const std::int64_t pixels = std::int64_t(std::abs(r.s.x)) * std::abs(r.s.y);
    const std::int64_t m = perPixel ? pixels : 1;

    for (int i = 0; i < paramCount; ++i) {
        if (!params[i])
            return 256;
        // A fresh run sizes the parameter arrays itself. Otherwise they hold the start values
        // fitAt reads, so their length must already match the number of fits.
        if (fresh) {
            if (std::int64_t st = params[i]->allocate(m, true))
                return int(st);
        } else if (params[i]->count() != m) {
            return 256;
        }
    }
    if (std::int64_t st = successes.allocate(m, true))
        return int(st);

    const std::size_t samples = static_cast<std::size_t>(n);
    std::vector<double> times(samples), values(samples);
    std::vector<const void*> blocks(samples);
    const std::int64_t z = std::min<std::int64_t>(currentZ, planeCount - 1);
    for (std::int64_t k = 0; k < n; ++k) {
        times[std::size_t(k)] = timeOfFrame(firstFrame + k);
        // The block pointers of all frames are gathered before the first fit and read until the
        // last one, so a block must stay in place while later frames are fetched.
        blocks[std::size_t(k)] = frameData(firstFrame + k, channel, subImage, z);
        if (!blocks[std::size_t(k)])
            return 256;
    }
    const int type = pixelType_();
    // Stands in for parameters beyond paramCount: they read as 0, and fitAt does not write them
    // back.
    float dummy = 0;
    auto param = [&](int i, std::int64_t at) -> float& {
        return i < paramCount ? (*params[i])[at] : dummy;
    };
    // One fit at index at; values whose samples are not all finite are not fitted.
    auto fitAt = [&](std::int64_t at) {
        if (!allFinite(values))
            return;
        float p[3] = {param(0, at), param(1, at), param(2, at)};
        // Stays 0 for a fit type that fitFrameValues does not handle.
        unsigned char ok = 0;
        fitFrameValues(values.data(), times.data(), n, fitType, fresh, ok, p[0], p[1], p[2]);
        successes[at] = ok;
        for (int i = 0; i < paramCount; ++i)
            param(i, at) = p[i];
    };

    if (!perPixel) {
        // The mean of each frame is one sample of a single fit; a sub-image without pixels counts
        // as 0 instead of dividing by zero.
        for (std::int64_t k = 0; k < n; ++k)
            values[std::size_t(k)] = pixels > 0 ? sumOf(type, blocks[std::size_t(k)], pixels) / double(pixels) : 0;
        fitAt(0);
        return 0;
    }
    for (std::int64_t at = 0; at < pixels; ++at) {
        if (showProgress && kv::cancelRequested())
            return 257;  // what was fitted so far stays
        for (std::int64_t k = 0; k < n; ++k)
            values[std::size_t(k)] = valueAt(type, blocks[std::size_t(k)], at);
        fitAt(at);
    }
    return 0;
}
