/*
 * Turns one frame into a foreground map, groups that map into particles and measures each of them.
 * analyzeFrame drives it: it resolves the ROI or whole panel, fetches the pixels, picks a
 * threshold, has binarizeRegion write 0/1 bytes into the particle volume, then labels, sorts and
 * limits the particles. A second, parallel pass flood-fills each kept particle to gather sums,
 * centroids, the mask and stack pixels. The settings are read from the preferences on each call,
 * with defaults filling the gaps, and "thresMethod" selects the route through the thresholding. An
 * abort flag is polled between steps; an aborted analyzeFrame answers 0, so callers must look at
 * the flag itself.
 */
#include "analysis/ParticleEngine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "foundation/Pref.h"
#include "numeric/boxMeanFilter.h"
#include "numeric/otsuThreshold.h"
#include "platform/dispatch.h"

namespace {

constexpr const char* groupKey = "SeqImageParticleAnalysis";

// Fallback for keys the stored preferences lack. Keys read by number() or integer() must hold
// numeric values here, because a value of another kind reads as 0.
kv::Value defaultSettings()
{
    kv::Value d = kv::Value::dictionary();
    d.set("thresMethod", kv::Value(std::int64_t(0)));
    d.set("thresFixVal", kv::Value(100.0));
    d.set("adaptiveThres_blocksize", kv::Value(100.0));
    d.set("adaptiveThres_thres", kv::Value(100.0));
    d.set("clusterDiff", kv::Value(100.0));
    d.set("clusterAreaLimit", kv::Value(std::int64_t(100)));
    d.set("particleNlimit", kv::Value(std::int64_t(200)));
    d.set("minPixN", kv::Value(std::int64_t(20)));
    d.set("allZstack", kv::Value(false));
    kv::Value target = kv::Value::dictionary();
    target.set("F1", kv::Value(true));
    for (const char* k : {"F2", "F3", "F4", "ratio"})
        target.set(k, kv::Value(false));
    d.set("target", target);
    kv::Value plots = kv::Value::dictionary();
    for (const char* k : {"particleN", "particleArea", "pixelValueSum", "pixelValueMean", "createParticleImageStack"})
        plots.set(k, kv::Value(false));
    d.set("plotAlongFrames", plots);
    kv::Value output = kv::Value::dictionary();
    output.set("logWindow", kv::Value(true));
    output.set("clipboard", kv::Value(true));
    output.set("excel", kv::Value(false));
    d.set("output", output);
    return d;
}

// A missing or non-numeric entry reads as 0, so callers never see an error and must cope with 0
// themselves.
double number(const kv::Value& settings, const char* key)
{
    const kv::Value& v = settings.get(key);
    return v.isNumber() ? v.doubleValue() : 0.0;
}

// Truncates toward zero and saturates at the int range: 12.9 gives 12, 1e12 gives 2147483647, NaN
// or infinity gives 0.
int integer(const kv::Value& settings, const char* key)
{
    const double v = number(settings, key);
    if (!std::isfinite(v))
        return 0;
    return int(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
}

// A threshold value in the pixel type: unsigned types floor negative values
// at 0, integer types truncate toward zero, float rounds to single precision.
template <class T>
T toPixelType(double v)
{
    if constexpr (std::is_floating_point_v<T>) {
        return T(v);
    } else {
        if (std::is_unsigned_v<T> && v < 0)
            v = 0;
        if (!std::isfinite(v))
            v = 0;
        // Converting a double outside the int range is undefined in C++, so the clamp has to come
        // before the cast; NaN has already become 0 above.
        const double lo = double(std::numeric_limits<int>::min()), hi = double(std::numeric_limits<int>::max());
        return static_cast<T>(int(std::trunc(std::clamp(v, lo, hi))));
    }
}

// Working memory for method 5, set up once per region by binarizeRegion and reused for each
// pixel's walk. The stack and the visited map are sized beforehand, so smallClusterTest indexes
// them without growing them.
template <class T>
struct SmallClusterWalk {
    // One pixel on the walk's path; examined counts how many of its four neighbours have been
    // looked at, so the walk can resume there after backtracking.
    struct UnitT {
        std::uint8_t examined = 0;
        std::int32_t x = 0, y = 0;
    };
    std::vector<UnitT> stack;
    // One byte per region pixel, all zero between walks. The indices set during a walk are listed
    // in marked, so clearing costs only the pixels touched and not w * h.
    std::vector<std::uint8_t> visited;
    std::vector<std::int32_t> marked;
    std::int64_t w = 0, h = 0, stride = 0;
    const T* first = nullptr;  // the region's first pixel
    T diff{};
    int areaLimit = 0;
    // Result of the last full walk or cache hit, for reuse by the pixel to its right; the negative
    // start values match no real position.
    std::int64_t cacheRow = -10, cacheCol = -10;
    T cacheValue{};
    int cacheResult = 0;

    T at(std::int64_t x, std::int64_t y) const { return first[y * stride + x]; }
};

// Walks the 4-connected pixels brighter than v - diff, starting from (x, y), and answers how many
// there are besides the start, or -1 once they exceed areaLimit. An isolated pixel therefore gives
// 0, which the caller treats as background, just like -1. When asked and the count is at least 1,
// valueOut receives v minus the mean of the bordering pixels.
template <class T>
int smallClusterTest(SmallClusterWalk<T>& s, std::int64_t x, std::int64_t y, T v, T* valueOut)
{
    // Written as a negation so that a NaN pixel is rejected too. For integer pixels it also
    // guarantees a floor above 0 when diff is not negative.
    if (!(v > s.diff))
        return 0;
    // With a positive diff, a right neighbour of equal value lies in the same cluster and has the
    // same floor, so its count is the same. A positive result is not reused when valueOut is
    // wanted, since the border mean is not cached and the value must still be written.
    if (y == s.cacheRow && x == s.cacheCol + 1 && v == s.cacheValue && (!valueOut || s.cacheResult < 1)) {
        s.cacheCol = x;
        return s.cacheResult;
    }
    s.cacheRow = y;
    s.cacheCol = x;
    s.cacheValue = v;
    using W = std::conditional_t<std::is_floating_point_v<T>, T, std::int64_t>;
    // Integer pixels are widened to 64 bits so the subtraction cannot wrap. With v = 120 and diff
    // = 100 the floor is 20, and neighbours of 21 or more join the cluster.
    const W floor = W(v) - W(s.diff);
    int count = 0;
    double borderSum = 0;
    std::int64_t borderN = 0;
    std::size_t top = 0;
    s.stack[0] = {0, std::int32_t(x), std::int32_t(y)};
    const std::int64_t idx0 = y * s.w + x;
    s.visited[std::size_t(idx0)] = 1;
    s.marked.push_back(std::int32_t(idx0));
    constexpr int ox[4] = {0, 0, -1, 1}, oy[4] = {-1, 1, 0, 0};
    bool tooLarge = false;
    for (;;) {
        auto& u = s.stack[top];
        // All four neighbours are done: step back to the previous pixel, or finish if this is the
        // start pixel.
        if (u.examined >= 4) {
            if (top == 0)
                break;
            --top;
            continue;
        }
        const int k = u.examined++;
        const std::int64_t nx = u.x + ox[k], ny = u.y + oy[k];
        // The walk is bounded by the region's rectangle, not by the frame; pixels outside it count
        // neither as cluster nor as border.
        if (nx < 0 || ny < 0 || nx >= s.w || ny >= s.h)
            continue;
        const std::int64_t ni = ny * s.w + nx;
        if (s.visited[std::size_t(ni)])
            continue;
        // Marked before the value is tested, so a border pixel touching several cluster pixels
        // enters the border mean only once.
        s.visited[std::size_t(ni)] = 1;
        s.marked.push_back(std::int32_t(ni));
        const T q = s.at(nx, ny);
        if (W(q) > floor) {
            // Checked before the push: at most areaLimit pixels join the start pixel, which is why
            // a stack of areaLimit + 1 entries suffices. With a limit of 100, the 101st neighbour
            // ends the walk.
            if (count >= s.areaLimit) {
                tooLarge = true;
                break;
            }
            ++count;
            s.stack[++top] = {0, std::int32_t(nx), std::int32_t(ny)};
        } else {
            borderSum += double(q);
            ++borderN;
        }
    }
    // Runs after an early stop as well; a byte left set would hide that pixel from the following
    // walks.
    for (std::int32_t i : s.marked)
        s.visited[std::size_t(i)] = 0;
    s.marked.clear();
    const int result = tooLarge ? -1 : count;
    s.cacheResult = result;
    if (valueOut && result >= 1) {
        // a cluster without border pixels (it fills the region) keeps its value
        const double mean = borderN > 0 ? borderSum / double(borderN) : 0.0;
        if constexpr (std::is_floating_point_v<T>)
            *valueOut = T(double(v) - mean);
        else
            *valueOut = static_cast<T>(std::int64_t(std::trunc(double(v) - mean)));
    }
    return result;
}

// Method 6: foreground where the value exceeds the box mean of B x B pixels
// around it plus the offset; the box sums come from the box filter, so the
// cost does not depend on B.
template <class T>
void adaptiveThreshold(SeqImage& seq, const kv::Value& settings, std::int64_t stride, std::int64_t w, std::int64_t h,
                       const T* first, unsigned char* map, const AbortFlag* abortFlag)
{
    double pixelSize = seq.scaleBar.pixelSizeUm;
    if (!(pixelSize > 0))
        pixelSize = 1;
    // The block size is divided by binning times pixel size to get pixels: 100 with binning 2 and
    // pixel size 0.5 gives 100, made odd as 99 so that the box has a centre pixel. Results below 5
    // become 3.
    const double binning = std::max(1, seq.binning.x);
    const double q = number(settings, "adaptiveThres_blocksize") / (binning * pixelSize);
    std::int64_t B = std::isfinite(q) ? std::int64_t(std::clamp(std::trunc(q), -1e9, 1e9)) : 3;
    if (B % 2 == 0)
        B -= 1;
    if (B < 5)
        B = 3;
    // A region of fewer than B + 1 rows (or too narrow for the window) takes
    // the largest odd box that fits instead of reaching outside it.
    auto largestOdd = [](std::int64_t n) { return std::max<std::int64_t>(1, n % 2 == 0 ? n - 1 : n); };
    // With 50 rows, a B of 99 shrinks to 49; the width then caps it at 2 * w - 1, so 10 columns
    // allow at most 19. The outcome stays odd and at least 1.
    if (h < B + 1)
        B = largestOdd(h - 1);
    B = std::min(B, largestOdd(2 * w - 1));
    using A = std::conditional_t<std::is_floating_point_v<T>, double, std::int64_t>;
    matTb<A> sums(w, h, true);
    if (!sums.data())
        return;
    boxSum2D<T, A>(matT<T>(const_cast<T*>(first), w, h, stride), sums, B, B, 1, 1);
    // The sum is scaled to a mean over B * B pixels. For B = 3, a sum of 900 and an offset of 20,
    // a pixel of 125 is foreground and one of 115 is not.
    const double scale = 1.0 / double(B * B), offset = number(settings, "adaptiveThres_thres");
    for (std::int64_t y = 0; y < h; ++y) {
        if (y > 0 && abortRequested(abortFlag))
            return;
        const T* row = first + y * stride;
        const A* s = sums.data() + y * sums.strideX_;
        unsigned char* out = map + y * w;
        for (std::int64_t x = 0; x < w; ++x)
            out[x] = double(row[x]) > double(s[x]) * scale + offset ? 1 : 0;
    }
}

} // namespace

// Writes the region's map as h rows of w bytes without gaps, whereas frame and valueBuffer are
// addressed by the position in the whole frame (offset + y * stride + x). valueBuffer may be null;
// it is written only for foreground pixels, with their height above the threshold or, for method
// 5, above the cluster's border. An abort leaves the remaining rows as they were.
template <class T>
void binarizeRegion(SeqImage::AnalyzeParticle& analyzer, std::int64_t stride, std::int64_t w, std::int64_t h,
                    const T* frame, std::int64_t offset, unsigned char* map, T threshold, int panel, T* valueBuffer,
                    const AbortFlag* abortFlag)
{
    SeqImage* seq = analyzer.owner;
    if (!seq || !frame || !map || w <= 0 || h <= 0)
        return;
    const kv::Value settings = SeqImage::AnalyzeParticle::settings();
    const int method = integer(settings, "thresMethod");
    const unsigned char* exclusion = nullptr;
    if (seq->ignoreMaskedPixels && panel >= 0 && panel < seq->pixelMasks.count())
        if (const heapT<unsigned char>* m = seq->pixelMasks.at(panel); m && m->data())
            exclusion = m->data();
    // The mask holds one bit per frame pixel; pixels past its last bit are treated as not
    // excluded.
    const std::int64_t exclusionBits = exclusion ? seq->pixelMasks.at(panel)->count() * 8 : 0;
    const T* first = frame + offset;
    // Method 6 compares each pixel with its own surroundings, so it uses neither threshold nor the
    // row loop below.
    if (method == 6) {
        adaptiveThreshold(*seq, settings, stride, w, h, first, map, abortFlag);
        return;
    }
    const bool oval = seq->roiIsOval != 0;
    const double cx = double(w - 1) / 2, cy = double(h - 1) / 2;
    const double wa = std::abs(double(w)), ha = std::abs(double(h));
    SmallClusterWalk<T> walk;
    if (method == 5) {
        const int limit = std::max(0, integer(settings, "clusterAreaLimit"));
        try {
            walk.stack.resize(std::size_t(limit) + 1);
            walk.visited.assign(std::size_t(w * h), 0);
            // At most limit + 1 pixels are expanded and each marks up to four neighbours, so one
            // walk marks no more than 4 * limit + 5 pixels and push_back never has to reallocate.
            walk.marked.reserve(std::size_t(std::min<std::int64_t>(w * h, std::int64_t(limit) * 4 + 8)));
        } catch (const std::bad_alloc&) {
            return;
        }
        walk.w = w;
        walk.h = h;
        walk.stride = stride;
        walk.first = first;
        walk.diff = toPixelType<T>(number(settings, "clusterDiff"));
        walk.areaLimit = limit;
    }
    for (std::int64_t y = 0; y < h; ++y) {
        if (abortRequested(abortFlag))
            return;
        std::int64_t left = 0, right = w - 1;
        if (oval) {
            // Half the chord of the ellipse inscribed in the region at this row. For 11 x 11, row
            // 2 gives r = 100 - 36 = 64 and hw = 8 * 10 / 20 = 4, so columns 1 to 9 are inside;
            // row 0 keeps only column 5. The ha > 1 test avoids dividing by zero for a single row.
            const double r = (ha - 1) * (ha - 1) - 4 * (double(y) - cy) * (double(y) - cy);
            const double hw = r > 0 && ha > 1 ? std::sqrt(r) * (wa - 1) / (2 * (ha - 1)) : 0;
            left = std::int64_t(std::trunc(cx - hw));
            if (left < 1)
                left = 0;
            right = std::min<std::int64_t>(std::int64_t(std::trunc(cx + hw + 1)) - 1, w - 1);
        }
        unsigned char* out = map + y * w;
        for (std::int64_t x = 0; x < w; ++x) {
            if (x < left || x > right) {
                out[x] = 0;
                continue;
            }
            const std::int64_t index = offset + y * stride + x;
            const T v = frame[index];
            // The lowest bit comes first: index 13 is bit 5 of byte 1.
            if (exclusion && index < exclusionBits && ((exclusion[index >> 3] >> (index & 7)) & 1)) {
                out[x] = 0;
                continue;
            }
            if (method == 5) {
                // Only counts above 0 are foreground, so isolated pixels (0) and clusters over the
                // limit (-1) both drop out.
                out[x] = smallClusterTest(walk, x, y, v, valueBuffer ? valueBuffer + index : nullptr) > 0 ? 1 : 0;
            } else if (v >= threshold) {
                out[x] = 1;
                if (valueBuffer) {
                    if constexpr (std::is_floating_point_v<T>)
                        valueBuffer[index] = v - threshold;
                    else
                        valueBuffer[index] = static_cast<T>(int(v) - int(threshold));
                }
            } else {
                out[x] = 0;
            }
        }
    }
}

// The stored dictionary is deep-copied before the defaults are merged in, so the merge does not
// work on the preference's own object.
kv::Value SeqImage::AnalyzeParticle::settings()
{
    const kv::Value stored = Pref(kv::Value(groupKey)).value();
    return PrefBase::mergeDefaults(stored.isDictionary() ? stored.deepCopy() : kv::Value::dictionary(),
                                   defaultSettings());
}

// Proposes a threshold from the whole of panel 0, regardless of ROIs, by running Otsu's method on
// its pixels. Answers nothing for sequences with a fixed pixel count, on a failed pixel fetch, an
// empty panel or lack of memory.
std::optional<double> particleObjectThreshold(SeqImage& seq, std::int32_t displayMode, std::int64_t frameIndex)
{
    if (seq.fixedPixelCount > 0)
        return std::nullopt;
    const rectT<int> r = seq.subRect(0);
    const std::int64_t n = std::int64_t(std::abs(r.s.x)) * std::abs(r.s.y);
    const void* pixels = nullptr;
    heapT<float> floatBuffer;
    int type = 0;
    if (seq.valueInDisplayMode(displayMode, frameIndex, 0, seq.selectedDisplayChannel, &pixels, floatBuffer, &type,
                               true) != 0 ||
        !pixels || n <= 0)
        return std::nullopt;
    std::vector<float> values;
    try {
        values.resize(std::size_t(n));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    // The Otsu routine takes floats, so every pixel type is converted; integers beyond 16777216
    // may lose their lowest bits.
    visitPixels(type, pixels, [&](auto* px) {
        for (std::int64_t i = 0; i < n; ++i)
            values[std::size_t(i)] = float(px[i]);
    });
    const std::optional<float> t = otsuUpperClassLeast(values.data(), n);
    return t ? std::optional<double>(*t) : std::nullopt;
}

// Each output pointer may be null, and the second pass is skipped when only the count and areas
// are wanted. Answers 0 on success, on an abort and for an ROI without a usable region, otherwise
// a status code; in the ROI case the outputs are left untouched.
std::int64_t SeqImage::AnalyzeParticle::analyzeFrame(std::int32_t displayMode, std::int32_t roiIndex,
                                                     std::int64_t frameIndex, std::int32_t* outCount,
                                                     heapT<int>* outAreas, heapT<float>* outSums,
                                                     heapT<vec2<double>>* outCentroids,
                                                     matTb<unsigned char>* outMask, BioImage* particleStack,
                                                     const AbortFlag* abortFlag)
{
    SeqImage* seq = owner;
    if (!seq)
        return kStatusError;
    if (seq->fixedPixelCount > 0)
        return kStatusNotSupported;
    const kv::Value s = settings();
    const int method = integer(s, "thresMethod");

    int panel = 0;
    std::int64_t offset = 0;
    std::int64_t w = 0, h = 0, stride = 0;
    // An index outside the ROI list, such as -1, selects the whole of panel 0 with offset 0 and
    // rows that follow each other directly.
    if (roiIndex >= 0 && roiIndex < seq->roiSet.rois.count()) {
        rectT<int> rect;
        int rowStride = 0;
        if (seq->roiPixelRegion(roiIndex, frameIndex, panel, offset, rect, rowStride) != 0)
            return 0;
        w = std::abs(rect.s.x);
        h = std::abs(rect.s.y);
        stride = rowStride;
    } else {
        const rectT<int> r = seq->subRect(0);
        w = std::abs(r.s.x);
        h = std::abs(r.s.y);
        stride = w;
    }

    const void* pixels = nullptr;
    // Passed along with pixels to the fetch, so it has to stay alive until the last read of pixels
    // in the parallel pass.
    heapT<float> floatBuffer;
    int type = 0;
    if (const int st = seq->valueInDisplayMode(displayMode, frameIndex, panel, seq->selectedDisplayChannel, &pixels,
                                               floatBuffer, &type, true))
        return st;
    if (!pixels)
        return kStatusError;

    ParticleAnalysis pa(w, h, 1);
    if (!pa.volume.data() && w * h > 0)
        return kMacMemFullErr;
    const int bytes = bytesPerPixelOfType(type);
    heapT<unsigned char> values;
    if (particleStack && pa.volume.data()) {
        // Sized for the whole frame rather than the region, because binarizeRegion stores each
        // value at its frame position.
        if (std::int64_t st = values.allocate(particleStack->pixelsPerFrame() * bytes, true))
            return st;
    }

    // Method 1 uses the fixed value and method 0 the lower display limit. Other methods take that
    // limit only when ignoreUnderThresholdF1 is set and otherwise keep 0; methods 5 and 6 make
    // their own decision per pixel.
    double threshold = 0;
    if (method == 1) {
        threshold = number(s, "thresFixVal");
    } else if (method != 5 && method != 6 && (method == 0 || seq->ignoreUnderThresholdF1)) {
        if (DisplayRangeRecord* r = seq->displayRangeRecord(0, displayMode))
            threshold = r->dispMin;
    }
    unsigned char* map = pa.volume.data();
    auto run = [&](auto* px) {
        using T = std::remove_const_t<std::remove_pointer_t<decltype(px)>>;
        binarizeRegion<T>(*this, stride, w, h, px, offset, map, toPixelType<T>(threshold), panel,
                          values.data() ? reinterpret_cast<T*>(values.data()) : nullptr, abortFlag);
    };
    if (map)
        visitPixels(type, pixels, run);
    if (abortRequested(abortFlag))
        return 0;

    if (const std::int64_t st = pa.labelParticles(1, 2, abortFlag))
        return st;
    if (abortRequested(abortFlag))
        return 0;
    pa.sortParticlesBySize();
    const int limit = std::max(0, integer(s, "particleNlimit"));
    // Relies on the sort just before, so that the cut drops the smallest particles.
    pa.particles.truncate(limit);
    const int minPixN = integer(s, "minPixN");
    std::int32_t count = 0;
    // Stopping at the first particle that is too small is enough because sizes descend: 50, 30, 20
    // and 8 pixels with a minimum of 20 give a count of 3.
    while (count < pa.particles.count() && pa.particles.at(count)->count() >= minPixN)
        ++count;
    if (outCount)
        *outCount = count;
    if (outAreas) {
        if (std::int64_t st = outAreas->allocate(count, true))
            return st;
        for (std::int32_t i = 0; i < count; ++i)
            outAreas->data()[i] = int(pa.particles.at(i)->count());
    }
    if (abortRequested(abortFlag) || (!outSums && !outCentroids && !outMask && !particleStack))
        return 0;
    if (outSums)
        if (std::int64_t st = outSums->allocate(count, true))
            return st;
    if (outCentroids)
        if (std::int64_t st = outCentroids->allocate(count, true))
            return st;
    if (outMask) {
        *outMask = matTb<unsigned char>(w, h, true);
        if (!outMask->data() && w * h > 0)
            return kMacMemFullErr;
    }
    unsigned char* stackFrame = nullptr;
    if (particleStack && values.data()) {
        // The current plane may lie beyond the planes of the stack, so it is limited to those that
        // exist; a single-plane stack always gets plane 0.
        const std::int64_t z = std::clamp<std::int64_t>(seq->currentZ, 0, std::max(0, particleStack->planeCount - 1));
        stackFrame = static_cast<unsigned char*>(particleStack->frameData(frameIndex, 0, panel, z));
    }
    if (count == 0)
        return 0;

    const int processors = std::max(1, kv::dispatch::concurrency());
    const int jobs = std::max(1, std::min({count, processors, jobLimit > 0 ? jobLimit : processors}));
    // Rounded up so that the jobs cover every particle: 10 particles in 4 jobs run as 3, 3, 3 and
    // 1. With 5 in 4 jobs the chunk is 2 and the last job starts past the end and does nothing.
    const std::int64_t chunk = (count + jobs - 1) / jobs;
    std::atomic<std::int64_t> status{0};
    kv::dispatch::parallelFor(std::size_t(jobs), [&](std::size_t job) {
        std::vector<vec3<short>> scratch;
        try {
            // Each job has its own buffer, large enough for a particle that fills the entire
            // region.
            scratch.resize(std::size_t(w * h));
        } catch (const std::bad_alloc&) {
            status.store(kMacMemFullErr);
            return;
        }
        const std::int64_t end = std::min<std::int64_t>(count, (std::int64_t(job) + 1) * chunk);
        for (std::int64_t i = std::int64_t(job) * chunk; i < end; ++i) {
            // A failure in one job makes the others stop before their next particle; results
            // already written stay in the outputs.
            if (status.load() != 0 || abortRequested(abortFlag))
                return;
            // A single pixel is enough to start from, since the fill reaches the rest of the
            // particle and lists its coordinates in scratch.
            const vec3<short> seed = pa.particles.at(i)->data()[0];
            std::int64_t n = 0;
            // each particle's pixels are its own: the fill rewrites no other job's bytes
            const std::int64_t st = floodFill3D(pa.volume, {seed.x, seed.y}, 0, n, 2, 1, scratch.data(),
                                                std::int64_t(scratch.size()), nullptr, nullptr);
            if (st != 0) {
                status.store(st == kStatusError ? kMacMemFullErr : st);
                return;
            }
            double sum = 0, sx = 0, sy = 0;
            for (std::int64_t k = 0; k < n; ++k) {
                const std::int64_t x = scratch[std::size_t(k)].x, y = scratch[std::size_t(k)].y;
                // Scratch coordinates are relative to the region. The pixel data and the stack
                // need the frame position, while the mask and the centroids stay relative to the
                // region.
                const std::int64_t index = offset + y * stride + x;
                if (outSums)
                    visitPixels(type, pixels, [&](auto* px) { sum += double(px[index]); });
                if (outMask)
                    outMask->data()[y * outMask->strideX_ + x] = 1;
                // Copies the value above threshold or border, not the raw pixel, and only for kept
                // particles, so the stack frame must have the same pixel type and layout as the
                // source frame.
                if (stackFrame)
                    std::memcpy(stackFrame + index * bytes, values.data() + index * bytes, std::size_t(bytes));
                sx += double(x);
                sy += double(y);
            }
            if (outSums)
                outSums->data()[i] = float(sum);
            // The plain mean of the pixel positions, not weighted by brightness: pixels at x = 3,
            // 4 and 5 give 4.
            if (outCentroids && n > 0)
                outCentroids->data()[i] = {sx / double(n), sy / double(n)};
        }
    });
    return status.load();
}

// The template body is visible only here, so callers elsewhere can link only against the pixel
// types instantiated below; a new type needs its own line.
#define KD_BINARIZE(T)                                                                                          \
    template void binarizeRegion<T>(SeqImage::AnalyzeParticle&, std::int64_t, std::int64_t, std::int64_t, const T*, \
                                    std::int64_t, unsigned char*, T, int, T*, const AbortFlag*);
KD_BINARIZE(unsigned char)
KD_BINARIZE(unsigned short)
KD_BINARIZE(short)
KD_BINARIZE(float)
KD_BINARIZE(signed char)
KD_BINARIZE(int)
