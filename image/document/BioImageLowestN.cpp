// Float frames with every pixel replaced by the mean of the lowest N values of
// its window, cached per channel inside the image.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "image/document/BioImage.h"
#include "numeric/lowestNMean.h"

namespace {

// The fields from filtered to timeFraction form the key that planes was computed for, and bit c of
// validChannels tells that channel c has been filled. Channel c starts at float c * n, so with 100
// pixels per frame channel 2 starts at 200.
struct LowestNCache : BioImage::OwnedPart {
    heapT<float> planes;
    std::uint32_t validChannels = 0;
    bool filtered = false;
    std::int64_t frame = -1;
    vec2<std::int32_t> window{0, 0};
    std::int32_t count = 0;
    std::int64_t timeSeconds = 0;
    std::uint16_t timeFraction = 0;
};

}  // namespace

std::int64_t BioImage::planeCountOfFrame(std::int64_t f) const
{
    const std::int64_t channels = wavelengthCount;
    if (f == 0 && (expFlags & expDark))
        return channels;
    // aux counts the leading frames that hold a single plane. With three channels and only bits 2
    // and 3 of expFlags set among those tested, aux is 2: frame 1 has one plane, frame 2 has three
    // unless it lies past the last frame.
    int aux = 0;
    for (int bit : {0, 2, 3, 4})
        aux += (expFlags >> bit) & 1;
    if (firstF2 && channels == 1)
        ++aux;
    if (f < aux)
        return 1;
    std::int64_t last = frameCount() - 1;
    if (lastF2 && channels == 1)
        --last;
    if (f > last)
        return 1;
    return channels;
}

int BioImage::lowestNMeanFrame(std::int64_t f, std::int32_t c, heapT<float>& out, vec2<std::int32_t> window,
                               std::int32_t lowestN)
{
    const std::int64_t n = pixelsPerFrame();
    if (f < 0)
        f = currentFrame;
    const std::int64_t planes = planeCountOfFrame(f);
    if (n <= 0 || out.allocate(n, false) != 0)
        return kStatusError;

    // Held until the return, so that the key test, the computation and the store are one step for
    // threads asking for different frames or windows.
    std::lock_guard lock(lowestNCacheLock);
    // A channel without a place in the cache is computed but not kept.
    const bool cacheable = c >= 0 && c < 32 && c < planes;
    LowestNCache* cache = nullptr;
    if (cacheable) {
        if (!lowestNCache)
            lowestNCache = std::make_unique<LowestNCache>();
        cache = static_cast<LowestNCache*>(lowestNCache.get());
        // The count matters only while filtering: with lowestN below 1 the pixels are merely
        // converted to float, whatever its value.
        const bool stale = cache->filtered != (lowestN > 0) || cache->frame != f || cache->window.x != window.x ||
                           cache->window.y != window.y || (lowestN > 0 && cache->count != lowestN) ||
                           cache->timeSeconds != exp_time || cache->timeFraction != exp_time_subsec;
        if (stale || cache->planes.count() != planes * n) {
            // One key serves all channels, so a change of key or size invalidates every channel,
            // not just c.
            cache->validChannels = 0;
            if (cache->planes.count() != planes * n && cache->planes.allocate(planes * n, false) != 0) {
                // No frame number from 0 up equals -1, so the next such request finds the key
                // stale and tries the allocation again.
                cache->frame = -1;
                return kStatusError;
            }
        } else if (cache->validChannels & (1u << c)) {
            std::memcpy(out.data(), cache->planes.data() + c * n, std::size_t(n) * sizeof(float));
            return 0;
        }
    }

    std::int64_t at = 0;
    const std::int64_t subs = std::max<std::int64_t>(subImageCount(), 1);
    for (std::int64_t s = 0; s < subs && at < n; ++s) {
        const rectT<int> r = subRect(s);
        const std::int32_t w = std::abs(r.s.x), h = std::abs(r.s.y);
        if (at + std::int64_t(w) * h > n)
            break;
        const void* p = correctedFramePixels(f, c, s, currentZ);
        float* dst = out.data() + at;
        if (p) {
            // The window is fitted to the sub-image: 9 on a width of 5 becomes 5, and 0 becomes 1.
            // The cache key keeps the window as it was requested.
            std::int32_t wx = std::min(window.x, std::max(w, 1)), wy = std::min(window.y, std::max(h, 1));
            if (w >= 1)
                wx = std::max(wx, 1);
            if (h >= 1)
                wy = std::max(wy, 1);
            visitPixels(pixelType_(), p, [&](auto* v) {
                using T = std::remove_cv_t<std::remove_pointer_t<decltype(v)>>;
                if (lowestN < 1) {
                    for (std::int64_t i = 0; i < std::int64_t(w) * h; ++i)
                        dst[i] = float(v[i]);
                } else {
                    lowestNMean<T>(v, 1, 0, dst, w, h, w, wx, wy, lowestN);
                }
            });
        }
        // Advances even when the sub-image gave no pixels, so that the later ones still land at
        // their own place in the frame.
        at += std::int64_t(w) * h;
    }

    if (cache) {
        cache->filtered = lowestN > 0;
        cache->frame = f;
        cache->window = window;
        cache->count = lowestN;
        cache->timeSeconds = exp_time;
        cache->timeFraction = exp_time_subsec;
        cache->validChannels |= 1u << c;
        std::memcpy(cache->planes.data() + c * n, out.data(), std::size_t(n) * sizeof(float));
    }
    return 0;
}
