// Pixel conversion kernels, overlap blending, histogram fills and Otsu
// thresholds. Inner loops are written so that the compiler vectorises them
// (no -ffast-math: every path gives the same value for the same sample).
#include "image/display/ImageKernels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <immintrin.h>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

#include "image/display/DisplayRangeRecord.h"
#include "image/lut/ColorLut.h"
#include "numeric/otsuThreshold.h"
#include "platform/dispatch.h"

int kernelProcessorCount()
{
    static const int n = std::max(1, kv::dispatch::concurrency());
    return n;
}

namespace {

// The integer-rule constants of one display range. Comparisons run in a type
// wide enough for the samples (32-bit for 8- and 16-bit samples).
template <class T>
struct IntRule {
    using W = std::conditional_t<(sizeof(T) < 4), std::int32_t, std::int64_t>;
    float mn = 0, scale = 0;
    W imn = 0, imx = 0;
    std::int64_t imn64 = 0, range = 1;
    // Where every quotient of single() is below 2^49, it is found by a multiply
    // by the reciprocal, then corrected by one step (the estimate is off by at
    // most one), instead of a 64-bit division.
    double inverse = 1;
    bool quick = false;

    IntRule(float lo, float hi)
    {
        mn = lo;
        const double tlo = std::trunc(double(lo)), thi = std::trunc(double(hi));
        imn64 = std::int64_t(std::clamp(tlo, -9.2e18, 9.2e18));
        const std::int64_t imx64 = std::int64_t(std::clamp(thi, -9.2e18, 9.2e18));
        const float r = hi - lo + 1.0f;
        range = std::int64_t(std::clamp(double(r), -9.2e18, 9.2e18));
        if (range < 1)
            range = 1;  // an empty window behaves as a one-step one
        scale = float(256.0 / double(range));
        const std::int64_t wmin = std::numeric_limits<W>::min(), wmax = std::numeric_limits<W>::max();
        imn = W(std::clamp(imn64, wmin, wmax));
        imx = W(std::clamp(imx64, wmin, wmax));
        constexpr std::int64_t kQuick = std::int64_t(1) << 40;
        inverse = 1.0 / double(range);
        quick = sizeof(T) < 4 && range < kQuick && imn64 > -kQuick && imn64 < kQuick;
    }
    // The sample converted on its own.
    unsigned single(T v) const
    {
        const W x = W(v);
        if (x <= imn)
            return 0;
        if (x >= imx)
            return 255;
        const std::int64_t p = (std::int64_t(x) - imn64) * 256;
        std::int64_t q;
        if (quick) {
            q = std::int64_t(double(p) * inverse);
            if (q * range > p)
                --q;
            else if ((q + 1) * range <= p)
                ++q;
        } else {
            q = p / range;
        }
        return unsigned(std::clamp<std::int64_t>(q, 0, 255));
    }
};

// Converts n samples as a group (the single-precision rule), keeping their
// minimum and maximum. The loop bodies are ones the vectoriser turns into vector
// code; the range is kept by a loop of its own in the samples' type (16 lanes a
// register for 16-bit samples), which leaves the conversion loop the registers
// for its constants.
template <class T>
struct GroupLoop {
    using W = typename IntRule<T>::W;
    using M = W;
    static void convert(const T* __restrict s, unsigned char* __restrict d, int n, float mn, float scale, W imn,
                        W imx, unsigned char flip)
    {
        for (int i = 0; i < n; ++i) {
            const T v = s[i];
            float t = (float(v) - mn) * scale;
            t = t < 0.0f ? 0.0f : t;
            t = t > 255.0f ? 255.0f : t;
            int idx = int(t);
            const W x = W(v);
            idx = x <= imn ? 0 : idx;
            idx = x >= imx ? 255 : idx;
            d[i] = (unsigned char)(idx ^ flip);
        }
    }
    static void range(const T* __restrict s, int n, M& lo, M& hi)
    {
        T a = T(lo), b = T(hi);
        for (int i = 0; i < n; ++i) {
            const T v = s[i];
            a = v < a ? v : a;
            b = v > b ? v : b;
        }
        lo = M(a);
        hi = M(b);
    }
    static void run(const T* s, unsigned char* d, int n, float mn, float scale, W imn, W imx, unsigned char flip,
                    M& lo, M& hi)
    {
        convert(s, d, n, mn, scale, imn, imx, flip);
        range(s, n, lo, hi);
    }
};

// The group rule for 8- and 16-bit samples on AVX2, 32 samples a step, written
// out because the vectoriser does not see that the clamps are the processor's
// saturations: the truncations of t pack with signed saturation into words and
// those with unsigned saturation into bytes, which clamps them to 0..255 as
// the loop above clamps t (min(255, t) truncates to min(255, trunc(t))). The
// index overrides are masks on the words: below or at trunc(mn) clears, at or
// above trunc(mx) makes the largest word, which packs to 255 (both: 255, as
// above). The clamp at 0 is left out: a sample above trunc(mn) lies above mn,
// so its t is positive, and the others are cleared.
template <class T>
__attribute__((target("avx2"))) inline __m256i widenEight(const T* s)
{
    if constexpr (std::is_same_v<T, std::uint16_t>)
        return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
    else if constexpr (std::is_same_v<T, std::int16_t>)
        return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
    else if constexpr (std::is_same_v<T, std::uint8_t>)
        return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)));
    else
        return _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)));
}

// Sixteen samples in 16-bit lanes (8-bit samples widened).
template <class T>
__attribute__((target("avx2"))) inline __m256i sixteenLanes(const T* s)
{
    if constexpr (sizeof(T) == 2)
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    else if constexpr (std::is_signed_v<T>)
        return _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
    else
        return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
}

// Sixteen samples in 16-bit lanes widened to two vectors of 32-bit lanes, as
// unpacking gives them: samples 0-3 with 8-11 and 4-7 with 12-15. Packing the
// two back puts the sixteen in order.
template <class T>
__attribute__((target("avx2"))) inline void unpackSixteen(__m256i lanes, __m256i& a, __m256i& b)
{
    const __m256i sign = std::is_signed_v<T> ? _mm256_srai_epi16(lanes, 15) : _mm256_setzero_si256();
    a = _mm256_unpacklo_epi16(lanes, sign);
    b = _mm256_unpackhi_epi16(lanes, sign);
}

// The 32 samples of a step in their 16-bit lanes (h0, h1) and, with kWiden, in
// their 32-bit lanes as unpackSixteen gives them (a0, b0 of h0, a1, b1 of h1).
template <class T, bool kWiden>
__attribute__((target("avx2"), always_inline)) inline void stepLanes(const T* s, __m256i& h0, __m256i& h1, __m256i& a0,
                                                                   __m256i& b0, __m256i& a1, __m256i& b1)
{
    h0 = sixteenLanes(s);
    h1 = sixteenLanes(s + 16);
    if constexpr (kWiden) {
        unpackSixteen<T>(h0, a0, b0);
        unpackSixteen<T>(h1, a1, b1);
    }
}

// The constants of the AVX2 group rule for one display range over samples of
// type T. The overrides compare the samples in their 16-bit lanes, as signed
// words (unsigned 16-bit samples with the sign bit flipped): `atOrBelow` holds
// trunc(mn) + 1 (x <= trunc(mn) where it lies above x) and `atOrAbove`
// trunc(mx) - 1 (x >= trunc(mx) where x lies above it), each clamped to the
// type. A clamped limit changes nothing where no sample lies beyond it; where
// every sample does, the top value would be missed: past the top of the type
// it is its own value's index anyway, as t is not above 0 there; below the
// bottom of the type every index is 255, which the constants then give
// through t.
struct GroupConstants256 {
    __m256 mn, scale;
    __m256i atOrBelow, atOrAbove, flip;
};

template <class T>
__attribute__((target("avx2"))) inline GroupConstants256 groupConstants256(float mn, float scale, std::int32_t imn,
                                                                            std::int32_t imx, unsigned char flip)
{
    constexpr std::int32_t lowest = std::numeric_limits<T>::lowest(), highest = std::numeric_limits<T>::max();
    constexpr std::int32_t bias = std::is_same_v<T, std::uint16_t> ? 32768 : 0;
    std::int64_t below = std::clamp<std::int64_t>(std::int64_t(imn) + 1, lowest, highest);
    std::int64_t above = std::clamp<std::int64_t>(std::int64_t(imx) - 1, lowest, highest);
    if (std::int64_t(imx) <= lowest) {
        mn = -1.0e6f;  // every t far above 255, no override
        scale = 1.0f;
        below = lowest;
        above = highest;
    }
    return {_mm256_set1_ps(mn), _mm256_set1_ps(scale), _mm256_set1_epi16(short(below - bias)),
            _mm256_set1_epi16(short(above - bias)), _mm256_set1_epi8(char(flip))};
}

// The indices of 32 samples from their 16-bit lanes (h0, h1) and their 32-bit
// lanes as unpackSixteen gives them (a0, b0 of h0, a1, b1 of h1). The
// truncations pack with signed saturation into words in the order of the
// samples; the overrides make a word 0 (at or below) or the largest word (at or
// above), which the unsigned saturation to bytes makes 255.
template <class T>
__attribute__((target("avx2"))) inline void thirtyTwoIndices(const GroupConstants256& c, __m256i h0, __m256i h1,
                                                             __m256i a0, __m256i b0, __m256i a1, __m256i b1,
                                                             unsigned char* d)
{
    const auto eight = [&c](__m256i x) __attribute__((target("avx2"))) {
        return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_sub_ps(_mm256_cvtepi32_ps(x), c.mn), c.scale));
    };
    const auto sixteen = [&c, &eight](__m256i h, __m256i a, __m256i b) __attribute__((target("avx2"))) {
        const __m256i y = std::is_same_v<T, std::uint16_t> ? _mm256_xor_si256(h, _mm256_set1_epi16(-32768)) : h;
        const __m256i low = _mm256_cmpgt_epi16(c.atOrBelow, y), high = _mm256_cmpgt_epi16(y, c.atOrAbove);
        return _mm256_max_epi16(_mm256_andnot_si256(low, _mm256_packs_epi32(eight(a), eight(b))),
                                _mm256_srli_epi16(high, 1));
    };
    // The two sixteens pack in order but for the middle quarters.
    const __m256i bytes = _mm256_packus_epi16(sixteen(h0, a0, b0), sixteen(h1, a1, b1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d),
                        _mm256_xor_si256(_mm256_permute4x64_epi64(bytes, 0xD8), c.flip));
}

// The indices of 32 samples.
template <class T>
__attribute__((target("avx2"))) inline void thirtyTwoIndices(const GroupConstants256& c, const T* s, unsigned char* d)
{
    const __m256i h0 = sixteenLanes(s), h1 = sixteenLanes(s + 16);
    __m256i a0, b0, a1, b1;
    unpackSixteen<T>(h0, a0, b0);
    unpackSixteen<T>(h1, a1, b1);
    thirtyTwoIndices<T>(c, h0, h1, a0, b0, a1, b1, d);
}

template <class T>
__attribute__((target("avx2"))) void groupLoopAvx2(const T* s, unsigned char* d, int n, float mn, float scale,
                                                   std::int32_t imn, std::int32_t imx, unsigned char flip,
                                                   std::int32_t& lo, std::int32_t& hi)
{
    const GroupConstants256 c = groupConstants256<T>(mn, scale, imn, imx, flip);
    int i = 0;
    for (; i + 32 <= n; i += 32)
        thirtyTwoIndices(c, s + i, d + i);
    GroupLoop<T>::convert(s + i, d + i, n - i, mn, scale, imn, imx, flip);
    GroupLoop<T>::range(s, n, lo, hi);
}

// GCC 12's AVX-512 headers leave the pass-through operand of their conversions
// undefined on purpose, which -Wmaybe-uninitialized reports at every use.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// The same rule on AVX-512, 64 samples a step: the samples' range is kept in
// their own lanes from the one load, the overrides are mask moves, and each
// sixteen indices are narrowed to bytes by one saturating move (they already
// lie in 0..255).
// Sixteen samples (bytes in a 128-bit, words in a 256-bit vector) to 32-bit lanes.
template <class T, class V>
__attribute__((target("avx512f,avx512bw"))) inline __m512i widenSixteen(V v)
{
    if constexpr (sizeof(T) == 1)
        return std::is_signed_v<T> ? _mm512_cvtepi8_epi32(v) : _mm512_cvtepu8_epi32(v);
    else
        return std::is_signed_v<T> ? _mm512_cvtepi16_epi32(v) : _mm512_cvtepu16_epi32(v);
}

struct IndexConstants512 {
    __m512 mn, scale, zero, top;
    __m512i low, high, full;
    __m128i flip;
};

__attribute__((target("avx512f,avx512bw"))) inline void sixteenIndices(const IndexConstants512& c, __m512i x,
                                                                      unsigned char* out)
{
    __m512 t = _mm512_mul_ps(_mm512_sub_ps(_mm512_cvtepi32_ps(x), c.mn), c.scale);
    t = _mm512_min_ps(c.top, _mm512_max_ps(c.zero, t));
    __m512i idx = _mm512_maskz_mov_epi32(_mm512_cmpgt_epi32_mask(x, c.low), _mm512_cvttps_epi32(t));
    idx = _mm512_mask_mov_epi32(idx, _mm512_cmpgt_epi32_mask(x, c.high), c.full);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_xor_si128(_mm512_cvtusepi32_epi8(idx), c.flip));
}

