// The smoothed F0 image: the per-pixel baseline a single-wavelength ratio
// divides by when F0 comes from the image itself rather than from ROI means.
//
// For a channel it is
//   - lowest-N value 0: the per-pixel mean over the image's F0 window (the ratio
//     parameters' F0 start frame and frame count), smoothed by an nx x ny box;
//   - lowest-N value N > 0: per pixel, the mean of the N smallest box-smoothed
//     values over all usable frames (every frame when there are fewer).
// The box covers columns x - (nx - 1) / 2 ... x + nx / 2 and the rows likewise;
// at the edges of a sub-image it is clipped to the sub-image, and the mean is
// over the pixels it still covers. Sub-images are smoothed each on its own and
// laid out one after the other, as the frame stores them. The image is the same
// for every frame, so one computation serves a whole pass; it is cached in the
// image and dropped whenever the pixels change (the correction state's
// "changed" path). The key holds the window, the plane and the corrections the
// frames are read with, so a change of the F0 parameters, of the current plane
// or of the display filter (or another correction) computes a new image.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>

#include "image/document/BioImage.h"

namespace {

struct F0Key {
    int channel = 0, nx = 1, ny = 1, lowestN = 0;
    std::int64_t z = 0, first = 0, last = 0, pixels = 0;
    // What the frames are read with (display filter, outlier removal,
    // bleaching and depth corrections, unmixing): another choice is another image.
    BioImage::DeformCorrectT::Param corrections;
    bool operator==(const F0Key& o) const
    {
        return channel == o.channel && nx == o.nx && ny == o.ny && lowestN == o.lowestN && z == o.z &&
               first == o.first && last == o.last && pixels == o.pixels &&
               BioImage::DeformCorrectT::sameRequest(corrections, o.corrections);
    }
};

struct F0Cache : BioImage::OwnedPart {
    struct Entry {
        F0Key key;
        std::shared_ptr<heapT<float>> pixels;
    };
    static constexpr std::size_t keep = 4;  // the most recent images, oldest first
    std::vector<Entry> entries;
    std::vector<F0Key> computing;
    std::uint64_t generation = 0;  // counts the drops, so a stale result is not stored
    std::condition_variable finished;
};

// The box means of a w x h plane, in place. line holds max(w, h) + 1 values and
// rows w x h values.
void boxSmooth(float* plane, std::int64_t w, std::int64_t h, int nx, int ny, double* line, double* rows)
{
    const std::int64_t bx = (nx - 1) / 2, ax = nx / 2, by = (ny - 1) / 2, ay = ny / 2;
    for (std::int64_t y = 0; y < h; ++y) {
        const float* in = plane + y * w;
        line[0] = 0;
        for (std::int64_t x = 0; x < w; ++x)
            line[x + 1] = line[x] + double(in[x]);
        for (std::int64_t x = 0; x < w; ++x) {
            const std::int64_t lo = std::max<std::int64_t>(0, x - bx), hi = std::min(w, x + ax + 1);
            rows[y * w + x] = (line[hi] - line[lo]) / double(hi - lo);
        }
    }
    for (std::int64_t x = 0; x < w; ++x) {
        line[0] = 0;
        for (std::int64_t y = 0; y < h; ++y)
            line[y + 1] = line[y] + rows[y * w + x];
        for (std::int64_t y = 0; y < h; ++y) {
            const std::int64_t lo = std::max<std::int64_t>(0, y - by), hi = std::min(h, y + ay + 1);
            plane[y * w + x] = float((line[hi] - line[lo]) / double(hi - lo));
        }
    }
}

// Keeps the n smallest values seen at each pixel, ascending; filled of them are set.
void keepLowest(float* lowest, const float* plane, std::int64_t pixels, int n, int filled)
{
    for (std::int64_t i = 0; i < pixels; ++i) {
        float* l = lowest + i * n;
        const float v = plane[i];
        int k = filled < n ? filled : n - 1;
        if (filled >= n && !(v < l[k]))
            continue;
        for (; k > 0 && v < l[k - 1]; --k)
            l[k] = l[k - 1];
        l[k] = v;
    }
}

} // namespace

