// Sub-cameras taking part in the full-frame image and the sequence, and the
// layout of a line scan.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "acquisition/camera/BioImageDialog.h"

namespace {

// Subtraction in a type wide enough for every difference, then wrapped back
// into the pixel's own width as two's complement (signed overflow would be
// undefined in the pixel's own type).
template <class T, class Wide>
void subtractWrapping(T* full, const T* sub, std::int64_t n, double& lo, double& hi)
{
    using U = std::make_unsigned_t<T>;
    // Calls on successive rows each start from the caller's lo and hi, which this loop only
    // widens, so both must hold valid starting values.
    for (std::int64_t i = 0; i < n; ++i) {
        const Wide d = Wide(full[i]) - Wide(sub[i]);
        // The conversion to unsigned keeps the low bits. For 8-bit pixels -100 - 100 = -200
        // becomes the bit pattern 56, and the memcpy reads it back as the signed value 56.
        const U bits = U(static_cast<std::make_unsigned_t<Wide>>(d));
        T v;
        std::memcpy(&v, &bits, sizeof v);
        full[i] = v;
        lo = std::min(lo, double(v));
        hi = std::max(hi, double(v));
    }
}

// Both inputs are unsigned, so the difference can never exceed the type's maximum and only the
// lower end needs a limit: 20 - 50 gives 0, not 226 as it would by wrapping in 8 bits.
template <class T>
void subtractClamped(T* full, const T* sub, std::int64_t n, double& lo, double& hi)
{
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t d = std::int64_t(full[i]) - std::int64_t(sub[i]);
        full[i] = T(d < 0 ? 0 : d);
        lo = std::min(lo, double(full[i]));
        hi = std::max(hi, double(full[i]));
    }
}

// Copies n pixels multiplied by s. Source and destination must not overlap, since the unscaled
// case uses memcpy.
template <class T>
void copyScaled(T* dst, const T* src, std::int64_t n, float s)
{
    // The direct copy also keeps 32-bit integers exact, because a float cannot hold every whole
    // number beyond 2^24.
    if (s == 1.0f) {
        std::memcpy(dst, src, std::size_t(n) * sizeof(T));
        return;
    }
    for (std::int64_t i = 0; i < n; ++i) {
        const float v = float(src[i]) * s;
        if constexpr (std::is_floating_point_v<T>) {
            dst[i] = T(v);
        } else {
            // Beyond the pixel type's range the value saturates.
            const float lo = float(std::numeric_limits<T>::lowest()), hi = float(std::numeric_limits<T>::max());
            // A value that is not a number becomes 0; an infinite s times a zero pixel gives one.
            // The limits are tested with <= and >= because the 32-bit maximum rounds up to
            // 2147483648 as a float, which could not be cast back. In 8 unsigned bits 200 * 1.5 =
            // 300 is stored as 255.
            dst[i] = !(v == v) ? T(0) : v <= lo ? std::numeric_limits<T>::lowest()
                                       : v >= hi ? std::numeric_limits<T>::max()
                                                 : T(std::trunc(v));
        }
    }
}

// Gives the image's top left corner in binned pixels, so two images of equal binning can be
// compared directly. A sub-rectangle is already stored in that unit, as setReadRegion does; the
// frame rectangle is not and has to be divided: x = 512 at binning 2 gives 256.
vec2<int> originOf(const BioImage& im)
{
    if (im.subRects.count() > 0)
        return im.subRects.at(0)->o;
    const rectT<int> f = im.frameRect();
    return {f.o.x / std::max(im.binning.x, 1), f.o.y / std::max(im.binning.y, 1)};
}

} // namespace

