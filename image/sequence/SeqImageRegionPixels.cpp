// The computed display-mode values of a sequence: ratio, F/F0 and its
// variants, calcium concentration, one region of a frame at a time.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImageBackground.h"

namespace {

using ImgBufT = BioImage::DeformCorrectT::ImgBufT;

// A plane of values of one element type, or none; or the float mean of frames
// made a run at a time as the conversion reaches it.
struct Plane {
    const void* p = nullptr;
    bool isFloat = false;  // float values (smoothed), else the image's element type
    bool averaged = false;
    std::vector<const void*> frames;  // the averaged frames (none for a frame that was not read)
    float scale = 0;                  // 1 / the number of frames averaged
    bool present() const { return p || averaged; }
};

// Values start ... start + n - 1 of an averaged plane: the frames' values
// times the scale, added frame after frame as whole-region averaging adds them.
template <class T>
[[gnu::always_inline]] inline void averageRun(const Plane& s, std::int64_t start, std::int64_t n, float* dst)
{
    bool firstDone = false;
    for (const void* fp : s.frames) {
        if (!fp)
            continue;
        const T* v = static_cast<const T*>(fp) + start;
        if (firstDone)
            for (std::int64_t i = 0; i < n; ++i)
                dst[i] = dst[i] + float(v[i]) * s.scale;
        else
            for (std::int64_t i = 0; i < n; ++i)
                dst[i] = float(v[i]) * s.scale;
        firstDone = true;
    }
    if (!firstDone)
        std::fill(dst, dst + n, 0.0f);
}

// The per-pixel conversion, its settings read once per call.
struct Conversion {
    int mode = 0;             // the ratio conversion mode
    bool hasDen = false;      // a denominator (second channel, F2 frame or F0) exists
    bool cutoff = false;      // dim numerators become 0
    float rawLow = 0;         // the numerator's lower display limit in raw display
    bool autoMask = false;
    float threshold = 0;      // ratio threshold of the denominator channel
    float maskValue = 0;      // the displayed mode's lower display limit
    bool calcium = false;
    bool fluo = false;        // the single-wavelength dye formula of the traces
    float a = 0, lo = 0, hi = 0;
    float sign = 1;           // -1 with the inverted sign, times 100 for percent
    bool log = false;

    // One value; a value put in place by a threshold rule is kept in replaced.
    float operator()(float N, float D, float bN, float bD, float& replaced) const
    {
        const float d = hasDen ? D - bD : 0.0f;
        float v;
        if (cutoff && N <= rawLow) {
            v = 0;
            replaced = v;
        } else {
            v = N - bN;
            if (mode == 3) {
                v = v - d;
            } else if (mode != 0) {
                if (autoMask && d <= threshold) {
                    v = maskValue;
                    replaced = v;
                } else {
                    v = d != 0 ? v / d : 0.0f;
                    if (mode == 2)
                        v = v - 1;
                }
            }
        }
        if (calcium) {
            const float q = hi - v;
            v = q != 0 ? (v - lo) * a / q : 0.0f;
        } else {
            v *= sign;
        }
        if (log)
            v = v > 0 ? std::log10(v) : 0.0f;
        return v;
    }
    // The plain quotient of a ratio mode: no threshold, calcium or log step.
    bool plainQuotient() const
    {
        return hasDen && !cutoff && !autoMask && !calcium && !log && mode != 0 && mode != 3;
    }
};

template <class T, class N, class D>
[[gnu::always_inline]] inline void convertRun(const Conversion& cv, const N* num, const D* den, const T* bgN, const T* bgD, float vN, float vD,
                float* out, std::int64_t first, std::int64_t count, float& replaced)
{
    if (den && cv.plainQuotient() && !bgN && !bgD) {
        // The common ratio: the same steps as the general conversion, without
        // its branches, so that the loop is vectorised.
        // The choices for a zero denominator are made on the bits (the
        // compiler does not turn choices around a division into vector code).
        const float minus = cv.mode == 2 ? 1.0f : 0.0f;
        const std::uint32_t one = std::bit_cast<std::uint32_t>(1.0f);
        for (std::int64_t i = 0; i < count; ++i) {
            const float d = float(den[first + i]) - vD;
            const std::uint32_t keep = 0u - std::uint32_t(d != 0);  // all ones unless d is 0
            const float safe = std::bit_cast<float>((std::bit_cast<std::uint32_t>(d) & keep) | (one & ~keep));
            const float q = (float(num[first + i]) - vN) / safe;
            out[i] = (std::bit_cast<float>(std::bit_cast<std::uint32_t>(q) & keep) - minus) * cv.sign;
        }
        return;
    }
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t k = first + i;
        const float n = float(num[k]);
        const float d = den ? float(den[k]) : 0.0f;
        const float bn = bgN ? float(bgN[k]) : vN;
        const float bd = bgD ? float(bgD[k]) : vD;
        out[i] = cv(n, d, bn, bd, replaced);
    }
}