template <class T>
__attribute__((target("avx512f,avx512bw"))) void groupLoopAvx512(const T* s, unsigned char* d, int n, float mn,
                                                                 float scale, std::int32_t imn, std::int32_t imx,
                                                                 unsigned char flip, std::int32_t& lo,
                                                                 std::int32_t& hi)
{
    constexpr bool isSigned = std::is_signed_v<T>;
    constexpr int kStep = 64;
    const std::int32_t kBeyond = 70000;
    const std::int32_t low = std::clamp(imn, -kBeyond, kBeyond), high = std::clamp(imx, -kBeyond, kBeyond);
    const __m512 vmn = _mm512_set1_ps(mn), vscale = _mm512_set1_ps(scale);
    const __m512 zero = _mm512_setzero_ps(), top = _mm512_set1_ps(255.0f);
    const __m512i vlow = _mm512_set1_epi32(low), vhigh = _mm512_set1_epi32(high - 1);
    const __m512i full = _mm512_set1_epi32(255);
    const __m128i vflip = _mm_set1_epi8(char(flip));
    __m512i vlo, vhi;
    if constexpr (sizeof(T) == 1) {
        vlo = _mm512_set1_epi8(char(lo));
        vhi = _mm512_set1_epi8(char(hi));
    } else {
        vlo = _mm512_set1_epi16(short(lo));
        vhi = _mm512_set1_epi16(short(hi));
    }
    const IndexConstants512 c{vmn, vscale, zero, top, vlow, vhigh, full, vflip};
    int i = 0;
    for (; i + kStep <= n; i += kStep) {
        if constexpr (sizeof(T) == 1) {
            const __m512i v = _mm512_loadu_si512(s + i);
            vlo = isSigned ? _mm512_min_epi8(vlo, v) : _mm512_min_epu8(vlo, v);
            vhi = isSigned ? _mm512_max_epi8(vhi, v) : _mm512_max_epu8(vhi, v);
            // The lane number is an immediate: written out, not a loop counter.
            sixteenIndices(c, widenSixteen<T>(_mm512_extracti32x4_epi32(v, 0)), d + i);
            sixteenIndices(c, widenSixteen<T>(_mm512_extracti32x4_epi32(v, 1)), d + i + 16);
            sixteenIndices(c, widenSixteen<T>(_mm512_extracti32x4_epi32(v, 2)), d + i + 32);
            sixteenIndices(c, widenSixteen<T>(_mm512_extracti32x4_epi32(v, 3)), d + i + 48);
        } else {
            for (int h = 0; h < 2; ++h) {
                const __m512i v = _mm512_loadu_si512(s + i + 32 * h);
                vlo = isSigned ? _mm512_min_epi16(vlo, v) : _mm512_min_epu16(vlo, v);
                vhi = isSigned ? _mm512_max_epi16(vhi, v) : _mm512_max_epu16(vhi, v);
                sixteenIndices(c, widenSixteen<T>(_mm512_castsi512_si256(v)), d + i + 32 * h);
                sixteenIndices(c, widenSixteen<T>(_mm512_extracti64x4_epi64(v, 1)), d + i + 32 * h + 16);
            }
        }
    }
    alignas(64) T lanes[2][64 / sizeof(T)];
    _mm512_store_si512(lanes[0], vlo);
    _mm512_store_si512(lanes[1], vhi);
    T a = T(lo), b = T(hi);
    for (int k = 0; k < int(64 / sizeof(T)); ++k) {
        a = lanes[0][k] < a ? lanes[0][k] : a;
        b = lanes[1][k] > b ? lanes[1][k] : b;
    }
    lo = a;
    hi = b;
    GroupLoop<T>::run(s + i, d + i, n - i, mn, scale, imn, imx, flip, lo, hi);
}

#pragma GCC diagnostic pop

#define KD_GROUP_LOOP(T)                                                                                        \
    __attribute__((target("default"))) void groupLoop(const T* s, unsigned char* d, int n, float mn,           \
                                                      float scale, std::int32_t imn, std::int32_t imx,          \
                                                      unsigned char flip, std::int32_t& lo, std::int32_t& hi)   \
    {                                                                                                           \
        GroupLoop<T>::run(s, d, n, mn, scale, imn, imx, flip, lo, hi);                                          \
    }                                                                                                           \
    __attribute__((target("avx2"))) void groupLoop(const T* s, unsigned char* d, int n, float mn, float scale, \
                                                   std::int32_t imn, std::int32_t imx, unsigned char flip,      \
                                                   std::int32_t& lo, std::int32_t& hi)                          \
    {                                                                                                           \
        groupLoopAvx2<T>(s, d, n, mn, scale, imn, imx, flip, lo, hi);                                           \
    }                                                                                                           \
    __attribute__((target("avx512f,avx512bw"))) void groupLoop(const T* s, unsigned char* d, int n, float mn,  \
                                                               float scale, std::int32_t imn, std::int32_t imx, \
                                                               unsigned char flip, std::int32_t& lo,            \
                                                               std::int32_t& hi)                                \
    {                                                                                                           \
        groupLoopAvx512<T>(s, d, n, mn, scale, imn, imx, flip, lo, hi);                                         \
    }
KD_GROUP_LOOP(std::uint8_t)
KD_GROUP_LOOP(std::int8_t)
KD_GROUP_LOOP(std::uint16_t)
KD_GROUP_LOOP(std::int16_t)

__attribute__((target_clones("avx2", "default"))) void groupLoop(const std::int32_t* s, unsigned char* d, int n,
                                                                 float mn, float scale, std::int64_t imn,
                                                                 std::int64_t imx, unsigned char flip,
                                                                 std::int64_t& lo, std::int64_t& hi)
{
    GroupLoop<std::int32_t>::run(s, d, n, mn, scale, imn, imx, flip, lo, hi);
}

template <class T>
inline void groupToIndices(const T* s, unsigned char* d, int n, const IntRule<T>& k, unsigned char flip, T& lo,
                           T& hi)
{
    if (n <= 0)
        return;
    typename GroupLoop<T>::M a = typename GroupLoop<T>::M(lo), b = typename GroupLoop<T>::M(hi);
    groupLoop(s, d, n, k.mn, k.scale, k.imn, k.imx, flip, a, b);
    lo = T(a);
    hi = T(b);
}

template <class T>
inline void singleToIndices(const T* s, unsigned char* d, int n, const IntRule<T>& k, unsigned char flip, T& lo,
                            T& hi)
{
    for (int i = 0; i < n; ++i) {
        const T v = s[i];
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
        d[i] = (unsigned char)(k.single(v) ^ flip);
    }
}

// The float index of one sample.
inline unsigned char floatIndex(float v, float mn, float scale)
{
    const float t = (v - mn) * scale;
    return t >= 255.0f ? 255 : (t > 0.0f ? (unsigned char)int(t) : 0);
}

// Widens a range by one value; the first value sets both ends.
inline void include(ObservedRange& r, bool& any, double v)
{
    if (!any) {
        r = {v, v};
        any = true;
    } else {
        r.minimum = std::min(r.minimum, v);
        r.maximum = std::max(r.maximum, v);
    }
}

// The bins of a run of 8- or 16-bit values by a rule instead of a table. With
// x = v - lo (unsigned), values with x > width are outside; the others get
// x >> shift (the shift rule: ranges whose span is the bin count times a power
// of two, less one or not, as the nominal ranges of the pixel types are) or
// max((x * m + c) >> shift, 1) - 1 (the linear rule, in fixed point, for any
// other rising range). The scaled rule is the formula in single precision:
// t = (float(v) - origin) * factor truncated to an integer (the processor's
// conversion: 2^31 as unsigned for t beyond the 32-bit integers), whose value
// as unsigned is the bin if below the bin count, else the value is outside; it
// takes a quarter of the vector work of the linear rule, which stays for the
// ranges it misses. The fused rule is the scaled one with t = float(v) *
// factor + origin in one fused multiply-add (one rounding; origin then holds
// about -low * factor): one vector operation less for every eight values,
// taken on processors with fused multiply-adds where it gives every value its
// bin. A binner takes a rule only after it has
// given every value of the type the bin of the exact formula, so a rule is a
// faster way to the same bins, never a different one. The loops are ones the
// vectoriser turns into vector code, with an AVX2 build where the processor has
// it (there the shift rule is written out below).
struct BinRule {
    enum Kind { none, shifted, linear, scaled, fused } kind = none;
    std::int32_t lo = 0;
    std::uint32_t width = 0, m = 0;
    std::uint64_t c = 0;
    int shift = 0;
    std::uint16_t outside = 0;
    float origin = 0, factor = 0;
};

// The scaled rule's bin of one value (see BinRule), as the vector code finds it.
inline std::uint16_t scaledBin(float v, float origin, float factor, std::uint16_t outside)
{
    const float t = (v - origin) * factor;
    const std::uint32_t q =
        t > -2147483648.0f && t < 2147483648.0f ? std::uint32_t(std::int32_t(t)) : std::uint32_t(0x80000000u);
    return std::uint16_t(q < outside ? q : outside);
}

// The fused rule's bin of one value, as the vector code finds it.
inline std::uint16_t fusedBin(float v, float addend, float factor, std::uint16_t outside)
{
    const float t = std::fma(v, factor, addend);
    const std::uint32_t q =
        t > -2147483648.0f && t < 2147483648.0f ? std::uint32_t(std::int32_t(t)) : std::uint32_t(0x80000000u);
    return std::uint16_t(q < outside ? q : outside);
}

template <class T>
struct BinLoops {
    static void shifted(const T* __restrict s, std::uint16_t* __restrict out, int n, std::uint16_t lo,
                        std::uint16_t width, int shift, std::uint16_t outside)
    {
        for (int i = 0; i < n; ++i) {
            const std::uint16_t x = std::uint16_t(std::uint16_t(s[i]) - lo);
            out[i] = x <= width ? std::uint16_t(x >> shift) : outside;
        }
    }
    static void scaled(const T* __restrict s, std::uint16_t* __restrict out, int n, float origin, float factor,
                       std::uint16_t outside)
    {
        for (int i = 0; i < n; ++i)
            out[i] = scaledBin(float(s[i]), origin, factor, outside);
    }
    static void fused(const T* __restrict s, std::uint16_t* __restrict out, int n, float addend, float factor,
                      std::uint16_t outside)
    {
        for (int i = 0; i < n; ++i)
            out[i] = fusedBin(float(s[i]), addend, factor, outside);
    }
    static void linear(const T* __restrict s, std::uint16_t* __restrict out, int n, std::int32_t lo,
                       std::uint32_t width, std::uint32_t m, std::uint64_t c, int shift, std::uint16_t outside)
    {
        for (int i = 0; i < n; ++i) {
            const std::uint32_t x = std::uint32_t(std::int32_t(s[i]) - lo);
            const std::uint32_t g = std::uint32_t((std::uint64_t(x) * m + c) >> shift);
            const std::uint32_t b = (g > 1u ? g : 1u) - 1u;
            out[i] = std::uint16_t(x <= width ? b : outside);
        }
    }
};

// The shift rule on AVX2, 16 samples a step in 16-bit lanes (the vectoriser
// widens the shift to 32-bit lanes).
struct ShiftConstants256 {
    __m256i lo, width, outside;
    __m128i shift;
};

__attribute__((target("avx2"))) inline ShiftConstants256 shiftConstants256(const BinRule& k)
{
    return {_mm256_set1_epi16(short(k.lo)), _mm256_set1_epi16(short(k.width)), _mm256_set1_epi16(short(k.outside)),
            _mm_cvtsi32_si128(k.shift)};
}

// The bins of 16 samples in 16-bit lanes.
__attribute__((target("avx2"))) inline __m256i sixteenShiftedBins(const ShiftConstants256& c, __m256i lanes)
{
    const __m256i x = _mm256_sub_epi16(lanes, c.lo);
    const __m256i inside = _mm256_cmpeq_epi16(_mm256_min_epu16(x, c.width), x);
    return _mm256_blendv_epi8(c.outside, _mm256_srl_epi16(x, c.shift), inside);
}

template <class T>
__attribute__((target("avx2"))) inline __m256i sixteenShiftedBins(const ShiftConstants256& c, const T* s)
{
    return sixteenShiftedBins(c, sixteenLanes(s));
}

template <class T>
__attribute__((target("avx2"))) void shiftedBinsAvx2(const T* s, std::uint16_t* out, int n, const BinRule& k)
{
    const ShiftConstants256 c = shiftConstants256(k);
    int i = 0;
    for (; i + 16 <= n; i += 16)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), sixteenShiftedBins(c, s + i));
    BinLoops<T>::shifted(s + i, out + i, n - i, std::uint16_t(k.lo), std::uint16_t(k.width), k.shift, k.outside);
}

// The shift rule on AVX-512, 32 samples a step.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
template <class T>
__attribute__((target("avx512f,avx512bw"))) void shiftedBinsAvx512(const T* s, std::uint16_t* out, int n,
                                                                   const BinRule& k)
{
    const __m512i lo = _mm512_set1_epi16(short(k.lo)), width = _mm512_set1_epi16(short(k.width));
    const __m512i outside = _mm512_set1_epi16(short(k.outside));
    const __m128i shift = _mm_cvtsi32_si128(k.shift);
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        __m512i v;
        if constexpr (sizeof(T) == 2)
            v = _mm512_loadu_si512(s + i);
        else if constexpr (std::is_signed_v<T>)
            v = _mm512_cvtepi8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)));
        else
            v = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)));
        const __m512i x = _mm512_sub_epi16(v, lo);
        const __mmask32 inside = _mm512_cmple_epu16_mask(x, width);
        _mm512_storeu_si512(out + i, _mm512_mask_blend_epi16(inside, outside, _mm512_srl_epi16(x, shift)));
    }
    BinLoops<T>::shifted(s + i, out + i, n - i, std::uint16_t(k.lo), std::uint16_t(k.width), k.shift, k.outside);
}
#pragma GCC diagnostic pop