// Replaces full by full - sub for n pixels and reports the smallest and largest result. Unsigned
// types stop at 0, signed ones wrap, and float is left unbounded. A type code not listed leaves
// the pixels alone.
void subtractPixels(int type, void* full, const void* sub, std::int64_t n, double& lo, double& hi)
{
    lo = std::numeric_limits<double>::infinity();
    hi = -lo;
    switch (type) {
    case 1: subtractClamped(static_cast<std::uint8_t*>(full), static_cast<const std::uint8_t*>(sub), n, lo, hi); break;
    case 2:
    case 4:
    case 5: subtractClamped(static_cast<std::uint16_t*>(full), static_cast<const std::uint16_t*>(sub), n, lo, hi); break;
    case 7:
        subtractWrapping<std::int8_t, std::int32_t>(static_cast<std::int8_t*>(full), static_cast<const std::int8_t*>(sub),
                                                    n, lo, hi);
        break;
    case 3:
        subtractWrapping<std::int16_t, std::int32_t>(static_cast<std::int16_t*>(full),
                                                     static_cast<const std::int16_t*>(sub), n, lo, hi);
        break;
    case 8:
        subtractWrapping<std::int32_t, std::int64_t>(static_cast<std::int32_t*>(full),
                                                     static_cast<const std::int32_t*>(sub), n, lo, hi);
        break;
    case 6: {
        float* f = static_cast<float*>(full);
        const float* s = static_cast<const float*>(sub);
        for (std::int64_t i = 0; i < n; ++i) {
            f[i] -= s[i];
            // A result that is not a number fails both comparisons, so it stays in the image but
            // does not disturb lo and hi.
            lo = std::min(lo, double(f[i]));
            hi = std::max(hi, double(f[i]));
        }
        break;
    }
    default: break;
    }
    // With no pixels the infinities set above would remain, so the range is reported as 0 to 0.
    if (n <= 0)
        lo = hi = 0;
}

// Returns the index of the first enabled sub-camera holding a valid frame, or -1. Pixel type and
// binning must equal the image's, because the callers step through both buffers with one pixel
// size and one coordinate grid.
int BioImageDialog::findSubCamera(BioImage& image)
{
    for (std::int64_t i = 0; i < cameras.count() && i < subCameraCount; ++i) {
        BioImageDialogCamera* c = cameras.at(i);
        if (subCameraUsed[std::size_t(i)] && c->frameValid && !c->hasNoData() && c->pixelType_() == image.pixelType_() &&
            c->binning == image.binning)
            return int(i);
    }
    return -1;
}

// Works in place, so a second call on the same frame subtracts the sub-camera again. False means
// that nothing was changed: no data, the option off, no matching sub-camera or no overlap.
bool BioImageDialog::subtractSubCameraFromFull()
{
    if (fullImage.hasNoData() || !fullImage.subtractSubCamera)
        return false;
    const int k = findSubCamera(fullImage);
    if (k < 0)
        return false;
    BioImageDialogCamera& sub = *cameras.at(k);
    const vec2<int> fo = originOf(fullImage), so = originOf(sub);
    const rectT<int> fr = fullImage.subRect(0), sr = sub.subRect(0);
    // The overlap in full-frame pixels.
    const int x0 = std::max(fo.x, so.x), y0 = std::max(fo.y, so.y);
    // The ends are exclusive. A full frame of 512 x 512 at (0, 0) and a sub-frame of the same size
    // at (256, 128) overlap in x 256 to 512 and y 128 to 512.
    const int x1 = std::min(fo.x + fr.s.x, so.x + sr.s.x), y1 = std::min(fo.y + fr.s.y, so.y + sr.s.y);
    if (x1 <= x0 || y1 <= y0)
        return false;
    const int channels = std::min(activeChannelCount(fullImage), activeChannelCount(sub));
    const int bpp = fullImage.bytesPerPixel();
    for (int j = 0; j < channels; ++j) {
        auto* f = static_cast<std::uint8_t*>(fullImage.frameData(0, j, 0, 0));
        const auto* s = static_cast<const std::uint8_t*>(sub.frameData(0, j, 0, 0));
        if (!f || !s)
            continue;
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (int y = y0; y < y1; ++y) {
            double l, h;
            // Each buffer is addressed relative to its own origin and row width. In the example
            // above, y = 130 is row 130, column 256 of the full frame but row 2, column 0 of the
            // sub-frame.
            subtractPixels(fullImage.pixelType_(),
                           f + (std::int64_t(y - fo.y) * fr.s.x + (x0 - fo.x)) * bpp,
                           s + (std::int64_t(y - so.y) * sr.s.x + (x0 - so.x)) * bpp, x1 - x0, l, h);
            lo = std::min(lo, l);
            hi = std::max(hi, h);
        }
        if (DisplayRangeRecord* r = fullImage.displayRangeRecord(j, 0)) {
            r->fullMin = lo;
            r->fullMax = hi;
        }
    }
    return true;
}