template <class T>
[[gnu::always_inline]] inline void convertPlanes(const Conversion& cv, Plane num, Plane den, const T* bgN, const T* bgD, float vN, float vD,
                   float* out, std::int64_t first, std::int64_t count, float& replaced)
{
    auto withDen = [&](const auto* n) __attribute__((always_inline)) {
        if (!den.p) {
            // No denominator: the numerator alone (the den values are never read).
            convertRun<T>(cv, n, static_cast<const float*>(nullptr), bgN, bgD, vN, vD, out, first, count, replaced);
        } else if (den.isFloat) {
            convertRun<T>(cv, n, static_cast<const float*>(den.p), bgN, bgD, vN, vD, out, first, count, replaced);
        } else {
            convertRun<T>(cv, n, static_cast<const T*>(den.p), bgN, bgD, vN, vD, out, first, count, replaced);
        }
    };
    if (num.isFloat)
        withDen(static_cast<const float*>(num.p));
    else
        withDen(static_cast<const T*>(num.p));
}

// The values first ... first + count - 1 of the region, run by run: runs
// that stay in the cache, averaged frames summed a run at a time.
template <class T>
[[gnu::always_inline]] inline void convertRegionRuns(const Conversion& cv, const Plane& numPlane,
                                                     const Plane& denPlane, const T* bn, const T* bd, float vN,
                                                     float vD, float* o, std::int64_t first, std::int64_t count,
                                                     float& replaced)
{
    constexpr std::int64_t run = 2048;
    float numRun[run], denRun[run];
    auto at = [](const Plane& s, std::int64_t k, float* buffer, std::int64_t len) {
        Plane r;
        if (s.averaged) {
            averageRun<T>(s, k, len, buffer);
            r.p = buffer;
            r.isFloat = true;
        } else if (s.p) {
            r.p = s.isFloat ? static_cast<const void*>(static_cast<const float*>(s.p) + k)
                            : static_cast<const void*>(static_cast<const T*>(s.p) + k);
            r.isFloat = s.isFloat;
        }
        return r;
    };
    for (std::int64_t k = first; k < first + count; k += run) {
        const std::int64_t len = std::min(run, first + count - k);
        convertPlanes<T>(cv, at(numPlane, k, numRun, len), at(denPlane, k, denRun, len), bn ? bn + k : nullptr,
                         bd ? bd + k : nullptr, vN, vD, o + (k - first), 0, len, replaced);
    }
}

// The same code for processors with 256-bit vectors (the same operations on
// each value, so the same results).
template <class T>
void convertRegionRunsDefault(const Conversion& cv, const Plane& numPlane, const Plane& denPlane, const T* bn,
                              const T* bd, float vN, float vD, float* o, std::int64_t first, std::int64_t count,
                              float& replaced)
{
    convertRegionRuns<T>(cv, numPlane, denPlane, bn, bd, vN, vD, o, first, count, replaced);
}

template <class T>
__attribute__((target("avx2"))) void convertRegionRunsAvx2(const Conversion& cv, const Plane& numPlane,
                                                           const Plane& denPlane, const T* bn, const T* bd,
                                                           float vN, float vD, float* o, std::int64_t first,
                                                           std::int64_t count, float& replaced)
{
    convertRegionRuns<T>(cv, numPlane, denPlane, bn, bd, vN, vD, o, first, count, replaced);
}

// The denominator interpolated in time between two frames, kept in the element
// type (integers truncate the step toward zero).
template <class T>
void interpolateFrames(const T* first, const T* last, std::int64_t n, std::int64_t dt, std::int64_t span, T* out)
{
    for (std::int64_t i = 0; i < n; ++i) {
        if constexpr (std::is_floating_point_v<T>) {
            out[i] = first[i] + (last[i] - first[i]) * float(dt) / float(span);
        } else {
            const __int128 diff = __int128(last[i]) - __int128(first[i]);
            out[i] = T(__int128(first[i]) + diff * dt / span);
        }
    }
}