// The scaled rule on AVX2: eight bins from eight samples in 32-bit lanes.
struct ScaledConstants256 {
    __m256 origin, factor;
    __m256i outside;
};

__attribute__((target("avx2"))) inline ScaledConstants256 scaledConstants256(const BinRule& k)
{
    return {_mm256_set1_ps(k.origin), _mm256_set1_ps(k.factor), _mm256_set1_epi32(k.outside)};
}

__attribute__((target("avx2"))) inline __m256i eightScaledBins(const ScaledConstants256& k, __m256i v)
{
    const __m256 t = _mm256_mul_ps(_mm256_sub_ps(_mm256_cvtepi32_ps(v), k.origin), k.factor);
    return _mm256_min_epu32(_mm256_cvttps_epi32(t), k.outside);
}

// Sixteen bins as words, in the samples' order when inOrder, else with the
// middle quarters of the vector swapped (all a count needs).
template <class T, bool inOrder>
__attribute__((target("avx2"))) inline __m256i sixteenScaledBins(const ScaledConstants256& k, const T* s)
{
    const __m256i packed =
        _mm256_packus_epi32(eightScaledBins(k, widenEight(s)), eightScaledBins(k, widenEight(s + 8)));
    return inOrder ? _mm256_permute4x64_epi64(packed, 0xD8) : packed;
}

template <class T>
__attribute__((target("avx2"))) void scaledBinsAvx2(const T* s, std::uint16_t* out, int n, const BinRule& k)
{
    const ScaledConstants256 c = scaledConstants256(k);
    int i = 0;
    for (; i + 16 <= n; i += 16)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), sixteenScaledBins<T, true>(c, s + i));
    BinLoops<T>::scaled(s + i, out + i, n - i, k.origin, k.factor, k.outside);
}

// The fused rule on AVX2 with fused multiply-adds.
__attribute__((target("avx2,fma"))) inline __m256 eightFusedValues(const ScaledConstants256& k, __m256i v)
{
    return _mm256_fmadd_ps(_mm256_cvtepi32_ps(v), k.factor, k.origin);
}

template <class T>
__attribute__((target("avx2,fma"))) void fusedBinsAvx2(const T* s, std::uint16_t* out, int n, const BinRule& k)
{
    const ScaledConstants256 c = scaledConstants256(k);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i a = _mm256_min_epu32(_mm256_cvttps_epi32(eightFusedValues(c, widenEight(s + i))), c.outside);
        const __m256i b =
            _mm256_min_epu32(_mm256_cvttps_epi32(eightFusedValues(c, widenEight(s + i + 8))), c.outside);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8));
    }
    BinLoops<T>::fused(s + i, out + i, n - i, k.origin, k.factor, k.outside);
}

#define KD_BIN_LOOP(T)                                                                                          \
    __attribute__((target("default"))) void binLoop(const T* s, std::uint16_t* out, int n, const BinRule& k)   \
    {                                                                                                           \
        if (k.kind == BinRule::shifted)                                                                         \
            BinLoops<T>::shifted(s, out, n, std::uint16_t(k.lo), std::uint16_t(k.width), k.shift, k.outside);   \
        else if (k.kind == BinRule::scaled)                                                                     \
            BinLoops<T>::scaled(s, out, n, k.origin, k.factor, k.outside);                                      \
        else if (k.kind == BinRule::fused)                                                                      \
            BinLoops<T>::fused(s, out, n, k.origin, k.factor, k.outside);                                       \
        else                                                                                                    \
            BinLoops<T>::linear(s, out, n, k.lo, k.width, k.m, k.c, k.shift, k.outside);                        \
    }                                                                                                           \
    __attribute__((target("avx2"))) void binLoop(const T* s, std::uint16_t* out, int n, const BinRule& k)      \
    {                                                                                                           \
        if (k.kind == BinRule::shifted)                                                                         \
            shiftedBinsAvx2(s, out, n, k);                                                                      \
        else if (k.kind == BinRule::scaled)                                                                     \
            scaledBinsAvx2(s, out, n, k);                                                                       \
        else if (k.kind == BinRule::fused) /* chosen only where the processor has them */                       \
            fusedBinsAvx2(s, out, n, k);                                                                        \
        else                                                                                                    \
            BinLoops<T>::linear(s, out, n, k.lo, k.width, k.m, k.c, k.shift, k.outside);                        \
    }                                                                                                           \
    __attribute__((target("avx512f,avx512bw"))) void binLoop(const T* s, std::uint16_t* out, int n,            \
                                                             const BinRule& k)                                  \
    {                                                                                                           \
        if (k.kind == BinRule::shifted)                                                                         \
            shiftedBinsAvx512(s, out, n, k);                                                                    \
        else if (k.kind == BinRule::scaled)                                                                     \
            scaledBinsAvx2(s, out, n, k);                                                                       \
        else if (k.kind == BinRule::fused) /* chosen only where the processor has them */                       \
            fusedBinsAvx2(s, out, n, k);                                                                        \
        else                                                                                                    \
            BinLoops<T>::linear(s, out, n, k.lo, k.width, k.m, k.c, k.shift, k.outside);                        \
    }
KD_BIN_LOOP(std::uint8_t)
KD_BIN_LOOP(std::int8_t)
KD_BIN_LOOP(std::uint16_t)
KD_BIN_LOOP(std::int16_t)

// The linear rule on AVX2 for 16 samples, in 64-bit products as BinLoops
// computes it one value at a time.
struct LinearConstants256 {
    __m256i lo, width, outside, m, c, one;
    __m128i shift;
};

__attribute__((target("avx2"))) inline LinearConstants256 linearConstants256(const BinRule& k)
{
    return {_mm256_set1_epi32(k.lo),         _mm256_set1_epi32(std::int32_t(k.width)),
            _mm256_set1_epi32(k.outside),    _mm256_set1_epi64x(std::int64_t(k.m)),
            _mm256_set1_epi64x(std::int64_t(k.c)), _mm256_set1_epi32(1),
            _mm_cvtsi32_si128(k.shift)};
}

__attribute__((target("avx2"))) inline __m256i eightLinearBins(const LinearConstants256& k, __m256i v)
{
    const __m256i x = _mm256_sub_epi32(v, k.lo);
    const __m256i even = _mm256_srl_epi64(_mm256_add_epi64(_mm256_mul_epu32(x, k.m), k.c), k.shift);
    const __m256i odd =
        _mm256_srl_epi64(_mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(x, 32), k.m), k.c), k.shift);
    const __m256i g = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
    const __m256i b = _mm256_sub_epi32(_mm256_max_epu32(g, k.one), k.one);
    const __m256i inside = _mm256_cmpeq_epi32(_mm256_min_epu32(x, k.width), x);
    return _mm256_blendv_epi8(k.outside, b, inside);
}

// Where a conversion counts the bins it finds: four interleaved sets of
// `stride` ints (sample j to set j mod 4), as the binner counts them, or, with
// `pairs`, a table of side * side counters in which two neighbouring samples
// of bins a and b add one at side * ((b - a) mod side) + a (side = bin count
// + 1, the last bin for values outside): half as many increments, and the
// table gives the bins of both samples of each pair back (foldPairTable).
// Pairs whose bins are at most one apart, which follow one another in runs
// wherever neighbours share a bin (smooth images, dark frames), are counted
// instead in a band after the table: three rows (b - a = -1, 0, 1) of side
// counters, each counter in kBandCopies copies side by side, pair p of a step
// in copy p at bandStart + kBandCopies * (side * (b - a + 1) + a) + p, so
// that consecutive increments of a run go to different counters rather than
// each waiting on the one before it through memory, while the copies of one
// counter share a cache line (the pairs of a picture whose neighbours share a
// bin across the whole range keep as few lines as counters in use).
// Steps of 32 samples whose bins lie within four of each other may instead
// add their samples to the first set, to four bins from the lowest one: the
// last of them at most bin count + 3, which lies inside the four sets.
constexpr std::int32_t kBandCopies = 16;

// Where the band starts: past the table, on a whole cache line (the table
// itself starts on one).
constexpr std::int64_t bandStart(std::int32_t side)
{
    return (std::int64_t(side) * side + kBandCopies - 1) / kBandCopies * kBandCopies;
}

constexpr std::int64_t pairTableCounters(std::int32_t side)
{
    return bandStart(side) + std::int64_t(kBandCopies) * 3 * side;
}

// Which rows count the steps whose 32 samples share one bin as runs (see
// groupLoopCountingAvx2): every 32nd row of a job tries them and counts how
// many of its steps were so; the rows up to the next such row count runs
// only when all but a thirty-second were (a dark frame, a flat field). Where
// steps of one bin and others mix, as in the smooth parts of a picture, the
// loop that tells them apart was measured slower than counting every pair,
// and rows without runs do not look for them at all.
// The same rows count how many of their pairs lay at most one bin apart; where
// fewer than a quarter did (neighbours far apart or uncorrelated, as a fixed
// step, noise or a fine pattern), the rows up to the next trying row count
// every pair in the table alone, without telling the band's pairs apart:
// those rarely follow one another as the same pair there, so the band's
// copies would save no waiting, and finding a band key costs more vector work
// a pair than a table key.
// The other rows, where bins come from the samples' 16-bit lanes alone,
// count each step whose bins lie within four of its lowest one by those four
// bins' counts and each wider step one sample at a time (see
// groupLoopCountingAvx2), when at least three quarters of the trying row's
// pairs lay at most one bin apart; where more than one step in eight of such
// a row was wider, the rows up to the next trying row count their pairs in
// the table and its band instead. Camera frames, whose blobs and shot noise make about
// one step in twelve wider, were measured faster so than by pairs; enlarged
// pictures, with two wider steps in five, slower.
struct RunSteps {
    std::int64_t row = 0, steps = 0, sameBin = 0, nearPairs = 0, wideSteps = 0;
    bool runs = false, tableOnly = false, narrow = true, triedNow = false;
    bool tried() const { return runs || row % 32 == 0; }
    // After a row: a row that tried runs chooses for the rows that follow.
    void nextRow()
    {
        if (steps > 0 && triedNow) {
            runs = 32 * sameBin >= 31 * steps;
            tableOnly = !runs && 4 * nearPairs < 16 * steps;
            narrow = 4 * nearPairs >= 3 * 16 * steps;
        } else if (steps > 0) {
            narrow = narrow && 8 * wideSteps <= steps;
        }
        steps = sameBin = nearPairs = wideSteps = 0;
        triedNow = false;
        ++row;
    }
};

struct CountTargets {
    int* sets = nullptr;
    std::int64_t stride = 0;
    std::uint32_t* pairs = nullptr;
    std::int32_t side = 0;
    RunSteps* rows = nullptr;
    // Samples counted into the sets by narrow steps rather than as pairs.
    std::int64_t* narrowSamples = nullptr;
};

// The lowest and highest of samples in 16-bit lanes (see sixteenLanes).
template <class T>
struct HalfRange256 {
    static constexpr bool kUnsigned = std::is_same_v<T, std::uint16_t>;
    __m256i low, high;
    // Set up by a member function, not a constructor: clang links no body
    // for this template's constructor with a target attribute.
    __attribute__((target("avx2"))) void start(T lo, T hi)
    {
        low = _mm256_set1_epi16(short(lo));
        high = _mm256_set1_epi16(short(hi));
    }
    __attribute__((target("avx2"))) void add(__m256i v)
    {
        low = kUnsigned ? _mm256_min_epu16(low, v) : _mm256_min_epi16(low, v);
        high = kUnsigned ? _mm256_max_epu16(high, v) : _mm256_max_epi16(high, v);
    }
    // Widens lo and hi by the lanes.
    __attribute__((target("avx2"))) void into(std::int32_t& lo, std::int32_t& hi) const
    {
        using L = std::conditional_t<kUnsigned, std::uint16_t, std::int16_t>;
        alignas(32) L lanes[2][16];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[0]), low);
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[1]), high);
        T a = T(lo), b = T(hi);
        for (int k = 0; k < 16; ++k) {
            a = T(lanes[0][k]) < a ? T(lanes[0][k]) : a;
            b = T(lanes[1][k]) > b ? T(lanes[1][k]) : b;
        }
        lo = a;
        hi = b;
    }
};

// Counts the bins of 32 samples, as words, into four interleaved sets of bins
// (sample j into set j mod 4), four bins from each load.
__attribute__((always_inline)) inline void countStepBins(const std::uint16_t* b, int* s0, int* s1, int* s2, int* s3)
{
#pragma GCC unroll 8
    for (int j = 0; j < 32; j += 4) {
        std::uint64_t four;
        std::memcpy(&four, b + j, 8);
        ++s0[four & 0xFFFF];
        ++s1[(four >> 16) & 0xFFFF];
        ++s2[(four >> 32) & 0xFFFF];
        ++s3[four >> 48];
    }
}

// The group rule on AVX2 with the bins of a rule counted in the same pass:
// each 32 samples are loaded once for their indices, their range and their
// bins (bins16 makes the bins of sixteen of them, as words, from their 16-bit
// lanes, or from those and their two vectors of 32-bit lanes, with
// neighbouring samples in the two words of each 32-bit lane), and the scalar
// counting runs beside the vector conversion instead of after it. Answers how
// many samples from the first were counted (whole steps of 32); the caller
// counts the others.
//
// Each rule's loop is a function of its own, not inlined where the rules are
// chosen: the registers its constants and its running range get then depend on
// that loop alone. Inlined together, a running range was seen kept in memory
// rather than in a register, which slowed counting one sample at a time by a
// seventh.
template <bool kLanesOnly = false, bool kRuns = false, bool kTableOnly = false, bool kNarrow = false, class T,
          class Bins>