int BioImage::f0Image(std::int64_t frame, int channel, heapT<float>& out, int nx, int ny, int lowestN)
{
    if (!elopDatabuf.data() || frame < 0 || frame >= frameCount_ || channel < 0 || channel >= wavelengthCount)
        return kStatusError;
    if (fixedPixelCount > 0)
        return kStatusNotSupported;  // a point list has no neighbourhood to smooth over
    const std::int64_t subs = subImageCount();
    auto sizeOf = [&](std::int64_t s) {
        const rectT<int> r = subRect(s);
        return std::pair<std::int64_t, std::int64_t>(std::abs(r.s.x), std::abs(r.s.y));
    };
    std::int64_t total = 0, widest = 0;
    for (std::int64_t s = 0; s < subs; ++s) {
        const auto [w, h] = sizeOf(s);
        total += w * h;
        widest = std::max({widest, w, h});
    }
    if (total <= 0)
        return kStatusError;

    F0Key key;
    key.channel = channel;
    key.nx = std::max(nx, 1);
    key.ny = std::max(ny, 1);
    key.lowestN = std::max(lowestN, 0);
    key.z = std::clamp<std::int64_t>(currentZ, 0, std::max(planeCount - 1, 0));
    key.pixels = total;
    if (key.lowestN == 0) {
        key.first = ratioParams.f0Frame();
        key.last = std::min(key.first + std::max<std::int64_t>(ratioParams.f0AverageFrameN(), 1), frameCount_) - 1;
    } else {
        key.first = auxFrameCount();
        key.last = frameCount_ - 1 - trailingFrameCount();
    }
    if (key.first < 0 || key.last < key.first)
        return kStatusError;
    key.corrections = DeformCorrectT::requestFor(*this, key.first, channel, key.z, false);

    auto deliver = [&](const heapT<float>& f0) -> int {
        if (out.allocate(total, false) != 0)
            return kStatusError;
        std::memcpy(out.data(), f0.data(), std::size_t(total) * sizeof(float));
        return 0;
    };

    std::unique_lock lock(f0CacheLock);
    if (!f0Cache)
        f0Cache = std::make_unique<F0Cache>();
    auto& cache = static_cast<F0Cache&>(*f0Cache);
    // Frames measured in parallel ask for the same image: one computes, the others wait for it.
    cache.finished.wait(lock, [&] {
        return std::find(cache.computing.begin(), cache.computing.end(), key) == cache.computing.end();
    });
    for (const auto& e : cache.entries)
        if (e.key == key)
            return deliver(*e.pixels);
    cache.computing.push_back(key);
    const std::uint64_t generation = cache.generation;
    lock.unlock();

    // The computation reads frames without the cache lock held: a background
    // load that drops the cache meanwhile is never kept waiting.
    auto result = std::make_shared<heapT<float>>();
    int st = result->allocate(total, true) == 0 ? 0 : kStatusError;
    const std::int64_t frames = key.last - key.first + 1;
    const int n = int(std::min<std::int64_t>(key.lowestN, frames));
    heapT<float> plane, lowest;
    heapT<double> line, rows;
    if (st == 0 && (plane.allocate(total, false) != 0 || line.allocate(widest + 1, false) != 0 ||
                    rows.allocate(total, false) != 0 || (n > 0 && lowest.allocate(total * n, false) != 0)))
        st = kStatusError;
    heapT<double> sum;
    if (st == 0 && n == 0 && sum.allocate(total, true) != 0)
        st = kStatusError;
    DeformCorrectT::ImgBufT scratch;  // the frame reads keep to their own correction entry
    for (std::int64_t f = key.first; st == 0 && f <= key.last; ++f) {
        std::int64_t at = 0;
        for (std::int64_t s = 0; st == 0 && s < subs; ++s) {
            // Plain variables, not a structured binding: the pixel visitor captures them.
            const std::int64_t w = sizeOf(s).first, h = sizeOf(s).second;
            const void* p = correctedFramePixels(f, channel, s, key.z, channel, false, &scratch);
            float* dst = plane.data() + at;
            if (!p || !visitPixels(pixelType_(), p, [&](auto* v) {
                    for (std::int64_t i = 0; i < w * h; ++i)
                        dst[i] = float(v[i]);
                }))
                st = kStatusError;
            else if (n > 0)
                boxSmooth(dst, w, h, key.nx, key.ny, line.data(), rows.data());
            at += w * h;
        }
        if (st != 0)
            break;
        if (n > 0) {
            keepLowest(lowest.data(), plane.data(), total, n, int(std::min<std::int64_t>(f - key.first, n)));
        } else {
            for (std::int64_t i = 0; i < total; ++i)
                sum.data()[i] += double(plane.data()[i]);
        }
    }
    if (st == 0) {
        float* o = result->data();
        if (n > 0) {
            for (std::int64_t i = 0; i < total; ++i) {
                double s = 0;
                for (int k = 0; k < n; ++k)
                    s += double(lowest.data()[i * n + k]);
                o[i] = float(s / n);
            }
        } else {
            for (std::int64_t i = 0; i < total; ++i)
                o[i] = float(sum.data()[i] / double(frames));
            std::int64_t at = 0;
            for (std::int64_t s = 0; s < subs; ++s) {
                const auto [w, h] = sizeOf(s);
                boxSmooth(o + at, w, h, key.nx, key.ny, line.data(), rows.data());
                at += w * h;
            }
        }
    }

    lock.lock();
    cache.computing.erase(std::find(cache.computing.begin(), cache.computing.end(), key));
    if (st == 0 && cache.generation == generation) {
        if (cache.entries.size() >= F0Cache::keep)
            cache.entries.erase(cache.entries.begin());
        cache.entries.push_back({key, result});
    }
    lock.unlock();
    cache.finished.notify_all();
    return st == 0 ? deliver(*result) : st;
}

void BioImage::dropF0Images()
{
    std::lock_guard lock(f0CacheLock);
    if (auto* cache = static_cast<F0Cache*>(f0Cache.get())) {
        cache->entries.clear();
        ++cache->generation;
    }
}