// Reads a frame of a channel through a holder of the call, so that it never
// takes the place of another frame cached in a shared slot.
const void* readFrame(SeqImage& im, std::vector<std::unique_ptr<ImgBufT>>& holders, std::int64_t f, int channel,
                      std::int64_t region, std::int64_t z)
{
    holders.push_back(std::make_unique<ImgBufT>());
    return im.correctedFramePixels(f, channel, region, z, 0, false, holders.back().get());
}

// The mean of count frames of a channel from firstFrame on, frames marked
// excluded left out, as the image's frame copy averages them.
Plane averagedFrames(SeqImage& im, std::vector<std::unique_ptr<ImgBufT>>& holders, std::int64_t region,
                     std::int64_t firstFrame, std::int64_t count, int channel, std::int64_t z)
{
    Plane s;
    s.averaged = true;
    const std::int64_t frames = im.frameCount();
    const std::int64_t first = std::clamp<std::int64_t>(firstFrame, 0, frames - 1);
    const std::int64_t last = std::max<std::int64_t>(std::min(first + count - 1, frames - 1), 0);
    std::int64_t n = 0;
    for (std::int64_t f = first; f <= last; ++f)
        if (!im.isFrameSkipped(f)) {
            ++n;
            s.frames.push_back(readFrame(im, holders, f, channel, region, z));
        }
    s.scale = n > 0 ? 1.0f / float(n) : 0.0f;
    return s;
}

} // namespace

int SeqImage::resizeCorrectionBuffers(std::int64_t n)
{
    std::lock_guard guard(bufferSet.listLock);
    refsT<ImgBufT>& list = bufferSet.entries;
    while (list.count() > n && list.count() > 0)
        list.removeLast();
    while (list.count() < n)
        if (!list.addNew())
            return kStatusError;
    return 0;
}

bool SeqImage::usesReferenceImageF0()
{
    const RatioParams& p = ratioParams;
    if (p.f0mode != 3)
        return false;
    const bool normalising = p.ratioMode >= 1 && p.ratioMode <= 3;
    if (!(normalising || (p.ratioMode != 0 && !isTwoWavelength(*this))))
        return false;
    return externalF0Image() != nullptr;
}