__attribute__((target("avx2,fma"), noinline)) int groupLoopCountingAvx2(const T* s, unsigned char* d, int n, float mn,
                                                                    float scale, std::int32_t imn, std::int32_t imx,
                                                                    unsigned char flip, std::int32_t& lo,
                                                                    std::int32_t& hi, Bins bins16,
                                                                    const CountTargets& to)
{
    const GroupConstants256 c = groupConstants256<T>(mn, scale, imn, imx, flip);
    // Bins found from the 16-bit lanes alone (kLanesOnly: bins16 takes those
    // only) are made before the lanes are widened when counting by pairs, so
    // that fewer vectors are live at once and more of the loop's constants
    // stay in registers.
    const auto binsOf = [&bins16](__m256i h, __m256i a, __m256i b) __attribute__((target("avx2"))) {
        if constexpr (kLanesOnly)
            return bins16(h);
        else
            return bins16(h, a, b);
    };
    HalfRange256<T> seen;
    seen.start(T(lo), T(hi));
    int i = 0;
    if constexpr (kNarrow) {
        // A step whose 32 bins lie within lowest .. lowest + 3 (nearly every
        // step of a smooth picture, most of a camera frame) adds how many of
        // them are lowest + r, r = 0..3, to those four bins of the first set
        // (see CountTargets; bins past the outside one get zero, in the first
        // bins of the second set): four additions in place of sixteen pairs.
        // The counts come from the two low bits of r: p0 and p1 hold them bit
        // by bit for the 32 samples (r = 3 in both, 1 in p0 alone, 2 in p1
        // alone). A wider step counts its 32 samples one by one into the four
        // sets. Only bins made from the 16-bit lanes take this loop: where
        // they need the 32-bit lanes too, it was measured slower than
        // counting every pair.
        // Every step stores its bins, its two bit planes and its lowest bin
        // (kWide for a wider step) in a ring, and is counted three steps
        // later: the choice between the two ways is then made on a value
        // stored long before, so that where narrow and wider steps mix (the
        // blobs and shot noise of a camera frame, the edges of an enlarged
        // picture) a mispredicted choice costs the refill of the pipeline
        // alone, not also the wait for the vector work that finds the lowest
        // bin; and the four additions never wait on that work either. They
        // are four additions of their own: as one vector of four, a step whose
        // lowest bin is one past the last one's would load across that one's
        // store still in flight and wait for it.
        int* const narrowBins = to.sets;
        int* s0 = to.sets;
        int* s1 = to.sets + to.stride;
        int* s2 = to.sets + 2 * to.stride;
        int* s3 = to.sets + 3 * to.stride;
        const __m256i wideBits = _mm256_set1_epi8(char(0xFC));
        constexpr int kRing = 4;
        constexpr std::uint32_t kWide = 0xFFFFFFFFu;
        alignas(32) std::uint16_t bins[kRing][32];
        std::uint64_t planes[kRing];
        std::uint32_t lowestOf[kRing];
        std::int64_t wideSteps = 0;
        const auto countStep = [&](int slot) {
            const std::uint32_t first = lowestOf[slot];
            if (first != kWide) {
                const unsigned p0 = unsigned(planes[slot]), p1 = unsigned(planes[slot] >> 32);
                const int threes = __builtin_popcount(p0 & p1);
                int* const b = narrowBins + first;
                const int c0 = 32 - __builtin_popcount(p0 | p1), c1 = __builtin_popcount(p0) - threes,
                          c2 = __builtin_popcount(p1) - threes;
                asm("addl %1, %0" : "+m"(b[0]) : "r"(c0));
                asm("addl %1, %0" : "+m"(b[1]) : "r"(c1));
                asm("addl %1, %0" : "+m"(b[2]) : "r"(c2));
                asm("addl %1, %0" : "+m"(b[3]) : "r"(threes));
            } else {
                ++wideSteps;
                countStepBins(bins[slot], s0, s1, s2, s3);
            }
        };
        int at = 0;
        for (; i + 32 <= n; i += 32) {
            __m256i h0, h1, a0{}, b0{}, a1{}, b1{};
            stepLanes<T, !kLanesOnly>(s + i, h0, h1, a0, b0, a1, b1);
            const __m256i bins0 = binsOf(h0, a0, b0), bins1 = binsOf(h1, a1, b1);
            _mm256_store_si256(reinterpret_cast<__m256i*>(bins[at]), bins0);
            _mm256_store_si256(reinterpret_cast<__m256i*>(bins[at] + 16), bins1);
            const __m256i both = _mm256_min_epu16(bins0, bins1);
            const __m128i lowest =
                _mm_minpos_epu16(_mm_min_epu16(_mm256_castsi256_si128(both), _mm256_extracti128_si256(both, 1)));
            const __m256i low = _mm256_broadcastw_epi16(lowest);
            // r of each sample as a byte (the order of the bytes does not matter), 255 for r past 255.
            const __m256i r = _mm256_packus_epi16(_mm256_sub_epi16(bins0, low), _mm256_sub_epi16(bins1, low));
            const bool narrowStep = _mm256_testz_si256(r, wideBits) != 0;
            const unsigned p0 = unsigned(_mm256_movemask_epi8(_mm256_slli_epi16(r, 7)));
            const unsigned p1 = unsigned(_mm256_movemask_epi8(_mm256_slli_epi16(r, 6)));
            planes[at] = std::uint64_t(p0) | std::uint64_t(p1) << 32;
            lowestOf[at] = narrowStep ? unsigned(_mm_cvtsi128_si32(lowest)) & 0xFFFFu : kWide;
            asm("" : "+m"(bins), "+m"(planes), "+m"(lowestOf));  // counted from memory, three steps later
            if constexpr (kLanesOnly) {
                unpackSixteen<T>(h0, a0, b0);
                unpackSixteen<T>(h1, a1, b1);
            }
            thirtyTwoIndices<T>(c, h0, h1, a0, b0, a1, b1, d + i);
            seen.add(h0);
            seen.add(h1);
            at = at + 1 == kRing ? 0 : at + 1;
            if (i >= 32 * (kRing - 1))
                countStep(at);
        }
        for (int back = std::min(i / 32, kRing - 1); back >= 1; --back)
            countStep((at + kRing - back) % kRing);
        to.rows->steps += i / 32;
        to.rows->wideSteps += wideSteps;
        *to.narrowSamples += std::int64_t(i / 32 - wideSteps) * 32;
    } else if (to.pairs) {
        // Each 32-bit lane holds the bins a, b of two neighbouring samples; one
        // multiply-add of the words makes side * b - (side - 1) * a, which is
        // the key side * ((b - a) mod side) + a once taken mod side * side by
        // an unsigned minimum (a negative sum is above any key as unsigned).
        // Rows of the table are differences between neighbours, so the pairs
        // of a smooth image fall into a few rows that stay in the first-level
        // cache.
        // Pairs at most one bin apart go to the band (see CountTargets): k +
        // side = side * (b - a + 1) + a lies below 3 * side as unsigned exactly
        // for them, and pair p of the sixteen of a step takes band copy p, so
        // that a counter of the band is counted at most once a step.
        std::uint32_t* pairs = to.pairs;
        const std::int32_t side = to.side;
        const __m256i weights =
            _mm256_set1_epi32(std::int32_t(std::uint32_t(side) << 16 | (std::uint32_t(1 - side) & 0xFFFFu)));
        const __m256i square = _mm256_set1_epi32(side * side);
        const __m256i sides = _mm256_set1_epi32(side), bandTop = _mm256_set1_epi32(3 * side - 1);
        static_assert(kBandCopies == 16, "one band copy for each pair of a step");
        const __m256i copiesLow = _mm256_add_epi32(_mm256_set1_epi32(std::int32_t(bandStart(side))),
                                                   _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        const __m256i copiesHigh = _mm256_add_epi32(copiesLow, _mm256_set1_epi32(8));
        // With kRuns the near pairs are counted for RunSteps, with kTableOnly
        // every pair takes its table key.
        std::int64_t nearPairs = 0;
        const auto keysOf = [&](__m256i bins, __m256i copies) __attribute__((target("avx2"))) {
            const __m256i k = _mm256_madd_epi16(bins, weights);
            if constexpr (kTableOnly) {
                (void)copies;
                return _mm256_min_epu32(k, _mm256_add_epi32(k, square));
            } else {
                const __m256i e = _mm256_add_epi32(k, sides);
                const __m256i near = _mm256_cmpeq_epi32(_mm256_min_epu32(e, bandTop), e);
                if constexpr (kRuns)
                    nearPairs += __builtin_popcount(unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(near))));
                return _mm256_blendv_epi8(_mm256_min_epu32(k, _mm256_add_epi32(k, square)),
                                          _mm256_add_epi32(_mm256_slli_epi32(e, 4), copies), near);
            }
        };
        // The keys of each step are counted three steps later, by loads of
        // keys stored well before rather than by moves out of vector
        // registers or loads waiting on stores still in flight.
        // A step whose 32 samples share one bin (nearly every step of a dark
        // frame or a flat field) adds, with kRuns, its sixteen pairs to a run held in a register instead: one
        // store where a run ends rather than sixteen a step. Such a step
        // stores no keys and is marked skipped in the ring, so that three
        // steps later nothing is counted for it. How many steps were so
        // chooses whether the next rows count runs (see RunSteps).
        constexpr int kRing = 4;
        alignas(32) std::uint32_t keys[kRing][16];
        std::uint32_t runBin = 0, runPairs = 0;
        const auto endRun = [&] {
            pairs[bandStart(side) + std::int64_t(kBandCopies) * (side + std::int64_t(runBin))] += runPairs;
        };
        bool skipped[kRing] = {};
        std::int64_t sameBin = 0;
        int at = 0;
        for (; i + 32 <= n; i += 32) {
            __m256i h0, h1, a0{}, b0{}, a1{}, b1{};
            stepLanes<T, !kLanesOnly>(s + i, h0, h1, a0, b0, a1, b1);
            if constexpr (kRuns) {
                const __m256i bins0 = binsOf(h0, a0, b0), bins1 = binsOf(h1, a1, b1);
                const __m256i one = _mm256_broadcastw_epi16(_mm256_castsi256_si128(bins0));
                const bool same = _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi16(bins0, one),
                                                                        _mm256_cmpeq_epi16(bins1, one))) == -1;
                sameBin += same ? 1 : 0;
                skipped[at] = same;
                if (same) {
                    const std::uint32_t bin =
                        std::uint32_t(_mm_cvtsi128_si32(_mm256_castsi256_si128(bins0))) & 0xFFFFu;
                    if (bin != runBin) {
                        endRun();
                        runBin = bin;
                        runPairs = 0;
                    }
                    runPairs += 16;
                    nearPairs += 16;
                } else {
                    _mm256_store_si256(reinterpret_cast<__m256i*>(keys[at]), keysOf(bins0, copiesLow));
                    _mm256_store_si256(reinterpret_cast<__m256i*>(keys[at] + 8), keysOf(bins1, copiesHigh));
                }
            } else {
                // Each vector's keys stored as soon as its bins are made: fewer
                // vectors live at once leave the rules' constants in registers.
                _mm256_store_si256(reinterpret_cast<__m256i*>(keys[at]), keysOf(binsOf(h0, a0, b0), copiesLow));
                _mm256_store_si256(reinterpret_cast<__m256i*>(keys[at] + 8), keysOf(binsOf(h1, a1, b1), copiesHigh));
            }
            if constexpr (kLanesOnly) {
                unpackSixteen<T>(h0, a0, b0);
                unpackSixteen<T>(h1, a1, b1);
            }
            asm("" : "+m"(keys));  // read back from memory, not taken apart in registers
            thirtyTwoIndices<T>(c, h0, h1, a0, b0, a1, b1, d + i);
            seen.add(h0);
            seen.add(h1);
            at = at + 1 == kRing ? 0 : at + 1;
            if (i < 32 * (kRing - 1) || (kRuns && skipped[at]))
                continue;
            const std::uint32_t* k = keys[at];
#pragma GCC unroll 8
            for (int j = 0; j < 16; j += 2) {
                std::uint64_t two;
                std::memcpy(&two, k + j, 8);
                ++pairs[std::uint32_t(two)];
                ++pairs[two >> 32];
            }
        }
        for (int back = std::min(i / 32, kRing - 1); back >= 1; --back) {
            const int slot = (at + kRing - back) % kRing;
            if (!(kRuns && skipped[slot]))
                for (const std::uint32_t key : keys[slot])
                    ++pairs[key];
        }
        if constexpr (kRuns) {
            endRun();
            to.rows->triedNow = true;
            to.rows->steps += i / 32;
            to.rows->sameBin += sameBin;
            to.rows->nearPairs += nearPairs;
        }
    } else {
        int* s0 = to.sets;
        int* s1 = to.sets + to.stride;
        int* s2 = to.sets + 2 * to.stride;
        int* s3 = to.sets + 3 * to.stride;
        // As with pairs, the bins of each step are counted three steps later,
        // four at a time from one load.
        constexpr int kRing = 4;
        alignas(32) std::uint16_t bins[kRing][32];
        int at = 0;
        for (; i + 32 <= n; i += 32) {
            __m256i h0, h1, a0, b0, a1, b1;
            stepLanes<T, true>(s + i, h0, h1, a0, b0, a1, b1);
            _mm256_store_si256(reinterpret_cast<__m256i*>(bins[at]), binsOf(h0, a0, b0));
            _mm256_store_si256(reinterpret_cast<__m256i*>(bins[at] + 16), binsOf(h1, a1, b1));
            asm("" : "+m"(bins));  // read back from memory, not taken apart in registers
            thirtyTwoIndices<T>(c, h0, h1, a0, b0, a1, b1, d + i);
            seen.add(h0);
            seen.add(h1);
            at = at + 1 == kRing ? 0 : at + 1;
            if (i < 32 * (kRing - 1))
                continue;
            countStepBins(bins[at], s0, s1, s2, s3);
        }
        for (int back = std::min(i / 32, kRing - 1); back >= 1; --back) {
            const std::uint16_t* b = bins[(at + kRing - back) % kRing];
            for (int j = 0; j < 32; j += 4) {
                ++s0[b[j]];
                ++s1[b[j + 1]];
                ++s2[b[j + 2]];
                ++s3[b[j + 3]];
            }
        }
    }
    GroupLoop<T>::convert(s + i, d + i, n - i, mn, scale, imn, imx, flip);
    seen.into(lo, hi);
    GroupLoop<T>::range(s + i, n - i, lo, hi);
    return i;
}