// Overwrites the part of each sequence region that the sub-camera covers; pixels outside it keep
// their values. Only the sub-camera's first component is used.
void BioImageDialog::mergeSubCameraIntoSequence(std::int64_t frameIndex)
{
    SeqImageT& seq = liveSequence;
    if (seq.hasNoData() || !mergeSubCamera)
        return;
    const int k = findSubCamera(seq);
    if (k < 0)
        return;
    BioImageDialogCamera& sub = *cameras.at(k);
    // Brings the sub-camera's counts to the sequence's exposure time: 100 ms against 50 ms gives a
    // factor of 2. Taking at least one tick keeps a zero exposure out of the divisor.
    const float s = float(seq.timeUnitMs() * double(seq.exposureTicks)) /
                    float(sub.timeUnitMs() * double(std::max<std::int64_t>(sub.exposureTicks, 1)));
    const vec2<int> so = originOf(sub);
    const rectT<int> sr = sub.subRect(0);
    const int bpp = seq.bytesPerPixel();
    for (std::int64_t r = 0; r < std::max<std::int64_t>(seq.subImageCount(), 1); ++r) {
        const rectT<int> dr = seq.subRect(r);
        // The pixel buffer may be being replaced: wait for it to be attached.
        void* dst = seq.waitForFrameData(frameIndex, r, 1.0);
        const auto* src = static_cast<const std::uint8_t*>(sub.frameData(0, 0, 0, 0));
        if (!dst || !src)
            continue;
        for (int y = 0; y < dr.s.y; ++y) {
            const int sy = dr.o.y + y - so.y;
            if (sy < 0 || sy >= sr.s.y)
                continue;
            const int sx = dr.o.x - so.x;
            // The range of region columns that have a source pixel. A region at x = 100, 200 wide,
            // and a sub-frame at x = 150, 100 wide, give sx = -50, x0 = 50 and x1 = 150; the copy
            // then starts at source column sx + x0 = 0.
            const int x0 = std::max(0, -sx), x1 = std::min(dr.s.x, sr.s.x - sx);
            if (x1 <= x0)
                continue;
            auto* d = static_cast<std::uint8_t*>(dst) + (std::int64_t(y) * dr.s.x + x0) * bpp;
            const auto* p = src + (std::int64_t(sy) * sr.s.x + sx + x0) * bpp;
            const std::int64_t n = x1 - x0;
            switch (seq.pixelType_()) {
            case 1: copyScaled(reinterpret_cast<std::uint8_t*>(d), reinterpret_cast<const std::uint8_t*>(p), n, s); break;
            case 7: copyScaled(reinterpret_cast<std::int8_t*>(d), reinterpret_cast<const std::int8_t*>(p), n, s); break;
            case 3: copyScaled(reinterpret_cast<std::int16_t*>(d), reinterpret_cast<const std::int16_t*>(p), n, s); break;
            case 2:
            case 4:
            case 5: copyScaled(reinterpret_cast<std::uint16_t*>(d), reinterpret_cast<const std::uint16_t*>(p), n, s); break;
            case 8: copyScaled(reinterpret_cast<std::int32_t*>(d), reinterpret_cast<const std::int32_t*>(p), n, s); break;
            case 6: copyScaled(reinterpret_cast<float*>(d), reinterpret_cast<const float*>(p), n, s); break;
            default: break;
            }
        }
    }
}

