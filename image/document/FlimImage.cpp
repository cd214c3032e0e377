#include "image/document/FlimImage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "foundation/Pref.h"
#include "image/document/BioImage.h"
#include "platform/status.h"

namespace {

// The byte of record m: m + m / 2, in 64 bits (an index past 2^31 records
// lies past 3 GB).
std::int64_t recordByte(std::int64_t m)
{
    return m + m / 2;
}

// A stored value as a photon count: unsigned values as they are, signed ones
// when above 0, float values truncated toward zero.
template <class T>
std::int64_t photonCount(T v)
{
    if constexpr (std::is_floating_point_v<T>)
        return std::isfinite(v) && v >= 1 ? std::int64_t(std::min<double>(v, 9.0e18)) : 0;
    else if constexpr (std::is_signed_v<T>)
        return v > 0 ? std::int64_t(v) : 0;
    else
        return std::int64_t(v);
}

// Adds n records of bytes from record m on; false (nothing added) when their
// words do not all lie inside the block.
bool addRecords(const std::vector<std::uint8_t>& bytes, std::int64_t m, std::int64_t n, std::uint32_t* bins,
                int binCount)
{
    if (n <= 0)
        return true;
    const std::int64_t size = std::int64_t(bytes.size());
    // The word of the last record must lie inside the block.
    const std::int64_t last = m + n - 1;
    if (m < 0 || recordByte(last) + 1 >= size)
        return false;
    const std::uint8_t* b = bytes.data();
    std::int64_t at = recordByte(m);
    const unsigned keep = unsigned(binCount - 2);
    for (std::int64_t k = m; k <= last; ++k) {
        unsigned word = unsigned(b[at]) | unsigned(b[at + 1]) << 8;
        if (k & 1)
            word >>= 4;
        const unsigned c = word & 0xFFF;
        if (c <= keep)
            ++bins[binCount - 1 - int(c)];
        at += (k & 1) ? 2 : 1;
    }
    return true;
}

} // namespace

FlimImage::FlimImage()
{
    fitRangeMin = Pref(kv::Value("FlimFitRangeMin")).intValue(0);
    const std::int32_t high = Pref(kv::Value("FlimFitRangeMax")).intValue(0);
    if (high > 0)
        fitRangeMax = high;
}

void FlimImage::reset(const BioImage& image)
{
    fresh = true;
    startIndicesDerivable = true;
    blocks.clear();
    const std::size_t n = std::size_t(std::max<std::int64_t>(image.pixelsForFrames(image.frameCount_), 0));
    startIndices.assign(n, 0);
    blockNumbers.assign(n, 0);
}

int FlimImage::buildPhotonIndex(const BioImage& image)
{
    const std::int64_t n = image.pixelsForFrames(image.frameCount_);
    const std::uint8_t* p = image.pixelBase();
    if (!p || n <= 0)
        return 0;
    startIndices.assign(std::size_t(n), 0);
    // Signed values are added as they are; a float value is added to the sum and
    // the sum truncated toward zero.
    std::int64_t sum = 0;
    bool fits = true;
    visitPixels(image.pixelType_(), p, [&](auto* v) {
        using T = std::remove_cv_t<std::remove_pointer_t<decltype(v)>>;
        for (std::int64_t i = 0; i < n; ++i) {
            if (sum > std::int64_t(UINT32_MAX) || sum < 0) {
                fits = false;
                return;
            }
            startIndices[std::size_t(i)] = std::uint32_t(sum);
            if constexpr (std::is_floating_point_v<T>)
                sum = std::int64_t(std::trunc(double(sum) + double(v[i])));
            else
                sum += std::int64_t(v[i]);
        }
    });
    if (!fits) {
        startIndices.clear();
        return kStatusNotSupported;
    }
    return 0;
}

const std::vector<std::uint8_t>* FlimImage::blockOf(std::int64_t p) const
{
    std::int64_t block = 0;
    if (p >= 0 && p < std::int64_t(blockNumbers.size()) && blockNumbers[std::size_t(p)] > 1)
        block = std::int64_t(blockNumbers[std::size_t(p)]) - 1;
    return block < std::int64_t(blocks.size()) ? &blocks[std::size_t(block)] : nullptr;
}

int FlimImage::addPixelPhotons(std::int64_t p, std::int64_t n, std::uint32_t* bins, int binCount) const
{
    if (p < 0 || p >= std::int64_t(startIndices.size()))
        return kStatusError;
    const std::vector<std::uint8_t>* block = blockOf(p);
    if (!block)
        return kStatusError;
    return addRecords(*block, std::int64_t(startIndices[std::size_t(p)]), n, bins, binCount) ? 0 : kStatusError;
}

int FlimImage::accumulateHistogram(const BioImage& owner, std::int64_t start, std::int64_t count, std::int64_t step,
                                   std::uint32_t* bins, int binCount) const
{
    const std::int64_t length = std::int64_t(startIndices.size());
    if (start < 0 || count < 1 || length == 0 || start + step * (count - 1) >= length ||
        start + step * (count - 1) < 0 || blocks.empty() || binCount < 2)
        return kStatusError;
    const std::vector<std::uint8_t>* block = blockOf(start);
    if (!block)
        return kStatusError;
    // The counts come from the stored pixels, which must hold every pixel of the run.
    const std::uint8_t* pixels = owner.pixelBase();
    const std::int64_t stored = owner.pixelsForFrames(std::min<std::int64_t>(owner.frameCount_, owner.allocatedFrames));
    if (!pixels || std::max(start, start + step * (count - 1)) >= stored)
        return kStatusError;
    int status = 0;
    const bool known = visitPixels(owner.pixelType_(), pixels, [&](const auto* v) {
        for (std::int64_t k = 0, p = start; k < count; ++k, p += step)
            if (!addRecords(*block, std::int64_t(startIndices[std::size_t(p)]), photonCount(v[p]), bins, binCount)) {
                status = kStatusError;
                return;
            }
    });
    return known ? status : kStatusError;
}

std::int64_t countGatedPhotons(const FlimImage& store, std::int64_t i, std::int64_t photonCount,
                               std::int64_t minimum, std::int64_t maximum)
{
    if (photonCount <= 0 || i < 0 || i >= std::int64_t(store.startIndices.size()))
        return 0;
    const std::vector<std::uint8_t>* b = store.blockOf(i);
    if (!b || b->empty())
        return 0;
    const std::int64_t size = std::int64_t(b->size());
    std::int64_t s = store.startIndices[std::size_t(i)];
    std::int64_t at = recordByte(s);
    const unsigned char* bytes = b->data();
    std::int64_t n = 0;
    // Every entry is read only while its two bytes lie inside the block: a
    // damaged count or start never reads past it.
    for (std::int64_t k = 0; k < photonCount && at <= size - 2; ++k) {
        unsigned word = unsigned(bytes[at]) | unsigned(bytes[at + 1]) << 8;
        if (s & 1)
            word >>= 4;
        const std::int64_t t = 4095 - std::int64_t(word & 0xFFF);
        if (t >= minimum && t <= maximum)
            ++n;
        at += (s & 1) ? 2 : 1;
        ++s;
    }
    return n;
}