template <class T>
__attribute__((target("avx2,fma"))) int groupLoopCountingByRule(const T* s, unsigned char* d, int n, float mn,
                                                            float scale, std::int32_t imn, std::int32_t imx,
                                                            unsigned char flip, std::int32_t& lo, std::int32_t& hi,
                                                            const BinRule& rule, const CountTargets& to)
{
    constexpr std::int64_t lowest = std::numeric_limits<T>::lowest(), highest = std::numeric_limits<T>::max();
    // Rows that try runs (see RunSteps) take the loop that looks for them;
    // rows of pairs far apart, the loop that counts in the table alone.
    const bool runs = to.pairs && to.rows && to.rows->tried();
    const bool tableOnly = !runs && to.pairs && to.rows && to.rows->tableOnly;
    const bool narrow = !runs && !tableOnly && to.pairs && to.rows && to.rows->narrow;
    const auto count = [&](auto lanesOnly, auto bins16) __attribute__((target("avx2"))) {
        constexpr bool kLanes = decltype(lanesOnly)::value;
        if (runs)
            return groupLoopCountingAvx2<kLanes, true>(s, d, n, mn, scale, imn, imx, flip, lo, hi, bins16, to);
        if (tableOnly)
            return groupLoopCountingAvx2<kLanes, false, true>(s, d, n, mn, scale, imn, imx, flip, lo, hi, bins16,
                                                              to);
        if constexpr (kLanes)
            if (narrow)
                return groupLoopCountingAvx2<kLanes, false, false, true>(s, d, n, mn, scale, imn, imx, flip, lo, hi,
                                                                         bins16, to);
        return groupLoopCountingAvx2<kLanes, false>(s, d, n, mn, scale, imn, imx, flip, lo, hi, bins16, to);
    };
    if (rule.kind == BinRule::shifted && rule.lo == lowest && std::int64_t(rule.width) == highest - lowest) {
        // Every value of the type is inside: the bin is the shift alone.
        const ShiftConstants256 k = shiftConstants256(rule);
        return count(std::false_type{},
                     [&k](__m256i lanes, __m256i, __m256i) __attribute__((target("avx2"))) {
                         return _mm256_srl_epi16(_mm256_sub_epi16(lanes, k.lo), k.shift);
                     });
    }
    if constexpr (std::is_same_v<T, std::uint16_t>) {
        if (to.pairs && rule.kind == BinRule::shifted && rule.lo == 0 && rule.width == 65534 &&
            rule.outside == (65535 >> rule.shift) + 1) {
            // Every value but the top one is inside, and the top one's bin
            // would be the last: the bin is the shift, one more for the top
            // value (the one whose lane is all ones). Counting by pairs, fewer
            // constants than the general rule's leave more of the loop's in
            // registers; one sample at a time the stores bound the loop, and
            // it was measured slower so.
            const __m128i shift = _mm_cvtsi32_si128(rule.shift);
            return count(std::true_type{},
                         [shift](__m256i lanes) __attribute__((target("avx2"))) {
                             const __m256i top = _mm256_cmpeq_epi16(lanes, _mm256_set1_epi16(-1));
                             return _mm256_sub_epi16(_mm256_srl_epi16(lanes, shift), top);
                         });
        }
    }
    if (rule.kind == BinRule::scaled && rule.outside <= 32767) {
        // Truncations saturated to 16 bits keep their sign and stay at or
        // above the bin count when they reach it, so the unsigned minimum with
        // the bin count can be taken on the words.
        const ScaledConstants256 k = scaledConstants256(rule);
        const __m256i outside = _mm256_set1_epi16(short(rule.outside));
        return count(std::false_type{},
                     [&k, &outside](__m256i, __m256i a, __m256i b) __attribute__((target("avx2"))) {
                         const auto truncated = [&k](__m256i v) __attribute__((target("avx2"))) {
                             return _mm256_cvttps_epi32(_mm256_mul_ps(
                                 _mm256_sub_ps(_mm256_cvtepi32_ps(v), k.origin), k.factor));
                         };
                         return _mm256_min_epu16(_mm256_packs_epi32(truncated(a), truncated(b)),
                                                 outside);
                     });
    }
    if (rule.kind == BinRule::fused && rule.outside <= 32767) {
        // As the scaled rule above, in one fused multiply-add.
        const ScaledConstants256 k = scaledConstants256(rule);
        const __m256i outside = _mm256_set1_epi16(short(rule.outside));
        return count(std::false_type{},
                     [&k, &outside](__m256i, __m256i a, __m256i b) __attribute__((target("avx2,fma"))) {
                         return _mm256_min_epu16(_mm256_packs_epi32(_mm256_cvttps_epi32(eightFusedValues(k, a)),
                                                                    _mm256_cvttps_epi32(eightFusedValues(k, b))),
                                                 outside);
                     });
    }
    if (rule.kind == BinRule::fused) {
        const ScaledConstants256 k = scaledConstants256(rule);
        return count(std::false_type{},
                     [&k](__m256i, __m256i a, __m256i b) __attribute__((target("avx2,fma"))) {
                         return _mm256_packus_epi32(
                             _mm256_min_epu32(_mm256_cvttps_epi32(eightFusedValues(k, a)), k.outside),
                             _mm256_min_epu32(_mm256_cvttps_epi32(eightFusedValues(k, b)), k.outside));
                     });
    }
    if (rule.kind == BinRule::scaled) {
        const ScaledConstants256 k = scaledConstants256(rule);
        return count(std::false_type{},
                     [&k](__m256i, __m256i a, __m256i b) __attribute__((target("avx2"))) {
                         return _mm256_packus_epi32(eightScaledBins(k, a), eightScaledBins(k, b));
                     });
    }
    if (rule.kind == BinRule::shifted) {
        const ShiftConstants256 k = shiftConstants256(rule);
        return count(std::false_type{},
                     [&k](__m256i lanes, __m256i, __m256i) __attribute__((target("avx2"))) {
                         return sixteenShiftedBins(k, lanes);
                     });
    }
    const LinearConstants256 k = linearConstants256(rule);
    return count(std::false_type{},
                 [&k](__m256i, __m256i a, __m256i b) __attribute__((target("avx2"))) {
                     return _mm256_packus_epi32(eightLinearBins(k, a), eightLinearBins(k, b));
                 });
}

// The group rule converting n samples and counting those it can by the rule
// (see CountTargets); answers how many it counted: none without AVX2 and fused
// multiply-adds, where the conversion runs as groupLoop alone.
#define KD_GROUP_LOOP_COUNTING(T)                                                                               \
    __attribute__((target("default"))) int groupLoopCounting(const T* s, unsigned char* d, int n, float mn,    \
                                                             float scale, std::int32_t imn, std::int32_t imx,   \
                                                             unsigned char flip, std::int32_t& lo,              \
                                                             std::int32_t& hi, const BinRule&,                  \
                                                             const CountTargets&)                               \
    {                                                                                                           \
        groupLoop(s, d, n, mn, scale, imn, imx, flip, lo, hi);                                                  \
        return 0;                                                                                               \
    }                                                                                                           \
    __attribute__((target("avx2,fma"))) int groupLoopCounting(const T* s, unsigned char* d, int n, float mn,   \
                                                          float scale, std::int32_t imn, std::int32_t imx,      \
                                                          unsigned char flip, std::int32_t& lo,                 \
                                                          std::int32_t& hi, const BinRule& rule,                \
                                                          const CountTargets& to)                               \
    {                                                                                                           \
        return groupLoopCountingByRule<T>(s, d, n, mn, scale, imn, imx, flip, lo, hi, rule, to);                \
    }
KD_GROUP_LOOP_COUNTING(std::uint8_t)
KD_GROUP_LOOP_COUNTING(std::int8_t)
KD_GROUP_LOOP_COUNTING(std::uint16_t)
KD_GROUP_LOOP_COUNTING(std::int16_t)
#undef KD_GROUP_LOOP_COUNTING

// groupToIndices counting the bins of a rule on the way where it can;
// answers how many samples from the first it counted.
template <class T>
inline int groupToIndicesCounting(const T* s, unsigned char* d, int n, const IntRule<T>& k, unsigned char flip, T& lo,
                                  T& hi, const BinRule& rule, const CountTargets& to)
{
    if (n <= 0)
        return 0;
    std::int32_t a = lo, b = hi;
    const int counted = groupLoopCounting(s, d, n, k.mn, k.scale, k.imn, k.imx, flip, a, b, rule, to);
    lo = T(a);
    hi = T(b);
    return counted;
}

// Adds the bins of a pair table and its band (see CountTargets) to bins (side
// - 1 of them: the last bin of each pair is the values outside) and zeroes
// them; answers how many pairs the table and its band held and how many
// counters of the table outside the band they used.
struct PairTableUse {
    std::int64_t pairs = 0, used = 0;
};
PairTableUse foldPairTable(std::uint32_t* table, std::int32_t side, int* bins)
{
    // Row r holds the pairs whose second bin lies r bins past the first, mod side.
    std::vector<std::uint32_t> first(std::size_t(side), 0), second(std::size_t(side), 0);
    std::uint32_t* __restrict f = first.data();
    std::uint32_t* __restrict g = second.data();
    std::int64_t used = 0;
    for (std::int32_t r = 0; r < side; ++r) {
        std::uint32_t* __restrict row = table + std::int64_t(r) * side;
        for (std::int32_t a = 0; a < side; ++a) {
            f[a] += row[a];
            used += row[a] != 0;
        }
        for (std::int32_t a = 0; a < side - r; ++a)
            g[a + r] += row[a];
        for (std::int32_t a = side - r; a < side; ++a)
            g[a + r - side] += row[a];
    }
    // Band row t holds the pairs whose second bin is t - 1 past the first
    // (none before bin 0 or past the last), each in kBandCopies copies.
    const std::uint32_t* band = table + bandStart(side);
    for (std::int32_t t = 0; t < 3; ++t) {
        const std::int32_t a0 = t == 0 ? 1 : 0, a1 = t == 2 ? side - 1 : side;
        for (std::int32_t a = a0; a < a1; ++a) {
            const std::uint32_t* copies = band + std::int64_t(kBandCopies) * (std::int64_t(t) * side + a);
            std::uint32_t n = 0;
            for (std::int32_t copy = 0; copy < kBandCopies; ++copy)
                n += copies[copy];
            f[a] += n;
            g[a + t - 1] += n;
        }
    }
    std::memset(table, 0, std::size_t(pairTableCounters(side)) * sizeof(std::uint32_t));
    std::int64_t pairs = 0;
    for (std::int32_t a = 0; a < side; ++a)
        pairs += f[a];
    for (std::int32_t a = 0; a + 1 < side; ++a)
        bins[a] += int(f[a] + g[a]);
    return {pairs, used};
}

// Bins values over low..high: bin = trunc(n * (v - low) / (high - low)) when
// it lies in 0..n-1, else the value is not counted. 8- and 16-bit values take
// their bins from a table made by the same formula (kept per thread for the
// last range, since frames are rendered again and again with one range), so
// every value lands where the formula puts it; where a rule (see BinRule)
// gives every value its table bin, the bins are computed by that rule in vector
// code instead of looked up one by one (a 16-bit table does not fit the first-
// level cache, and scattered values miss it). Counting goes into four
// interleaved sets of bins plus a bin for values outside, so that runs of
// equal values do not wait on one counter.
template <class T>
class HistogramBinner {
public:
    static constexpr bool tabled = std::is_integral_v<T> && sizeof(T) <= 2;
    static constexpr int kSets = 4;
    // Table entries are 16-bit (a 128 KB table stays in the core's cache), so
    // tables serve up to 65,535 bins; more bins take the formula per value.

    HistogramBinner() = default;
    HistogramBinner(std::int64_t binCount, double low, double high,
                    double excluded = std::numeric_limits<double>::quiet_NaN())
        : n_(binCount), low_(low), span_(high - low), excluded_(excluded)
    {
        if constexpr (tabled) {
            if (binCount > 65535)
                return;
            // The table is shared with the jobs of this call; a later call with
            // another range makes a new one and leaves this one to its users.
            struct Table {
                std::vector<std::uint16_t> bins;
                std::int64_t binCount = -1;
                double low = 0, high = 0;
                BinRule rule;
            };
            thread_local std::shared_ptr<const Table> last;
            if (!last || last->binCount != binCount || last->low != low || last->high != high) {
                auto t = std::make_shared<Table>();
                t->bins.resize(std::size_t(range));
                for (std::int64_t v = lowest; v <= highest; ++v) {
                    const std::int64_t bin = binOf(double(v));
                    t->bins[std::size_t(v - lowest)] = std::uint16_t(bin >= 0 ? bin : n_);
                }
                t->binCount = binCount;
                t->low = low;
                t->high = high;
                t->rule = findRule(t->bins);
                last = std::move(t);
            }
            table_ = last->bins.data() - lowest;
            if (last->rule.kind != BinRule::none)
                rule_ = &last->rule;
            tableOwner_ = last;
        }
    }
    // Ints a job counts into: kSets sets of n + 1 bins.
    std::size_t scratchSize() const { return std::size_t(kSets) * std::size_t(n_ + 1); }