// Lays out a line scan as an image with one row per repeat of the line. A camera that is not
// itself a sequence takes its scan settings from liveSequence.
void BioImageDialog::layoutLineScan(BioImageDialogCamera& camera)
{
    SeqImageT* seq = dynamic_cast<SeqImageT*>(&camera);
    const double t = seq ? seq->scanTimeS : liveSequence.scanTimeS;
    const double p = seq ? seq->linePeriodMs : liveSequence.linePeriodMs;
    const int* l = seq ? seq->scanLine : liveSequence.scanLine;
    // The line at time zero counts too: 2 s at 4 ms per line gives 501 lines. Without a positive
    // period there is a single line.
    const std::int64_t lines = p > 0 ? std::int64_t(t * 1000.0 / p + 1) : 1;
    if (seq)
        seq->lineCount = lines;
    // A frame holds at most 32767 lines, and the division rounds up: 40000 lines need 2 frames.
    camera.setFrameCount((lines + 32766) / 32767);
    const double dx = l[2] - l[0], dy = l[3] - l[1];
    const std::int32_t length = std::int32_t(std::sqrt(dx * dx + dy * dy));
    const std::int32_t m = std::max(seq ? seq->pixelStep(length) : 1, 1);
    // Both end points are included. A line from (0, 0) to (300, 400) has length 500, so a step of
    // 1 gives 501 pixels and a step of 4 gives 126.
    const std::int32_t width = length / m + 1, height = std::int32_t(std::min<std::int64_t>(lines, 32767));
    camera.sensorRect = rectT<int>(0, 0, width, height);
    camera.subRects.truncate(0);
    camera.subRects.appendCopy(
        rectT<int>(0, 0, width / std::max(camera.binning.x, 1), height / std::max(camera.binning.y, 1)));
    const double unitMs = camera.timeUnitMs() > 0 ? camera.timeUnitMs() : 1.0;
    // The exposure spans the whole scan, not one line, and is never less than one tick.
    camera.setExposureTicks(std::max<std::int64_t>(1, std::int64_t(t * 1000.0 / unitMs)));
}

void BioImageDialog::setReadRegion(BioImage& image, const rectT<int>& f)
{
    const int bx = std::max(image.binning.x, 1), by = std::max(image.binning.y, 1);
    image.subRects.truncate(0);
    image.subRects.appendCopy(rectT<int>(f.o.x / bx, f.o.y / by, f.s.x / bx, f.s.y / by));
}

// The recording flags change only on success, but waiters are woken either way so that they look
// at the buffer again.
int BioImageDialog::SeqImageT::allocateFrameBuffer()
{
    const int st = BioImageDialogCamera::allocateFrameBuffer();
    // The new buffer starts cleared: a recording held before is gone, and no
    // later question asks whether to save it.
    if (st == 0) {
        hasRecordedData = false;
        unsavedData = false;
    }
    wakeBufferWaiters();
    return st;
}

// Taking the lock for a moment makes sure that a waiter which has just found no buffer is already
// asleep before the notification goes out; otherwise it could miss it and sleep until its timeout.
void BioImageDialog::SeqImageT::wakeBufferWaiters()
{
    { std::lock_guard<std::mutex> g(bufferLock); }
    bufferAttached.notify_all();
}

// Returns at once if the frame data is there. After the timeout or a stop request the result may
// be null, so callers must test it.
void* BioImageDialog::SeqImageT::waitForFrameData(std::int64_t f, std::int64_t sub, double timeoutSeconds)
{
    std::unique_lock<std::mutex> l(bufferLock);
    void* p = nullptr;
    bufferAttached.wait_for(l, std::chrono::duration<double>(timeoutSeconds), [&] {
        p = frameData(f, 0, sub, 0);
        return p != nullptr || stopRequestFlag.load();
    });
    return p;
}
