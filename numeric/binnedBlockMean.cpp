/*
 * Bins rows or whole planes of integer pixels by summing whole blocks in 64 bits and passing each
 * sum to one shared helper that divides and narrows it. The output size alone sets the block size;
 * the divisor is applied as given and never checked against the block area.
 */
#include "numeric/binnedBlockMean.h"

#include <algorithm>
#include <limits>

namespace {

// Integer division drops the fraction toward zero (-7 / 2 gives -3). The clamp comes before the
// cast, so an undivided uint8 sum of 300 is stored as 255 instead of wrapping to 44.
template <class T>
T storeQuotient(std::int64_t sum, std::int64_t divisor)
{
    const std::int64_t q = divisor > 1 ? sum / divisor : sum;
    return T(std::clamp<std::int64_t>(q, std::numeric_limits<T>::lowest(), std::numeric_limits<T>::max()));
}

} // namespace

template <class T>
void binRow(const T* source, std::int64_t n, T* destination, std::int64_t m, std::int64_t divisor)
{
    if (m <= 0 || !destination)
        return;
    // Past this test b is at least 1, so no output is an empty sum.
    if (n < m || !source) {
        std::fill(destination, destination + m, T(0));
        return;
    }
    const std::int64_t b = n / m;
    for (std::int64_t j = 0; j < m; ++j) {
        std::int64_t s = 0;
        for (std::int64_t k = 0; k < b; ++k)
            s += std::int64_t(source[j * b + k]);
        destination[j] = storeQuotient<T>(s, divisor);
    }
}

template <class T>
void binnedBlockMean(const matT<T>& source, matT<T>& destination, std::int64_t divisor)
{
    const std::int64_t W = source.w_, H = source.h_, w = destination.w_, h = destination.h_;
    if (h <= 0 || w <= 0 || !destination.data())
        return;
    if (W < w || H < h || !source.data()) {
        // Filled row by row because rows lie strideX_ apart, which may exceed w.
        for (std::int64_t i = 0; i < h; ++i)
            std::fill(destination.data() + i * destination.strideX_, destination.data() + i * destination.strideX_ + w,
                      T(0));
        return;
    }
    // For example, 7 x 5 into 3 x 2 gives bx = 2 and by = 2, leaving column 6 and row 4 unread.
    const std::int64_t by = H / h, bx = W / w;
    for (std::int64_t i = 0; i < h; ++i) {
        T* out = destination.data() + i * destination.strideX_;
        for (std::int64_t j = 0; j < w; ++j) {
            std::int64_t s = 0;
            for (std::int64_t r = 0; r < by; ++r) {
                const T* p = source.data() + (i * by + r) * source.strideX_ + j * bx;
                for (std::int64_t k = 0; k < bx; ++k)
                    s += std::int64_t(p[k]);
            }
            out[j] = storeQuotient<T>(s, divisor);
        }
    }
}

// The template bodies are visible only here, so a further pixel type needs its own line below to
// link.
#define KD_BINNED_BLOCK_MEAN(T)                                                                               \
    template void binRow<T>(const T*, std::int64_t, T*, std::int64_t, std::int64_t);                          \
    template void binnedBlockMean<T>(const matT<T>&, matT<T>&, std::int64_t);
KD_BINNED_BLOCK_MEAN(std::uint8_t)
KD_BINNED_BLOCK_MEAN(std::int8_t)
KD_BINNED_BLOCK_MEAN(std::uint16_t)
KD_BINNED_BLOCK_MEAN(std::int16_t)
KD_BINNED_BLOCK_MEAN(std::int32_t)