    void count(int* own, const T* pixels, std::int64_t n) const
    {
        const std::int64_t stride = n_ + 1;
        int* s0 = own;
        int* s1 = own + stride;
        int* s2 = own + 2 * stride;
        int* s3 = own + 3 * stride;
        if constexpr (tabled) {
            if (rule_) {
                constexpr int kRun = 1024;
                std::uint16_t bins[kRun];
                for (std::int64_t at = 0; at < n; at += kRun) {
                    const int m = int(std::min<std::int64_t>(kRun, n - at));
                    binLoop(pixels + at, bins, m, *rule_);
                    int i = 0;
                    for (; i + 4 <= m; i += 4) {
                        ++s0[bins[i]];
                        ++s1[bins[i + 1]];
                        ++s2[bins[i + 2]];
                        ++s3[bins[i + 3]];
                    }
                    for (; i < m; ++i)
                        ++s0[bins[i]];
                }
                return;
            }
            if (table_) {
                std::int64_t i = 0;
                for (; i + 4 <= n; i += 4) {
                    ++s0[table_[pixels[i]]];
                    ++s1[table_[pixels[i + 1]]];
                    ++s2[table_[pixels[i + 2]]];
                    ++s3[table_[pixels[i + 3]]];
                }
                for (; i < n; ++i)
                    ++s0[table_[pixels[i]]];
                return;
            }
        }
        for (std::int64_t i = 0; i < n; ++i) {
            const T v = pixels[i];
            if constexpr (std::is_floating_point_v<T>)
                if (double(v) == excluded_)
                    continue;
            const std::int64_t bin = binOf(double(v));
            ++own[bin >= 0 ? bin : n_];
        }
    }
    // The rule in integers the bins are found by, or none: a conversion may
    // then count them itself (into the sets of count()) as it reads the samples.
    const BinRule* rule() const { return rule_; }
    std::int64_t setStride() const { return n_ + 1; }
    // Adds the job's counts (all sets, without the outside bin) to bins.
    void addTo(int* bins, const int* own) const
    {
        const std::int64_t stride = n_ + 1;
        for (int set = 0; set < kSets; ++set)
            for (std::int64_t i = 0; i < n_; ++i)
                bins[i] += own[set * stride + i];
    }

private:
    static constexpr std::int64_t lowest = std::is_integral_v<T> ? std::int64_t(std::numeric_limits<T>::lowest()) : 0;
    static constexpr std::int64_t highest = std::is_integral_v<T> ? std::int64_t(std::numeric_limits<T>::max()) : 0;
    static constexpr std::int64_t range = highest - lowest + 1;

    std::int64_t binOf(double v) const
    {
        const double bin = double(n_) * (v - low_) / span_;
        return bin > -1.0 && bin < double(n_) ? std::int64_t(bin) : -1;
    }

    // A rule for the formula on a rising range, or none. The counted values are
    // lo..lo + width. The shift rule takes the power of two nearest to
    // (high - low) / n. The linear rule: bins floor((x + e) * r) + 1 for
    // x = v - lo, e = lo - low, r = n / (high - low), in fixed point with the
    // largest shift that keeps m in 32 bits (0 for the values truncated up to
    // bin 0). A rule is taken only when it gives every value of the type its bin
    // in table.
    BinRule findRule(const std::vector<std::uint16_t>& table) const
    {
        BinRule none;
        if constexpr (tabled) {
            if (!(span_ > 0) || n_ < 1)
                return none;
            std::int64_t first = -1, last = -1;
            for (std::int64_t i = 0; i < range; ++i)
                if (table[std::size_t(i)] != n_) {
                    if (first < 0)
                        first = i;
                    last = i;
                }
            if (first < 0)
                return none;
            BinRule rule;
            rule.lo = std::int32_t(first + lowest);
            rule.width = std::uint32_t(last - first);
            rule.outside = std::uint16_t(n_);
            auto matches = [&](const BinRule& k) {
                // Every value of the type, through the same loop the counting runs.
                constexpr int kRun = 1024;
                T values[kRun];
                std::uint16_t bins[kRun];
                for (std::int64_t at = 0; at < range; at += kRun) {
                    const int count = int(std::min<std::int64_t>(kRun, range - at));
                    for (int i = 0; i < count; ++i)
                        values[i] = T(lowest + at + i);
                    binLoop(values, bins, count, k);
                    if (std::memcmp(bins, table.data() + at, std::size_t(count) * sizeof(std::uint16_t)) != 0)
                        return false;
                }
                return true;
            };
            const double perBin = span_ / double(n_);
            if (perBin >= 0.5 && perBin < 32768.0) {
                rule.kind = BinRule::shifted;
                rule.shift = int(std::lround(std::log2(perBin)));
                if (matches(rule))
                    return rule;
            }
            // The fused rule: n / span in single precision rounded either way
            // and -low times it, each also a step or two further out.
            static const bool fusedMultiplyAdds = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
            if (n_ <= 65535 && fusedMultiplyAdds) {
                BinRule fused;
                fused.kind = BinRule::fused;
                fused.outside = std::uint16_t(n_);
                const float ratio = float(double(n_) / span_);
                for (const float factor : {ratio, std::nextafter(ratio, 0.0f), std::nextafter(ratio, HUGE_VALF)}) {
                    const float addend = float(-low_ * double(factor));
                    float up = addend, down = std::nextafter(addend, -HUGE_VALF);
                    for (int step = 0; step < 3; ++step) {
                        for (const float a : {up, down}) {
                            fused.factor = factor;
                            fused.origin = a;
                            if (std::isfinite(factor) && factor > 0 && std::isfinite(a) && matches(fused))
                                return fused;
                        }
                        up = std::nextafter(up, HUGE_VALF);
                        down = std::nextafter(down, -HUGE_VALF);
                    }
                }
            }
            // The scaled rule: low and n / span in single precision, each
            // rounded either way, the factor also a step or two further out.
            if (n_ <= 65535) {
                BinRule scaled;
                scaled.kind = BinRule::scaled;
                scaled.outside = std::uint16_t(n_);
                const float ratio = float(double(n_) / span_);
                const float origin = float(low_);
                const float origins[3] = {origin, std::nextafter(origin, -HUGE_VALF),
                                          std::nextafter(origin, HUGE_VALF)};
                // When low is exact in single precision, it alone is the formula's.
                const int originCount = double(origin) == low_ ? 1 : 3;
                for (int o = 0; o < originCount; ++o) {
                    float up = ratio, down = std::nextafter(ratio, 0.0f);
                    for (int step = 0; step < 3; ++step) {
                        for (const float factor : {up, down}) {
                            scaled.origin = origins[o];
                            scaled.factor = factor;
                            if (std::isfinite(factor) && factor > 0 && matches(scaled))
                                return scaled;
                        }
                        up = std::nextafter(up, HUGE_VALF);
                        down = std::nextafter(down, 0.0f);
                    }
                }
            }
            const double r = double(n_) / span_;
            const double e = double(rule.lo) - low_;
            if (!std::isfinite(r) || !(r > 0) || !std::isfinite(e))
                return none;
            int shift = 0;
            while (shift < 48 && std::ldexp(r, shift + 1) < 4294967295.0)
                ++shift;
            const double m = std::ceil(std::ldexp(r, shift));
            const double c = std::ldexp(1.0, shift) + std::ceil(std::ldexp(e * r, shift));
            if (!(m >= 1 && m < 4294967296.0) || !(c >= 0 && c < 9.0e18))
                return none;
            rule.kind = BinRule::linear;
            rule.m = std::uint32_t(m);
            rule.c = std::uint64_t(c);
            rule.shift = shift;
            if (matches(rule))
                return rule;
        }
        return none;
    }

    std::int64_t n_ = 0;
    double low_ = 0, span_ = 1, excluded_ = 0;
    std::shared_ptr<const void> tableOwner_;
    const std::uint16_t* table_ = nullptr;
    const BinRule* rule_ = nullptr;
};

// Pair tables of 257 * 257 counters and their band (the most a conversion
// uses), kept zeroed between conversions: a frame neither allocates nor clears
// them, and none is given back to the system (at most as many as conversions
// ever counted at once).
class PairTablePool {
public:
    static constexpr std::size_t kCounters = std::size_t(pairTableCounters(257));
    static std::uint32_t* take()
    {
        Pool& p = pool();
        std::lock_guard guard(p.lock);
        if (!p.idle.empty()) {
            std::uint32_t* t = p.idle.back();
            p.idle.pop_back();
            return t;
        }
        // On a whole cache line, so that the copies of a band counter share one.
        constexpr std::size_t kBytes = (kCounters * sizeof(std::uint32_t) + 63) / 64 * 64;
        auto* t = static_cast<std::uint32_t*>(std::aligned_alloc(64, kBytes));
        if (!t)
            throw std::bad_alloc();
        std::memset(t, 0, kBytes);
        p.all.emplace_back(t);
        return t;
    }
    // Takes back a table whose counters are all zero.
    static void give(std::uint32_t* t)
    {
        Pool& p = pool();
        std::lock_guard guard(p.lock);
        p.idle.push_back(t);
    }

private:
    struct Pool {
        std::mutex lock;
        struct Free {
            void operator()(std::uint32_t* t) const { std::free(t); }
        };
        std::vector<std::unique_ptr<std::uint32_t[], Free>> all;
        std::vector<std::uint32_t*> idle;
    };
    static Pool& pool()
    {
        static Pool p;
        return p;
    }
};

// Where the jobs of one conversion count: a job takes a slot that no running
// job holds (those with a pair table first, and among them or the others the
// one its thread took last first), counts into the
// slot's sets of bins and, in the first tableLimit slots, into its pair table;
// slots keep their counts over the jobs that take them and are added to the
// bins once, at the end (foldInto), in parallel, leaving the tables zeroed.
// There are as many slots as jobs can run at once; a job that finds none
// counts into sets of its own.
template <class T>
class CountingSlots {
public:
    struct Slot {
        std::atomic<bool> busy{false};
        std::vector<int> sets;
        std::uint32_t* pairs = nullptr;
        std::int64_t narrowSamples = 0;  // see CountTargets
    };
    CountingSlots(const HistogramBinner<T>& binner, std::int64_t slots, std::int32_t side, std::int64_t tableLimit)
        : binner_(binner), count_(std::size_t(std::max<std::int64_t>(0, slots))), side_(side),
          tableLimit_(side > 0 ? std::size_t(std::max<std::int64_t>(0, tableLimit)) : 0),
          slots_(count_ > 0 ? std::make_unique<Slot[]>(count_) : nullptr)
    {
    }
    ~CountingSlots()
    {
        for (std::size_t i = 0; i < count_; ++i)
            if (slots_[i].pairs)
                PairTablePool::give(slots_[i].pairs);
    }
    // A slot for one job, or none when every slot is held. The slots with a
    // pair table are tried before the others: were a thread to keep to a slot
    // without one, the pairs of a frame with fewer tables than slots could go
    // uncounted on a busy machine, and with them what the fold finds of how
    // they spread.
    Slot* take()
    {
        thread_local std::size_t hint = 0;
        const std::size_t tables = std::min(tableLimit_, count_);
        const auto tryFrom = [&](std::size_t first, std::size_t size, std::size_t start) -> Slot* {
            for (std::size_t k = 0; k < size; ++k) {
                const std::size_t i = first + (start + k) % size;
                bool expected = false;
                if (slots_[i].busy.load(std::memory_order_relaxed) ||
                    !slots_[i].busy.compare_exchange_strong(expected, true, std::memory_order_acquire))
                    continue;
                hint = i;
                Slot& slot = slots_[i];
                if (slot.sets.empty())
                    slot.sets.assign(binner_.scratchSize(), 0);
                if (i < tables && !slot.pairs)
                    slot.pairs = PairTablePool::take();
                return &slot;
            }
            return nullptr;
        };
        if (Slot* slot = tryFrom(0, tables, hint < tables ? hint : 0))
            return slot;
        return tryFrom(tables, count_ - tables, hint >= tables ? hint - tables : 0);
    }
    void give(Slot* slot)
    {
        if (slot)
            slot->busy.store(false, std::memory_order_release);
    }
    // Adds the counts of every slot to bins (the binner's bin count), zeroing
    // the pair tables on the way; answers whether the pairs spread: whether,
    // where a table is larger than the first-level cache, the tables used more
    // counters outside the band than half the pairs they held (or half their
    // counters, when they held more pairs than that): nearly every pair then
    // went to a counter of its own, as in uncorrelated noise.
    bool foldInto(int* bins)
    {
        std::mutex lock;
        std::int64_t tables = 0, pairs = 0, used = 0;
        kv::dispatch::parallelFor(count_, [&](std::size_t i) {
            Slot& slot = slots_[i];
            if (slot.sets.empty())
                return;
            const PairTableUse u = slot.pairs ? foldPairTable(slot.pairs, side_, slot.sets.data()) : PairTableUse{};
            std::lock_guard guard(lock);
            binner_.addTo(bins, slot.sets.data());
            tables += slot.pairs ? 1 : 0;
            pairs += u.pairs + slot.narrowSamples / 2;  // narrow steps' pairs count as pairs that kept together
            slot.narrowSamples = 0;
            used += u.used;
        });
        constexpr std::int64_t kFirstLevelCounters = 32768 / sizeof(std::uint32_t);
        const std::int64_t square = std::int64_t(side_) * side_;
        return tables > 0 && square > kFirstLevelCounters && 2 * used > std::min(pairs, tables * square);
    }

private:
    const HistogramBinner<T>& binner_;
    std::size_t count_;
    std::int32_t side_;
    std::size_t tableLimit_;
    std::unique_ptr<Slot[]> slots_;
};