int SeqImage::getRegionPixels(int displayMode, std::int64_t frame, std::int64_t region, int channelArg,
                              heapT<float>& out, const vec2<int>* point, float* replacement)
{
    if (replacement)
        *replacement = std::numeric_limits<float>::quiet_NaN();
    const RatioParams& rp = ratioParams;
    if (rp.ratioMode == 6)
        return BioImage::getRegionPixels(displayMode, frame, region, channelArg, out, point, replacement);
    if (region < 0 || region >= subImageCount() || refusesComputedFrame(frame))
        return kStatusError;
    const int type = pixelType_();
    if (type < 1 || type > 8)
        return 0;

    const rectT<int> rr = subRect(region);
    const std::int64_t w = std::abs(rr.s.x), h = std::abs(rr.s.y);
    const std::int64_t n = regionValueCount(region);
    std::int64_t at = 0;
    if (point) {
        if (hasPointList()) {
            at = -1;
            for (std::int64_t i = 0; region == 0 && i < pointList.count(); ++i) {
                const vec3<unsigned short>& q = *pointList.at(i);
                if (q.x == point->x && q.y == point->y) {
                    at = i;
                    break;
                }
            }
            if (at < 0)
                return kStatusError;
        } else {
            if (point->x < 0 || point->y < 0 || point->x >= w || point->y >= h)
                return kStatusError;
            at = std::int64_t(point->y) * w + point->x;
        }
    }
    if (const std::int64_t st = out.allocate(point ? 1 : n, false))
        return int(st);
    float* o = out.data();
    auto [num, den] = displayModeChannels(displayMode, channelArg);
    // A one-channel ratio experiment divides by its extra F2 frames (channel 0
    // of those frames) unless the mode normalises by a baseline.
    const bool oneChannelRatio = wavelengthCount == 1 && (firstF2 || lastF2);
    if (oneChannelRatio && den < 0 && num == 0 && !(rp.ratioMode >= 1 && rp.ratioMode <= 3) &&
        isComputedDisplayMode(displayMode, true))
        den = 0;
    if (num < 0 || num >= wavelengthCount) {
        std::fill(o, o + out.count(), 0.0f);
        return kStatusError;
    }
    const std::int64_t z = std::min<std::int64_t>(currentZ, planeCount - 1);
    std::vector<std::unique_ptr<ImgBufT>> holders;

    // ---- line scans: every row against the mean of the baseline rows
    if (rp.f0mode == 2) {
        const void* p = correctedFramePixels(frame, num, region, z);
        if (!p || w == 0 || h == 0) {
            std::fill(o, o + out.count(), 0.0f);
            return 0;
        }
        const float b = fixedBackgroundOn ? float(backgroundValue(num)) : 0.0f;
        const std::int64_t s = std::clamp<std::int64_t>(rp.f0Line.from, 0, h - 1);
        const std::int64_t c = std::clamp<std::int64_t>(rp.f0Line.averageN, 1, h - s);
        std::vector<float> recip(std::size_t(w), 0.0f);
        visitPixels(type, p, [&](const auto* v) {
            for (std::int64_t x = 0; x < w; ++x) {
                float sum = 0;
                for (std::int64_t r = s; r < s + c; ++r)
                    sum += float(v[r * w + x]);
                float f0 = sum / float(c);
                if (b != 0)
                    f0 -= b;
                recip[std::size_t(x)] = 1.0f / f0;
            }
            auto value = [&](std::int64_t k) {
                float f = float(v[k]);
                if (b != 0)
                    f -= b;
                return f * recip[std::size_t(k % w)];
            };
            if (point) {
                o[0] = value(at);
                return;
            }
            for (std::int64_t k = 0; k < w * h; ++k)
                o[k] = value(k);
        });
        return 0;
    }

    // ---- numerator: the frame, or the mean of the frames averaged for display
    const int m = averageCountAt(frame);
    heapT<float> f0Buffer;
    heapT<unsigned char> interpolated;
    Plane numPlane, denPlane;
    if (m >= 2)
        numPlane = averagedFrames(*this, holders, region, frame, m, num, z);
    else
        numPlane.p = correctedFramePixels(frame, num, region, z);

    // ---- denominator: the second channel, an extra F2 frame, or the baseline F0
    const std::int64_t aux = auxBitCount();
    if (den >= 0 && wavelengthCount >= 2) {
        if (den >= wavelengthCount) {
            std::fill(o, o + out.count(), 0.0f);
            return kStatusError;
        }
        if (m >= 2)
            denPlane = averagedFrames(*this, holders, region, frame, m, den, z);
        else
            denPlane.p = correctedFramePixels(frame, den, region, z);
    } else if (den >= 0 && oneChannelRatio) {
        resizeCorrectionBuffers(2);
        const std::int64_t firstFrame = aux, lastFrame = frameCount() - 1;
        if (firstF2 && !lastF2) {
            denPlane.p = readFrame(*this, holders, firstFrame, 0, region, z);
        } else if (!firstF2 && lastF2) {
            denPlane.p = readFrame(*this, holders, lastFrame, 0, region, z);
        } else {
            const std::int32_t* e1 = frameTimeEntry(firstFrame);
            const std::int32_t* e2 = frameTimeEntry(lastFrame);
            const std::int32_t* et = frameTimeEntry(frame);
            const std::int64_t t1 = e1 ? *e1 : 0, t2 = e2 ? *e2 : 0, t = et ? *et : 0;
            if (t2 <= t1) {
                std::fill(o, o + out.count(), 0.0f);
                return kStatusError;
            }
            const void* a = readFrame(*this, holders, firstFrame, 0, region, z);
            const void* b = readFrame(*this, holders, lastFrame, 0, region, z);
            if (a && b) {
                const std::int64_t count = regionValueCount(region);
                if (const std::int64_t st = interpolated.allocate(count * bytesPerPixel(), false))
                    return int(st);
                visitPixels(type, a, [&](const auto* x) {
                    using T = std::remove_cv_t<std::remove_pointer_t<decltype(x)>>;
                    interpolateFrames<T>(x, static_cast<const T*>(b), count, t - t1, t2 - t1,
                                         reinterpret_cast<T*>(interpolated.data()));
                });
                denPlane.p = interpolated.data();
            }
        }
    } else {
        // A single-wavelength baseline F0 of the numerator channel.
        if (usesReferenceImageF0()) {
            BioImage* ref = externalF0Image();
            if (!ref || !ref->databuf_valid || !isSameImageFormat(ref)) {
                std::fill(o, o + out.count(), 0.0f);
                return kStatusError;
            }
            const std::int64_t rz = std::min<std::int64_t>(ref->currentZ, ref->planeCount - 1);
            denPlane.p = ref->correctedFramePixels(ref->currentFrame, 0, region, rz);
        } else if (rp.f0mode == 4 || rp.f0mode == 5) {
            const int box = rp.f0Smooth.nxn;
            if (int st = f0Image(frame, num, f0Buffer, box, box, rp.f0mode == 5 ? rp.f0Smooth.lowestN : 0))
                return st;
            std::int64_t before = 0;
            for (std::int64_t s = 0; s < region; ++s)
                before += regionValueCount(s);
            denPlane.p = f0Buffer.data() + before;
            denPlane.isFloat = true;
        } else if (rp.f0mode == 1) {
            resizeCorrectionBuffers(wavelengthCount);
            const std::int64_t prev = std::max<std::int64_t>(frame - 1, auxFrameCount());
            denPlane.p = readFrame(*this, holders, prev, num, region, z);
        } else {
            const std::int64_t start = rp.f0Frame(), count = rp.f0AverageFrameN();
            if (count > 1) {
                denPlane = averagedFrames(*this, holders, region, start, count, num, z);
            } else {
                resizeCorrectionBuffers(1);
                denPlane.p = readFrame(*this, holders, start, num, region, z);
            }
        }
    }

    // ---- background of numerator and denominator
    // The ROI-mean rule reads the channels' own frames (the planes here are one region's).
    const BackgroundValues bg(*this, frame, z, region, num, nullptr, type, den, nullptr, type, -1, nullptr, 0);
    const bool perPixel = bg.a.image != nullptr;
    const void* bgN = perPixel ? bg.a.image : nullptr;
    const void* bgD = perPixel ? (den >= 0 ? bg.b.image : bg.a.image) : nullptr;
    const float vN = float(bg.a.value);
    const float vD = float(den >= 0 ? bg.b.value : bg.a.value);

    if (!numPlane.present()) {
        std::fill(o, o + out.count(), 0.0f);
        return 0;
    }

    // ---- the conversion's settings
    Conversion cv;
    cv.mode = rp.ratioMode;
    cv.hasDen = denPlane.present();
    cv.cutoff = rp.cutoffDimmPixel;
    cv.rawLow = float(displayRanges[num].dispMin);
    cv.autoMask = rp.autoMask;
    const int thresholdChannel = den >= 0 ? den : num;
    cv.threshold = thresholdChannel < maxChannels ? ratioLevels[thresholdChannel] : 0.0f;
    if (const DisplayRangeRecord* r = displayRangeRecord(channelArg, displayMode))
        cv.maskValue = float(r->dispMin);
    cv.calcium = num == 0 && rp.isCalciumDisplay();
    if (cv.calcium) {
        if (rp.furaCalibrationApplies()) {
            cv.a = float(rp.fura.Kd * rp.fura.beta);
            cv.lo = float(rp.fura.Rmin * rp.fura.visc);
            cv.hi = float(rp.fura.Rmax * rp.fura.visc);
        } else {
            // furaptra, and fluo with its own constants: Kapp (1 - R) / (R - FmaxFmin)
            const auto& dye = rp.calcium == 2 ? rp.fluo : rp.furaptra;
            cv.a = float(dye.Kapp);
            cv.hi = float(dye.FmaxFmin);
            cv.lo = 1;
        }
        cv.log = rp.logOrPercent == 1;
    } else {
        cv.sign = (rp.minusDisp ? -1.0f : 1.0f) * (rp.logOrPercent == 2 ? 100.0f : 1.0f);
        cv.log = rp.logOrPercent == 1 && !rp.minusDisp;
    }

    float replaced = std::numeric_limits<float>::quiet_NaN();
    const std::int64_t first = point ? at : 0, count = point ? 1 : n;
    const void* typeProbe = numPlane.p ? numPlane.p : bgN;
    visitPixels(type, typeProbe, [&](const auto* typed) {
        using T = std::remove_cv_t<std::remove_pointer_t<decltype(typed)>>;
        const T* bn = static_cast<const T*>(bgN);
        const T* bd = static_cast<const T*>(bgD);
        static const bool avx2 = __builtin_cpu_supports("avx2");
        if (avx2)
            convertRegionRunsAvx2<T>(cv, numPlane, denPlane, bn, bd, vN, vD, o, first, count, replaced);
        else
            convertRegionRunsDefault<T>(cv, numPlane, denPlane, bn, bd, vN, vD, o, first, count, replaced);
    });
    if (point && !std::isnan(replaced)) {
        if (replacement)
            *replacement = replaced;
        return 9999;
    }
    return 0;
}
