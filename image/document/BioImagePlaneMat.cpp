// One plane of an image as a matrix view in its own pixel type.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "image/document/BioImage.h"

template <class T>
matT<T> BioImage::planeMat(std::int64_t frame, std::int64_t channel, const rectT<int>* clip, std::int64_t z,
                           bool corrected, std::int64_t cacheSlot)
{
    const rectT<int> plane = subRect(0);
    const int x0 = plane.o.x, y0 = plane.o.y, w = plane.s.x, h = plane.s.y;
    int xc = x0, yc = y0, wc = w, hc = h;
    if (clip) {
        const int bx = binning.x ? binning.x : 1, by = binning.y ? binning.y : 1;
        const double cx = double(clip->o.x / bx), cy = double(clip->o.y / by);
        const double cw = double(clip->s.x / bx), ch = double(clip->s.y / by);
        // Both as real rectangles, normalised to their smaller corner.
        auto lo = [](double o, double s) { return s < 0 ? o + s : o; };
        const double ax0 = lo(cx, cw), ay0 = lo(cy, ch), ax1 = ax0 + std::fabs(cw), ay1 = ay0 + std::fabs(ch);
        const double bx0 = lo(x0, w), by0 = lo(y0, h), bx1 = bx0 + std::abs(w), by1 = by0 + std::abs(h);
        const double ix0 = std::max(ax0, bx0), iy0 = std::max(ay0, by0);
        const double ix1 = std::min(ax1, bx1), iy1 = std::min(ay1, by1);
        if (ix1 <= ix0 || iy1 <= iy0) {
            xc = yc = wc = hc = 0;
        } else {
            xc = int(std::trunc(ix0));
            yc = int(std::trunc(iy0));
            wc = int(std::trunc(ix1 - ix0));
            hc = int(std::trunc(iy1 - iy0));
        }
    }
    if (z < 0)
        z = std::max<std::int64_t>(0, std::min<std::int64_t>(planeCount - 1, currentZ));
    const void* pixels = corrected ? correctedFramePixels(frame, int(channel), 0, z,
                                                          cacheSlot < 0 ? channel : cacheSlot, false, nullptr)
                                   : frameData(frame, int(channel), 0, z);
    T* base = static_cast<T*>(const_cast<void*>(pixels));
    if (!base || wc <= 0 || hc <= 0)
        return matT<T>(nullptr, 0, 0, 0);
    T* first = base + (std::int64_t(yc - y0) * std::abs(w) + (xc - x0));
    return matT<T>(first, std::max(wc, 0), hc, std::max(wc, std::abs(w)), 0, 0);
}

template matT<float> BioImage::planeMat<float>(std::int64_t, std::int64_t, const rectT<int>*, std::int64_t, bool, std::int64_t);
template matT<unsigned short> BioImage::planeMat<unsigned short>(std::int64_t, std::int64_t, const rectT<int>*, std::int64_t, bool, std::int64_t);
template matT<unsigned char> BioImage::planeMat<unsigned char>(std::int64_t, std::int64_t, const rectT<int>*, std::int64_t, bool, std::int64_t);
template matT<signed char> BioImage::planeMat<signed char>(std::int64_t, std::int64_t, const rectT<int>*, std::int64_t, bool, std::int64_t);
template matT<short> BioImage::planeMat<short>(std::int64_t, std::int64_t, const rectT<int>*, std::int64_t, bool, std::int64_t);
template matT<int> BioImage::planeMat<int>(std::int64_t, std::int64_t, const rectT<int>*, std::int64_t, bool, std::int64_t);
