// Format set-up of a new image and frame utilities: pixel type with range reset,
// averaged float copies of frame runs, mask validation, clearing of the
// correction caches and the text form of a time span.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "foundation/stringf.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageMask.h"
#include "image/display/ImageKernels.h"
#include "image/document/deviceWait.h"
#include "platform/status.h"

std::uint32_t BioImage::setPixelTypeAndRanges(std::uint32_t type, bool resetRanges)
{
    ImageBase::setPixelType(type, resetRanges);
    imagePixelType_ = std::int32_t(type);
    // Covers all maxChannels records, not only those in use, so a channel added later starts with
    // a fitting range.
    if (resetRanges)
        for (int c = 0; c < maxChannels; ++c)
            displayRanges[c].resetToPixelType(type);
    return type;
}

// Sets type, geometry and counts first because allocateData() takes no arguments and relies on
// them. The first non-zero status ends the set-up; a failed allocation returns before the image is
// marked loaded, a failed loader after it.
int BioImage::setupFormat(vec2<std::int32_t> bin, std::uint32_t type, std::int32_t width, std::int32_t height,
                          std::int32_t channels, std::int64_t frames, std::int32_t planes, const Loader& loader,
                          const std::string* windowTitle)
{
    ImageBase::setPixelType(type, false);
    imagePixelType_ = std::int32_t(type);
    const vec2<std::int32_t> b{bin.x > 0 ? bin.x : 1, bin.y > 0 ? bin.y : 1};
    setBinning(b);
    // Sizes come in binned pixels: width 512 with binning 2 gives a sensor width of 1024, which
    // the sub-rectangle divides back to 512.
    sensorRect = rectT<int>(0, 0, width * b.x, height * b.y);
    setSubRect(rectT<int>(0, 0, sensorRect.s.x / b.x, sensorRect.s.y / b.y));
    setChannelCount(channels);
    setFrameCount(frames);
    // At least one plane, or the clamp below would get an upper bound under its lower one.
    planeCount = std::max(planes, 1);
    currentZ = std::clamp<std::int64_t>(currentZ, 0, planeCount - 1);
    if (int st = allocateData())
        return st;
    setLoaded(true);
    if (loader) {
        if (int st = loader(*this))
            return st;
        // The display range starts from channel 0 of the first block of frame 0. Nothing is
        // measured without a loader.
        double lo = 0, hi = 0;
        if (minMaxOfFrame(0, 0, 0, lo, hi) && displayRange) {
            displayRange->rangeMin = lo;
            displayRange->rangeMax = hi;
            setDisplayRange(lo, hi);
        }
    }
    if (windowTitle) {
        title = *windowTitle;
        needsRender = 1;
        onMainThread([this] {
            if (hasController())
                invalidate(nullptr);
        });
    }
    return 0;
}

namespace {

// The lowest and highest pixel of one block of a frame (plane z; -1 the current one).
bool minMaxOfPlane(BioImage& image, std::int64_t frame, int channel, std::int64_t sub, std::int64_t z, double& lo,
                   double& hi)
{
    const void* p = image.correctedFramePixels(frame, channel, sub, z);
    const rectT<int> r = image.subRect(sub);
    // A point list has its own count; otherwise the sides are taken without sign, as a rectangle
    // may run backwards.
    const std::int64_t n = image.fixedPixelCount > 0 ? image.fixedPixelCount
                                                     : std::int64_t(std::abs(r.s.x)) * std::abs(r.s.y);
    if (!p || n <= 0)
        return false;
    auto scan = [&](auto* v) {
        // The first pixel seeds both ends, so n must be at least 1; the scan covers the other n -
        // 1.
        auto a = v[0], zz = v[0];
        lowestAndHighest(v + 1, n - 1, a, zz);
        lo = double(a);
        hi = double(zz);
    };
    return visitPixels(image.pixelType_(), p, scan);
}

} // namespace

bool BioImage::minMaxOfFrame(std::int64_t frame, int channel, std::int64_t sub, double& lo, double& hi)
{
    return minMaxOfPlane(*this, frame, channel, sub, -1, lo, hi);
}

bool BioImage::isFrameSkipped(std::int64_t f)
{
    const SeglistRec* rec = currentSeglistRec(true);
    if (!rec || f < 0)
        return false;
    // The record has 56 bytes of head, then 8 bytes a frame, and the first byte of an entry is the
    // mark: frame 3 is at byte 80. Only the value 1 skips, while isGapFrame() takes any non-zero
    // value. Frames beyond the record are not skipped.
    const std::size_t at = 56 + 8 * std::size_t(f);
    return at < rec->bytes.size() && rec->bytes[at] == 1;
}