// How many pair tables a conversion of pixels samples into binCount bins may
// use: none without AVX2 (where the conversion does not count) or for more
// than 256 bins (a table of at most 257 * 257 counters stays in a core's
// second-level cache), else one for each four samples a counter, so that
// making and folding the tables costs little beside the counting.
std::int64_t pairTableLimit(std::int64_t binCount, std::int64_t pixels)
{
    static const bool vector = __builtin_cpu_supports("avx2");
    const std::int64_t side = binCount + 1;
    return vector && binCount >= 1 && binCount <= 256 ? pixels / (4 * side * side) : 0;
}

struct RowSplit {
    std::int64_t jobs = 0, rows = 0;
    RowSplit(std::int64_t h, std::int64_t maxJobs)
    {
        jobs = std::max<std::int64_t>(0, std::min(h, maxJobs));
        rows = jobs > 0 ? (h + jobs - 1) / jobs : 0;
    }
};

// Jobs for h rows of w samples: many more than workers, so that on a busy
// machine the workers that run take over the rows of one that is held up, each
// of at least about 64K samples, so that starting a job and merging its counts
// cost little beside its rows.
std::int64_t balancedJobs(std::int64_t h, std::int64_t w)
{
    const std::int64_t bySize = std::max<std::int64_t>(1, h * std::max<std::int64_t>(w, 1) / 65536);
    return std::min(bySize, 16 * std::int64_t(kernelProcessorCount()));
}

} // namespace

// ---------------------------------------------------------------- value to index

template <class T>
ObservedRange convertValuesToIndices(const KernelGeometry& g, const T* samples, float mn, float mx, bool inverted,
                                     HistogramCount* histogram)
{
    if (!samples || !g.dest || g.w <= 0 || g.h <= 0)
        return {};
    const T* first = samples + std::int64_t(g.oy) * g.rowLength + g.ox;
    const IntRule<T> k(mn, mx);
    const unsigned char flip = inverted ? 255 : 0;
    T lo = first[0], hi = first[0];
    // The histogram is counted row by row from the samples just converted, while
    // they are still in the cache, when it covers exactly the converted samples.
    const bool counting = histogram && histogram->bins && histogram->binCount > 0 && histogram->low != histogram->high &&
                          g.ox == 0 && g.oy == 0 && g.w == g.rowLength &&
                          std::int64_t(g.h) * g.rowLength == histogram->pixelCount;
    const HistogramBinner<T> binner = counting ? HistogramBinner<T>(histogram->binCount, histogram->low, histogram->high)
                                               : HistogramBinner<T>();
    const BinRule* rule = nullptr;
    if constexpr (HistogramBinner<T>::tabled)
        rule = counting ? binner.rule() : nullptr;
    // Pairs whose counters are scattered over a table larger than the first-
    // level cache cost more than counting each sample into sets that stay in
    // it: after a frame whose pairs spread, the next frames of the histogram
    // are counted one sample at a time, and pairs are tried again after
    // kOneByOneFrames of them, should the frames have changed.
    constexpr std::int32_t kOneByOneFrames = 8;
    const bool oneByOne = counting && histogram->framesOneByOne > 0;
    const std::int64_t tableLimit =
        rule && !oneByOne ? pairTableLimit(histogram->binCount, histogram->pixelCount) : 0;
    const std::int32_t side = tableLimit > 0 ? std::int32_t(histogram->binCount + 1) : 0;
    const RowSplit split(g.h, balancedJobs(g.h, g.w));
    CountingSlots<T> slots(binner, counting ? std::min<std::int64_t>(split.jobs, kernelProcessorCount()) : 0, side,
                           tableLimit);
    std::mutex lock;
    kv::dispatch::parallelFor(std::size_t(split.jobs), [&](std::size_t j) {
        const std::int64_t r0 = std::int64_t(j) * split.rows, r1 = std::min<std::int64_t>(r0 + split.rows, g.h);
        if (r0 >= r1)
            return;
        typename CountingSlots<T>::Slot* slot = counting ? slots.take() : nullptr;
        std::vector<int> spare;
        if (counting && !slot)
            spare.assign(binner.scratchSize(), 0);
        int* sets = slot ? slot->sets.data() : spare.data();
        RunSteps rowSteps;
        const CountTargets to{sets, binner.setStride(), slot ? slot->pairs : nullptr, side, &rowSteps,
                              slot ? &slot->narrowSamples : nullptr};
        T a = first[r0 * g.rowLength], b = a;
        for (std::int64_t r = r0; r < r1; ++r) {
            const T* s = first + r * g.rowLength;
            unsigned char* d = g.dest + r * g.stride;
            const int head = std::min<int>(g.w, int(reinterpret_cast<std::uintptr_t>(d) % 8));
            singleToIndices(s, d, head, k, flip, a, b);
            const int rest = g.w - head;
            const int grouped = rest > 0 ? (rest - 1) / 8 * 8 : 0;
            int counted = 0;  // samples from s + head on counted by the conversion itself
            if constexpr (HistogramBinner<T>::tabled) {
                if (rule) {
                    counted = groupToIndicesCounting(s + head, d + head, grouped, k, flip, a, b, *rule, to);
                    rowSteps.nextRow();
                }
                else
                    groupToIndices(s + head, d + head, grouped, k, flip, a, b);
            } else {
                groupToIndices(s + head, d + head, grouped, k, flip, a, b);
            }
            singleToIndices(s + head + grouped, d + head + grouped, rest - grouped, k, flip, a, b);
            if (counting) {
                binner.count(sets, s, head);
                binner.count(sets, s + head + counted, g.w - head - counted);
            }
        }
        slots.give(slot);
        std::lock_guard guard(lock);
        lo = a < lo ? a : lo;
        hi = b > hi ? b : hi;
        if (counting && !slot)
            binner.addTo(histogram->bins, spare.data());
    });
    if (counting) {
        const bool spread = slots.foldInto(histogram->bins);
        if (oneByOne)
            histogram->framesOneByOne -= 1;
        else if (tableLimit > 0)
            histogram->framesOneByOne = spread ? kOneByOneFrames : 0;
        std::int32_t largest = 0;
        for (std::int64_t i = 0; i < histogram->binCount; ++i)
            largest = std::max(largest, histogram->bins[i]);
        histogram->largest = largest;
        histogram->counted = true;
    }
    return {double(lo), double(hi)};
}

ObservedRange convertValuesToIndices(const KernelGeometry& g, const float* samples, float mn, float mx,
                                     bool inverted, int blankRows, int blankColumns)
{
    if (!samples || !g.dest || g.w <= 0 || g.h <= 0)
        return {};
    const unsigned char blank = inverted ? 255 : 0, flip = inverted ? 255 : 0;
    const int B = std::clamp(blankRows, 0, g.h);
    for (int r = 0; r < B; ++r)
        std::memset(g.dest + std::int64_t(r) * g.stride, blank, std::size_t(g.w));
    if (B >= g.h)
        return {};
    const float* first = samples + std::int64_t(g.oy) * g.rowLength + g.ox;
    const int bc = std::clamp(blankColumns, 0, g.w);
    const float s0 = first[std::int64_t(B) * g.rowLength + std::min(bc, g.w - 1)];
    const float scale = 256.0f / (mx - mn);
    // NaN never enters the range; a NaN first sample gives way to the first number.
    float lo = s0, hi = s0;
    std::mutex lock;
    const RowSplit split(g.h - B, 20);
    kv::dispatch::parallelFor(std::size_t(split.jobs), [&](std::size_t j) {
        const std::int64_t r0 = B + std::int64_t(j) * split.rows;
        const std::int64_t r1 = std::min<std::int64_t>(r0 + split.rows, g.h);
        float a = std::numeric_limits<float>::infinity(), b = -std::numeric_limits<float>::infinity();
        bool any = false;
        for (std::int64_t r = r0; r < r1; ++r) {
            const float* s = first + r * g.rowLength;
            unsigned char* d = g.dest + r * g.stride;
            std::memset(d, blank, std::size_t(bc));
            for (int x = bc; x < g.w; ++x) {
                const float v = s[x];
                a = v < a ? v : a;
                b = v > b ? v : b;
                d[x] = (unsigned char)(floatIndex(v, mn, scale) ^ flip);
            }
            any = any || bc < g.w;
        }
        if (!any || a > b)
            return;  // nothing but NaN or blanks
        std::lock_guard guard(lock);
        lo = (a < lo || std::isnan(lo)) ? a : lo;
        hi = (b > hi || std::isnan(hi)) ? b : hi;
    });
    return {double(lo), double(hi)};
}

// ---------------------------------------------------------------- sparse points

template <class T>
ObservedRange convertSparsePoints(const KernelGeometry& g, const T* samples, const vec3<unsigned short>* points,
                                  std::int64_t pointCount, float mn, float mx, bool inverted)
{
    if (!g.dest || g.w <= 0 || g.h <= 0)
        return {};
    if (g.stride == g.w)
        std::memset(g.dest, 0, std::size_t(g.w) * std::size_t(g.h));
    else
        for (int r = 0; r < g.h; ++r)
            std::memset(g.dest + std::int64_t(r) * g.stride, 0, std::size_t(g.w));
    constexpr bool isFloat = std::is_floating_point_v<T>;
    ObservedRange seen;
    if (isFloat && samples && pointCount > 0)
        seen = {double(samples[0]), double(samples[0])};
    if (!samples || !points)
        return seen;
    const IntRule<T> k(mn, mx);
    bool any = false;
    for (std::int64_t i = 0; i < pointCount; ++i) {
        const int x = points[i].x, y = points[i].y;
        if (x < g.ox || x >= g.ox + g.w || y < g.oy || y >= g.oy + g.h)
            continue;
        const T v = samples[i];
        unsigned idx;
        if constexpr (isFloat) {
            const double t = std::isfinite(v) ? std::trunc(double(v)) : 0.0;
            const long long n = (long long)std::clamp(t, -9.0e18, 9.0e18);
            idx = unsigned((inverted ? 255 - n : n) & 0xFF);
        } else {
            idx = k.single(v) ^ (inverted ? 255u : 0u);
        }
        g.dest[std::int64_t(y - g.oy) * g.stride + (x - g.ox)] = (unsigned char)idx;
        include(seen, any, double(v));
    }
    return seen;
}

// ---------------------------------------------------------------- three-channel merge

namespace {

// Words of three index rows: red, green, blue and a zero byte in memory order
// (little-endian words; rows of the buffer start at multiples of 4 bytes).
using AliasWord = std::uint32_t __attribute__((may_alias));
__attribute__((target_clones("avx2", "default"))) void interleaveWords(unsigned char* __restrict out,
                                                                       const unsigned char* __restrict i0,
                                                                       const unsigned char* __restrict i1,
                                                                       const unsigned char* __restrict i2, int w)
{
    AliasWord* __restrict o = reinterpret_cast<AliasWord*>(out);
    for (int x = 0; x < w; ++x)
        o[x] = std::uint32_t(i0[x]) | std::uint32_t(i1[x]) << 8 | std::uint32_t(i2[x]) << 16;
}

} // namespace

template <class T>
void mergeThreeChannels(const KernelGeometry& g, const T* c0, const T* c1, const T* c2,
                        DisplayRangeRecord* const records[3])
{
    if (!g.dest || g.w <= 0 || g.h <= 0 || !c0 || !c1 || !c2 || !records[0] || !records[1] || !records[2])
        return;
    const std::int64_t start = std::int64_t(g.oy) * g.rowLength + g.ox;
    const T* src[3] = {c0 + start, c1 + start, c2 + start};
    const IntRule<T> k[3] = {IntRule<T>(float(records[0]->dispMin), float(records[0]->dispMax)),
                             IntRule<T>(float(records[1]->dispMin), float(records[1]->dispMax)),
                             IntRule<T>(float(records[2]->dispMin), float(records[2]->dispMax))};
    T lo[3], hi[3];
    for (int c = 0; c < 3; ++c)
        lo[c] = hi[c] = src[c][0];
    std::mutex lock;
    const RowSplit split(g.h, 2 * std::int64_t(kernelProcessorCount()));
    kv::dispatch::parallelFor(std::size_t(split.jobs), [&](std::size_t j) {
        // Each channel goes through the row into a byte row of its own, then
        // the three are interleaved into words; the scratch rows are per job.
        std::vector<unsigned char> scratch(3 * std::size_t(g.w));
        const std::int64_t r0 = std::int64_t(j) * split.rows, r1 = std::min<std::int64_t>(r0 + split.rows, g.h);
        for (std::int64_t r = r0; r < r1; ++r) {
            T a[3], b[3];
            const int grouped = g.w >= 9 ? (g.w - 1) / 8 * 8 : 0;
            for (int c = 0; c < 3; ++c) {
                const T* s = src[c] + r * g.rowLength;
                unsigned char* d = scratch.data() + std::size_t(c) * std::size_t(g.w);
                a[c] = b[c] = s[0];
                groupToIndices(s, d, grouped, k[c], 0, a[c], b[c]);
                singleToIndices(s + grouped, d + grouped, g.w - grouped, k[c], 0, a[c], b[c]);
            }
            const unsigned char* i0 = scratch.data();
            const unsigned char* i1 = i0 + g.w;
            const unsigned char* i2 = i1 + g.w;
            interleaveWords(g.dest + r * g.stride, i0, i1, i2, g.w);
            std::lock_guard guard(lock);
            for (int c = 0; c < 3; ++c) {
                lo[c] = a[c] < lo[c] ? a[c] : lo[c];
                hi[c] = b[c] > hi[c] ? b[c] : hi[c];
            }
        }
    });
    for (int c = 0; c < 3; ++c) {
        records[c]->fullMin = double(lo[c]);
        records[c]->fullMax = double(hi[c]);
    }
}

