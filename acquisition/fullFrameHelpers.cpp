/*
 * Subtracts a 64-bit reference from pixels in place, and holds small helpers for line clipping,
 * ROI replacement and delayed window changes. The integer overloads of subtractReference differ
 * only in the limits they pass to one shared template, while float has its own loop. Each pixel
 * becomes pixel + offset - reference, held within the limits of its type.
 */
#include "acquisition/fullFrameHelpers.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/windowT.h"
#include "image/sequence/Roi.h"
#include "platform/dispatch.h"

namespace {

// Adds within the 64-bit range: a sum beyond it sticks at its end.
inline std::int64_t saturatingSum(std::int64_t pixel, std::int64_t offset, std::int64_t reference)
{
    std::int64_t a, b;
    // A sum can overflow only when both terms have the same sign, so the sign of offset tells
    // which end was passed. The reference is then subtracted from the value already held at that
    // end.
    if (__builtin_add_overflow(pixel, offset, &a))
        a = offset > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    if (__builtin_sub_overflow(a, reference, &b))
        b = reference < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return b;
}

template <class T>
void subtract(T* p, const std::int64_t* r, std::int64_t n, std::int64_t offset, std::int64_t lo, std::int64_t hi)
{
    if (!p || !r || n <= 0)
        return;
    // Offsets and references of the size real frames have take the plain path,
    // which the compiler vectorises; the saturating one covers the rest.
    constexpr std::int64_t safe = std::int64_t(1) << 61;
    // With both values below 2^61 in size and a pixel of at most 32 bits, the result stays near
    // 2^62 at most and cannot overflow.
    const bool offsetSafe = offset > -safe && offset < safe;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t ri = r[i];
        std::int64_t v;
        if (offsetSafe && ri > -safe && ri < safe)
            v = std::int64_t(p[i]) + offset - ri;
        else
            v = saturatingSum(std::int64_t(p[i]), offset, ri);
        p[i] = T(v < lo ? lo : (v > hi ? hi : v));
    }
}

} // namespace

void subtractReference(std::uint8_t* p, const std::int64_t* r, std::int64_t n, std::int64_t offset)
{
    subtract(p, r, n, offset, 0, 255);
}

void subtractReference(std::int8_t* p, const std::int64_t* r, std::int64_t n, std::int64_t offset)
{
    subtract(p, r, n, offset, -128, 127);
}

void subtractReference(std::uint16_t* p, const std::int64_t* r, std::int64_t n, std::int64_t offset, int code)
{
    // Codes 4 and 5 use only part of the 16 bits: for code 4, 4000 + 200 - 50 = 4150 is stored as
    // 4095.
    subtract(p, r, n, offset, 0, code == 4 ? 4095 : code == 5 ? 16383 : 65535);
}

void subtractReference(std::int16_t* p, const std::int64_t* r, std::int64_t n, std::int64_t offset)
{
    subtract(p, r, n, offset, -32768, 32767);
}

void subtractReference(std::int32_t* p, const std::int64_t* r, std::int64_t n, std::int64_t offset)
{
    subtract(p, r, n, offset, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
}

void subtractReference(float* p, const std::int64_t* r, std::int64_t n, std::int64_t offset)
{
    if (!p || !r || n <= 0)
        return;
    for (std::int64_t i = 0; i < n; ++i) {
        // Truncated toward zero; only -10 .. 10 can survive the clamp, so the
        // pixel is bounded first (a value that is not a number counts as 0).
        const float f = p[i];
        // Bounding comes before the cast because converting a float outside the 64-bit range is
        // undefined. The fraction is lost: 3.7 with offset 10 and reference 8 gives 5.
        const std::int64_t whole = std::isnan(f) ? 0 : std::int64_t(std::clamp(f, -1.0e15f, 1.0e15f));
        const std::int64_t v = saturatingSum(whole, offset, r[i]);
        p[i] = float(v < -10 ? -10 : (v > 10 ? 10 : v));
    }
}

// On success ends receives x and y of the first point, then of the second; without an intersection
// it is left untouched. It may be null when only the answer matters.
bool clipLineToRect(const rectT<int>& rect, const lineT<vec2<int>>& line, double* ends)
{
    const rectT<double> r(rect.o.x, rect.o.y, rect.s.x, rect.s.y);
    const lineT<vec2<double>> l({double(line.origin.x), double(line.origin.y)},
                                {double(line.direction.x), double(line.direction.y)});
    vec2<double> p[2];
    if (!rectLineIntersections(r, l, p))
        return false;
    if (ends) {
        ends[0] = p[0].x;
        ends[1] = p[0].y;
        ends[2] = p[1].x;
        ends[3] = p[1].y;
    }
    return true;
}

void replaceRectRoi(refsT<Roi>& rois, std::int64_t index, const rectT<double>& rect)
{
    if (index < 0 || index >= rois.count())
        return;
    // Built before the removal, since rect may refer to the very ROI that is about to go.
    const Roi fresh{rectT<double>(rect)};
    rois.removeAt(index); // the replaced ROI goes with all its buffers
    rois.insertCopy(fresh, index);
}

void setVisibleLater(windowT& window, bool show)
{
    windowT* w = &window;
    // The window may be destroyed before the block runs. The weak pointer does not keep it alive
    // but shows whether the raw pointer may still be used.
    std::weak_ptr<const void> alive = window.liveness();
    kv::dispatch::async([w, alive, show] {
        if (!alive.expired())
            w->setVisible(show);
    });
}