// The pointer leads into the record's own bytes and holds only as long as they do. entries counts
// whole entries: 100 bytes give (100 - 56) / 8 = 5. Without a table the result is null and the
// count 0.
const std::uint8_t* BioImage::gapFrameTable(std::int64_t* entries)
{
    const SeglistRec* rec = currentSeglistRec(true);
    const std::size_t head = 56;
    if (entries)
        *entries = rec && rec->bytes.size() > head ? std::int64_t((rec->bytes.size() - head) / 8) : 0;
    return rec && rec->bytes.size() > head ? rec->bytes.data() + head : nullptr;
}

bool BioImage::isGapFrame(std::int64_t f)
{
    std::int64_t n = 0;
    const std::uint8_t* table = gapFrameTable(&n);
    return table && f >= 0 && f < n && table[8 * f] != 0;
}

// Averages the frames of the run that are not skipped into one float block. The first pass counts
// them for the weight, the second adds. If all are skipped, it returns 0 with the zeroed buffer.
int BioImage::copyFramePixels(std::int64_t subImage, std::int64_t firstFrame, std::int64_t count, heapT<float>& out,
                              int channel)
{
    if (!elopDatabuf.data() || subImage < 0 || subImage >= subImageCount())
        return kStatusError;
    // Both ends are pulled into the image: first 98 with count 5 of 100 frames reads 98 and 99, a
    // start at 120 reads from 99.
    const std::int64_t first = std::clamp<std::int64_t>(firstFrame, 0, frameCount_ - 1);
    const std::int64_t last = std::max<std::int64_t>(std::min(first + count - 1, frameCount_ - 1), 0);
    if (last < first)
        return kStatusError;
    const rectT<int> r = subRect(subImage);
    const std::int64_t pixels = std::int64_t(std::abs(r.s.x)) * std::abs(r.s.y);
    if (std::int64_t st = out.allocate(pixels, true))
        return int(st);
    std::int64_t n = 0;
    for (std::int64_t f = first; f <= last; ++f)
        n += isFrameSkipped(f) ? 0 : 1;
    if (n == 0)
        return 0;
    const float scale = 1.0f / float(n);
    float* o = out.data();
    bool firstDone = false;
    for (std::int64_t f = first; f <= last; ++f) {
        if (isFrameSkipped(f))
            continue;
        const void* p = correctedFramePixels(f, channel, subImage, -1);
        if (!p)
            continue;
        auto add = [&](auto* v) {
            for (std::int64_t k = 0; k < pixels; ++k)
                o[k] = firstDone ? o[k] + float(v[k]) * scale : float(v[k]) * scale;
        };
        visitPixels(pixelType_(), p, add);
        firstDone = true;
    }
    return 0;
}

bool validateFrameMasks(BioImage& image)
{
    const BioImage::Mask masks(image);
    const std::int64_t m = image.pixelMasks.count();
    bool ok = m == masks.planeCount();
    for (std::int64_t i = m - 1; ok && i >= 0; --i)
        ok = image.pixelMasks.at(i)->count() == masks.planeByteSize(i);
    // One wrong size discards all masks, not just the plane concerned.
    if (!ok)
        image.pixelMasks.clear();
    return ok;
}

void clearImageBufferSet(BioImage::DeformCorrectT& state)
{
    std::lock_guard guard(state.listLock);
    state.perFrame = matTb<BioImage::DeformCorrectT::ShiftRotate>();
    // A slot another thread may be reading, or whose pixels it still holds,
    // is not deleted: marked changed, it makes its planes again on its next
    // read. The main thread's slots are deleted when the main thread clears.
    if (kv::dispatch::isMainThread())
        state.entries.clear();
    else
        for (std::int64_t i = 0; i < state.entries.count(); ++i)
            state.entries.at(i)->changed = true;
    {
        // Taken while listLock is held; code that needs both must lock them in this order or it
        // can deadlock.
        std::lock_guard planes(state.planeBufsLock);
        state.perFrameEntries.clear();
    }
    for (auto& entry : state.threadEntries)
        entry.second->changed = true;
}