// Float channels by the float rule, each through its own record; a channel's
// observed range leaves out NaN.
template <>
void mergeThreeChannels<float>(const KernelGeometry& g, const float* c0, const float* c1, const float* c2,
                               DisplayRangeRecord* const records[3])
{
    if (!g.dest || g.w <= 0 || g.h <= 0 || !c0 || !c1 || !c2 || !records[0] || !records[1] || !records[2])
        return;
    const std::int64_t start = std::int64_t(g.oy) * g.rowLength + g.ox;
    const float* src[3] = {c0 + start, c1 + start, c2 + start};
    float mn[3], scale[3];
    float lo[3], hi[3];
    for (int c = 0; c < 3; ++c) {
        mn[c] = float(records[c]->dispMin);
        scale[c] = 256.0f / (float(records[c]->dispMax) - mn[c]);
        lo[c] = std::numeric_limits<float>::infinity();
        hi[c] = -std::numeric_limits<float>::infinity();
    }
    std::mutex lock;
    const RowSplit split(g.h, 2 * std::int64_t(kernelProcessorCount()));
    kv::dispatch::parallelFor(std::size_t(split.jobs), [&](std::size_t j) {
        std::vector<unsigned char> scratch(3 * std::size_t(g.w));
        const std::int64_t r0 = std::int64_t(j) * split.rows, r1 = std::min<std::int64_t>(r0 + split.rows, g.h);
        float a[3], b[3];
        for (int c = 0; c < 3; ++c)
            a[c] = std::numeric_limits<float>::infinity(), b[c] = -std::numeric_limits<float>::infinity();
        for (std::int64_t r = r0; r < r1; ++r) {
            for (int c = 0; c < 3; ++c) {
                const float* s = src[c] + r * g.rowLength;
                unsigned char* d = scratch.data() + std::size_t(c) * std::size_t(g.w);
                for (int x = 0; x < g.w; ++x) {
                    const float v = s[x];
                    a[c] = v < a[c] ? v : a[c];
                    b[c] = v > b[c] ? v : b[c];
                    d[x] = floatIndex(v, mn[c], scale[c]);
                }
            }
            const unsigned char* i0 = scratch.data();
            interleaveWords(g.dest + r * g.stride, i0, i0 + g.w, i0 + 2 * g.w, g.w);
        }
        std::lock_guard guard(lock);
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min(lo[c], a[c]);
            hi[c] = std::max(hi[c], b[c]);
        }
    });
    for (int c = 0; c < 3; ++c) {
        const bool any = lo[c] <= hi[c];
        records[c]->fullMin = any ? double(lo[c]) : 0;
        records[c]->fullMax = any ? double(hi[c]) : 0;
    }
}

// ---------------------------------------------------------------- ratio by intensity

template <class T>
ObservedRange colourRatioByIntensity(const KernelGeometry& g, const float* ratio, float mn, float mx,
                                     bool inverted, const T* intensity, double intensityMin, double intensityMax,
                                     ColorLut& lut, int blankRows, int blankColumns)
{
    ObservedRange seen;
    if (!g.dest || !ratio || !intensity || g.w <= 0 || g.h <= 0)
        return seen;
    const float ratioScale = 256.0f / (mx - mn);
    const float imin = float(intensityMin);
    const float brightScale = 1.0f / float(intensityMax - intensityMin);
    const std::int64_t start = std::int64_t(g.oy) * g.rowLength + g.ox;
    bool any = false;
    for (int r = 0; r < g.h; ++r) {
        const float* s = ratio + start + std::int64_t(r) * g.rowLength;
        const T* in = intensity + start + std::int64_t(r) * g.rowLength;
        unsigned char* out = g.dest + std::int64_t(r) * g.stride;
        for (int x = 0; x < g.w; ++x) {
            const bool isBlank = r < blankRows || x < blankColumns;
            const float v = isBlank ? 0.0f : s[x];
            if (!isBlank && !std::isnan(v))
                include(seen, any, double(v));
            int idx;
            if (v <= mn || std::isnan(v))
                idx = 0;
            else if (v >= mx)
                idx = 255;
            else
                idx = std::clamp(int((v - mn) * ratioScale), 0, 255);
            if (inverted)
                idx = 255 - idx;
            const ColorLut::Entry c = lut.rgbU16(idx);
            float beta = (float(in[x]) - imin) * brightScale;
            beta = beta > 1.0f ? 1.0f : beta;
            beta = (beta < 0.0f || std::isnan(beta)) ? 0.0f : beta;
            const std::uint32_t red = std::uint32_t(float(c.x) * beta) >> 8;
            const std::uint32_t green = std::uint32_t(float(c.y) * beta) >> 8;
            const std::uint32_t blue = std::uint32_t(float(c.z) * beta) >> 8;
            const std::uint32_t word = red | green << 8 | blue << 16;
            std::memcpy(out + 4 * std::size_t(x), &word, 4);
        }
    }
    return seen;
}

// ---------------------------------------------------------------- overlap blending

namespace {

template <class T>
inline T fromDouble(double v)
{
    if constexpr (std::is_floating_point_v<T>)
        return T(v);
    else
        return T(std::trunc(v));
}

} // namespace

template <class T>
void blendOverlapStrips(T* own, const T* right, const T* below, const T* diagonal, int w, int h, int ox, int oy)
{
    if (!own || w <= 0 || h <= 0)
        return;
    ox = std::clamp(ox, 0, w);
    oy = std::clamp(oy, 0, h);
    const std::int64_t W = w;
    if (right && ox >= 1) {
        const int rows = below ? h - oy : h;
        for (int r = 0; r < rows; ++r) {
            T* o = own + r * W + (w - ox);
            const T* n = right + r * W;
            for (int i = 0; i < ox; ++i) {
                const double a = 1.0 - double(i) / ox;
                o[i] = fromDouble<T>(a * double(o[i]) + (1.0 - a) * double(n[i]));
            }
        }
    }
    if (below && oy >= 1) {
        const bool hasRight = right && ox >= 1;
        const int u = hasRight ? w - ox : w;
        for (int j = 0; j < oy; ++j) {
            const double d = 1.0 - double(j) / oy;
            T* o = own + std::int64_t(h - oy + j) * W;
            const T* b = below + std::int64_t(j) * W;
            for (int c = 0; c < u; ++c)
                o[c] = fromDouble<T>(d * double(o[c]) + (1.0 - d) * double(b[c]));
            if (!hasRight)
                continue;
            const T* rr = right + std::int64_t(h - oy + j) * W;
            const T* dg = diagonal ? diagonal + std::int64_t(j) * W : nullptr;
            for (int i = 0; i < ox; ++i) {
                const double a = 1.0 - double(i) / ox;
                const int col = w - ox + i;
                const double lower = d * double(rr[i]) + (1.0 - d) * (dg ? double(dg[i]) : 0.0);
                o[col] = fromDouble<T>(a * (d * double(o[col]) + (1.0 - d) * double(b[col])) + (1.0 - a) * lower);
            }
        }
    }
}

// ---------------------------------------------------------------- histograms

template <class T>
std::int32_t accumulateHistogram(int* bins, std::int64_t binCount, const T* pixels, std::int64_t count, double low,
                                 double high, double excluded)
{
    if (!bins || binCount <= 0 || !pixels || count <= 0 || low == high)
        return 0;
    const std::int64_t jobs = std::min<std::int64_t>(10 * std::int64_t(kernelProcessorCount()), count);
    const std::int64_t chunk = (count + jobs - 1) / jobs;
    const HistogramBinner<T> binner(binCount, low, high, excluded);
    std::mutex lock;
    kv::dispatch::parallelFor(std::size_t(jobs), [&](std::size_t k) {
        const std::int64_t a = std::int64_t(k) * chunk, b = std::min(a + chunk, count);
        if (a >= b)
            return;
        std::vector<int> own(binner.scratchSize(), 0);
        binner.count(own.data(), pixels + a, b - a);
        std::lock_guard guard(lock);
        binner.addTo(bins, own.data());
    });
    std::int32_t largest = 0;
    for (std::int64_t i = 0; i < binCount; ++i)
        largest = std::max(largest, bins[i]);
    return largest;
}

// ---------------------------------------------------------------- Otsu

namespace {

template <class T>
T otsuScaled(const T* v, std::int64_t n)
{
    if (!v || n <= 0)
        return T(0);
    T lo = v[0], hi = v[0];
    for (std::int64_t i = 1; i < n; ++i) {
        lo = v[i] < lo ? v[i] : lo;
        hi = v[i] > hi ? v[i] : hi;
    }
    std::int64_t hist[256] = {};
    const std::int64_t span = std::int64_t(hi) - lo;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t b = span > 0 ? (std::int64_t(v[i]) - lo) * 255 / span : 0;
        ++hist[std::clamp<std::int64_t>(b, 0, 255)];
    }
    return T(lo + span * otsuBinOfHistogram(hist, n) / 255);
}

} // namespace

int otsuThresholdUChar(const std::uint8_t* v, std::int64_t n)
{
    std::int64_t hist[256] = {};
    for (std::int64_t i = 0; v && i < n; ++i)
        ++hist[v[i]];
    return v && n > 0 ? otsuBinOfHistogram(hist, n) : 0;
}

int otsuThresholdSChar(const std::int8_t* v, std::int64_t n)
{
    std::int64_t hist[256] = {};
    for (std::int64_t i = 0; v && i < n; ++i)
        ++hist[v[i] + 128];
    return v && n > 0 ? otsuBinOfHistogram(hist, n) - 128 : 0;
}

int otsuThresholdUShort(const std::uint16_t* v, std::int64_t n) { return otsuScaled(v, n); }
int otsuThresholdShort(const std::int16_t* v, std::int64_t n) { return otsuScaled(v, n); }

// ---------------------------------------------------------------- lowest and highest

namespace {

template <class T>
inline void scanLowestHighest(const T* v, std::int64_t n, T& lowest, T& highest)
{
    T a = lowest, b = highest;
    for (std::int64_t i = 0; i < n; ++i) {
        a = v[i] < a ? v[i] : a;
        b = v[i] > b ? v[i] : b;
    }
    lowest = a;
    highest = b;
}

// A copy for processors with 256-bit vectors of each integer type.
#define KD_LOWEST_HIGHEST(T)                                                                                   \
    __attribute__((target_clones("avx2", "default"))) void lowestHighestOf(const T* v, std::int64_t n, T& lo, \
                                                                            T& hi)                             \
    {                                                                                                          \
        scanLowestHighest(v, n, lo, hi);                                                                       \
    }
KD_LOWEST_HIGHEST(std::uint8_t)
KD_LOWEST_HIGHEST(std::int8_t)
KD_LOWEST_HIGHEST(std::uint16_t)
KD_LOWEST_HIGHEST(std::int16_t)
KD_LOWEST_HIGHEST(std::int32_t)
#undef KD_LOWEST_HIGHEST

void lowestHighestOf(const float* v, std::int64_t n, float& lo, float& hi)
{
    scanLowestHighest(v, n, lo, hi);
}

} // namespace

template <class T>
void lowestAndHighest(const T* samples, std::int64_t n, T& lowest, T& highest)
{
    lowestHighestOf(samples, n, lowest, highest);
}

// ---------------------------------------------------------------- instances

#define KD_INTEGER_KERNELS(T)                                                                                  \
    template ObservedRange convertValuesToIndices<T>(const KernelGeometry&, const T*, float, float, bool,      \
                                                      HistogramCount*);                                        \
    template void mergeThreeChannels<T>(const KernelGeometry&, const T*, const T*, const T*,                   \
                                        DisplayRangeRecord* const[3]);
#define KD_ALL_KERNELS(T)                                                                                      \
    template ObservedRange convertSparsePoints<T>(const KernelGeometry&, const T*, const vec3<unsigned short>*, \
                                                  std::int64_t, float, float, bool);                           \
    template ObservedRange colourRatioByIntensity<T>(const KernelGeometry&, const float*, float, float, bool,  \
                                                     const T*, double, double, ColorLut&, int, int);           \
    template void blendOverlapStrips<T>(T*, const T*, const T*, const T*, int, int, int, int);                 \
    template std::int32_t accumulateHistogram<T>(int*, std::int64_t, const T*, std::int64_t, double, double,   \
                                                 double);

KD_INTEGER_KERNELS(std::uint8_t)
KD_INTEGER_KERNELS(std::int8_t)
KD_INTEGER_KERNELS(std::uint16_t)
KD_INTEGER_KERNELS(std::int16_t)
KD_INTEGER_KERNELS(std::int32_t)
KD_ALL_KERNELS(std::uint8_t)
KD_ALL_KERNELS(std::int8_t)
KD_ALL_KERNELS(std::uint16_t)
KD_ALL_KERNELS(std::int16_t)
KD_ALL_KERNELS(std::int32_t)
KD_ALL_KERNELS(float)
template void lowestAndHighest<std::uint8_t>(const std::uint8_t*, std::int64_t, std::uint8_t&, std::uint8_t&);
template void lowestAndHighest<std::int8_t>(const std::int8_t*, std::int64_t, std::int8_t&, std::int8_t&);
template void lowestAndHighest<std::uint16_t>(const std::uint16_t*, std::int64_t, std::uint16_t&, std::uint16_t&);
template void lowestAndHighest<std::int16_t>(const std::int16_t*, std::int64_t, std::int16_t&, std::int16_t&);
template void lowestAndHighest<std::int32_t>(const std::int32_t*, std::int64_t, std::int32_t&, std::int32_t&);
template void lowestAndHighest<float>(const float*, std::int64_t, float&, float&);
