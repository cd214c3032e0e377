#include "analysis/AutoRoiWatershed.h"

#include <algorithm>
#include <cmath>

#include "analysis/watershed.h"
#include "image/sequence/SeqImage.h"

vec2<int> clickPlacementRoiSize{10, 10};

template <class T>
std::int64_t placeRoisByWatershed(SeqImage& seq, matT<T> plane, vec2<int> origin, const unsigned char* mask,
                                  std::int64_t frameWidth, const AutoRoiWatershedSettings& settings)
{
    while (seq.rois().count() > 0)
        seq.rois().removeLast();
    const int w = std::max(settings.width, 1), h = std::max(settings.height, 1);
    clickPlacementRoiSize = {w, h};
    ParticleAnalysis segments;
    // an empty plane has no segments and places no ROI
    if (watershedParticleAnalysis(plane, &segments, true, 0, 0.95, 4) != 0)
        return seq.rois().count();
    const int bx = std::max(seq.binning.x, 1), by = std::max(seq.binning.y, 1);
    for (std::int64_t s = 0; s < segments.particles.count(); ++s) {
        const heapT<vec3<short>>& list = *segments.particles.at(s);
        if (list.count() < settings.minPixN || list.count() == 0)
            continue;
        // the first pixel of the list that holds the segment's maximum
        std::int64_t best = 0;
        for (std::int64_t i = 1; i < list.count(); ++i)
            if (plane.data()[list.data()[i].y * plane.strideX_ + list.data()[i].x] >
                plane.data()[list.data()[best].y * plane.strideX_ + list.data()[best].x])
                best = i;
        const vec3<short>& peak = list.data()[best];
        const double max = double(plane.data()[peak.y * plane.strideX_ + peak.x]);
        const std::int64_t px = std::int64_t(peak.x) + origin.x, py = std::int64_t(peak.y) + origin.y;
        if (mask) {
            const std::int64_t bit = py * frameWidth + px;
            if (bit >= 0 && (mask[bit >> 3] >> (bit & 7) & 1) != 0)
                continue;
        }
        if (!(max > settings.threshold))
            continue;
        const double x = double(bx * px - std::int64_t(std::trunc(double(w) * bx / 2)));
        const double y = double(by * py - std::int64_t(std::trunc(double(h) * by / 2)));
        seq.addRectRoi(rectT<double>(x, y, double(w) * bx, double(h) * by));
    }
    return seq.rois().count();
}

#define KD_AUTO_ROI_INSTANCE(T)                                                                                   \
    template std::int64_t placeRoisByWatershed<T>(SeqImage&, matT<T>, vec2<int>, const unsigned char*, std::int64_t, \
                                                 const AutoRoiWatershedSettings&);
KD_AUTO_ROI_INSTANCE(float)
KD_AUTO_ROI_INSTANCE(unsigned short)
KD_AUTO_ROI_INSTANCE(unsigned char)
KD_AUTO_ROI_INSTANCE(signed char)
KD_AUTO_ROI_INSTANCE(short)
KD_AUTO_ROI_INSTANCE(int)