// Splits the time over the units switched on, largest first; a unit that is off passes its amount
// to the next one on. 3725000 ms gives 1h2'5", and without hours 62'5".
std::string formatTimeText(const TimeFormatRecord& format, double milliseconds)
{
    std::string text;
    if (milliseconds < 0) {
        text = "-";
        milliseconds = -milliseconds;
    }
    struct Unit {
        bool on;
        double size;
        const char* form;
        const char* mark;
    };
    const Unit units[6] = {{format.days != 0, 86400000.0, "%@%ld", "d"},
                           {format.hours != 0, 3600000.0, "%@%ld", "h"},
                           {format.minutes != 0, 60000.0, "%@%ld", "'"},
                           {format.seconds != 0, 1000.0, "%@%ld", "\""},
                           {format.milliseconds != 0, 1.0, "%@%03ld", ""},
                           {format.microseconds != 0, 0.001, "%@[%3ld", "]"}};
    // A unit's mark is written before the next number, or at the very end, so the decimals can
    // stand in front of the last mark.
    std::string pending;
    double remainder = milliseconds, smallest = 0;
    for (const Unit& u : units) {
        if (!u.on)
            continue;
        // a whisker above the quotient keeps exact multiples from falling a count short
        const long count = long(std::floor(remainder / u.size + 1e-9));
        remainder = std::max(0.0, remainder - double(count) * u.size);
        text += stringf(u.form, pending, count);
        pending = u.mark;
        smallest = u.size;
    }
    // Decimals belong to the smallest unit shown: 5250 ms in seconds with 2 digits leaves 250, and
    // 250 * 100 / 1000 = 25 gives 5.25".
    if (format.digits > 0) {
        const int e = std::min(format.digits, 15);
        double scale = 1;
        for (int i = 0; i < e; ++i)
            scale *= 10;
        const double fraction = smallest > 0 ? remainder * scale / smallest : 0;
        long long digits = (long long)(std::floor(fraction + 1e-6));
        // Rounding up to the full scale would print one digit too many; 99 is kept instead of 100.
        if (double(digits) >= scale)
            digits = (long long)(scale) - 1;
        std::string d = std::to_string(digits);
        text += "." + std::string(std::size_t(std::max(0, e - int(d.size()))), '0') + d;
    }
    return text + pending;
}

// Polls until the device is idle and returns 0 with the lock released, so the caller does not own
// it. A failing query is passed on at once. The lock is given up between rounds so that other
// threads can reach the device.
int tryLockWithTimeout(BusyDevice& device, double seconds)
{
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        bool busy = true;
        int status = 0;
        std::recursive_mutex& lock = device.deviceLock();
        lock.lock();
        if (lock.try_lock()) {
            status = device.busyQuery(busy);
            lock.unlock();
        }
        lock.unlock();
        if (status != 0)
            return status;
        if (!busy)
            return 0;
        // Tested after the query, so even 0 seconds allow one attempt.
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (elapsed > seconds)
            return kStatusTimeOut;
    }
}

void BioImage::fitDisplayRange(bool resetRange, std::int64_t frame, std::int64_t firstSubImage, bool)
{
    if (wavelengthCount < 1)
        return;
    if (frame < 0)
        frame = currentFrame;
    for (int c = 0; c < std::min(wavelengthCount, std::int32_t(maxChannels)); ++c) {
        double lo = 0, hi = 0;
        bool found = false;
        // A negative first sub-image measures just block 0; 2 of 5 measures 2, 3 and 4.
        const std::int64_t from = firstSubImage < 0 ? 0 : firstSubImage;
        const std::int64_t to = firstSubImage < 0 ? 1 : subImageCount();
        for (std::int64_t s = from; s < to; ++s) {
            double a = 0, b = 0;
            if (!minMaxOfFrame(frame, c, s, a, b))
                continue;
            // The first measured block seeds the range; starting from 0 would pull the low end of
            // a bright image down to 0.
            lo = found ? std::min(lo, a) : a;
            hi = found ? std::max(hi, b) : b;
            found = true;
        }
        // nothing measured (a first sub-image beyond the last): the record stays
        if (!found)
            continue;
        // A plane of one value (the empty first slice above a stack's objects)
        // shows nothing of the stack: the range of all its planes is taken.
        if (lo == hi && planeCount > 1)
            for (std::int64_t z = 0; z < planeCount; ++z)
                for (std::int64_t s = from; s < to; ++s) {
                    double a = 0, b = 0;
                    if (!minMaxOfPlane(*this, frame, c, s, z, a, b))
                        continue;
                    lo = std::min(lo, a);
                    hi = std::max(hi, b);
                }
        // The display limits follow in any case, the full range only on request.
        DisplayRangeRecord& record = displayRanges[c];
        record.setDisplayRange(std::min(lo, hi), std::max(lo, hi));
        if (resetRange) {
            record.rangeMin = std::min(lo, hi);
            record.rangeMax = std::max(lo, hi);
        }
    }
}
