// The running average of a live image: after each frame the image shows the
// mean of the last N frames. A ring keeps the N raw frames and one running sum
// per value; the sums are exact 64-bit integers for integer pixels and
// floating point for float pixels, so a float frame keeps its fractions and no
// range is imposed on its values.
#include <algorithm>
#include <cstring>
#include <new>

#include "image/live/BioImageOnline.h"
#include "platform/status.h"

namespace {

// The first frame: the sums start from it, the frame stays as it is.
template <class T, class S>
void startSums(S* sums, const T* frame, std::int64_t n)
{
    for (std::int64_t i = 0; i < n; ++i)
        sums[i] = S(frame[i]);
}

// Filling: sum += value, value = sum / (k + 1).
template <class T, class S>
void accumulateAverage(S* sums, T* frame, std::int64_t n, std::int64_t k)
{
    const S d = S(k + 1);
    for (std::int64_t i = 0; i < n; ++i) {
        sums[i] += S(frame[i]);
        frame[i] = T(sums[i] / d);
    }
}

// Steady: the oldest frame leaves the sum, the new one enters the ring in its place.
template <class T, class S>
void slideAverage(S* sums, T* frame, T* oldest, std::int64_t n, std::int32_t count)
{
    const S d = S(count);
    for (std::int64_t i = 0; i < n; ++i) {
        const T v = frame[i];
        sums[i] += S(v) - S(oldest[i]);
        oldest[i] = v;
        frame[i] = T(sums[i] / d);
    }
}

template <class F>
bool byPixelType(int type, void* p, F&& f)
{
    switch (type) {
    case 1: f(static_cast<std::uint8_t*>(p)); return true;
    case 7: f(static_cast<std::int8_t*>(p)); return true;
    case 3: f(static_cast<std::int16_t*>(p)); return true;
    case 2:
    case 4:
    case 5: f(static_cast<std::uint16_t*>(p)); return true;
    case 8: f(static_cast<std::int32_t*>(p)); return true;
    case 6: f(static_cast<float*>(p)); return true;
    default: return false;
    }
}

} // namespace

int BioImageOnline::prepareAverage()
{
    const std::int32_t n = averageNumber();
    averageFill = 0;
    averageRingIndex = 0;
    if (n <= 1) {
        std::vector<unsigned char>().swap(averageRing);
        std::vector<std::int64_t>().swap(averageSumsInt);
        std::vector<double>().swap(averageSumsFloat);
        averagePreparedN = 0;
        return 0;
    }
    const std::int64_t bytes = frameBytes(0);
    const std::int64_t values = bytes / std::max(bytesPerPixel(), 1);
    try {
        if (bytes <= 0 || values <= 0 || bytes > (std::int64_t(1) << 40) / n)
            throw std::bad_alloc();
        averageRing.assign(std::size_t(bytes) * std::size_t(n), 0);
        if (pixelType_() == 6) {
            std::vector<std::int64_t>().swap(averageSumsInt);
            averageSumsFloat.assign(std::size_t(values), 0.0);
        } else {
            std::vector<double>().swap(averageSumsFloat);
            averageSumsInt.assign(std::size_t(values), 0);
        }
    } catch (const std::bad_alloc&) {
        std::vector<unsigned char>().swap(averageRing);
        std::vector<std::int64_t>().swap(averageSumsInt);
        std::vector<double>().swap(averageSumsFloat);
        averagePreparedN = 0;
        return errorf("Memory shortage for average frame buffer. Reduce average number.");
    }
    averagePreparedN = n;
    averagePreparedType = pixelType_();
    averageFrameBytes = bytes;
    return 0;
}

int BioImageOnline::averageFrame()
{
    const std::int32_t n = averageNumber();
    if (n <= 1)
        return 0;
    void* frame = frameData(0, 0, 0, 0);
    const std::int64_t bytes = frameBytes(0);
    const int type = pixelType_();
    const std::int64_t values = bytes / std::max(bytesPerPixel(), 1);
    const std::size_t sums = type == 6 ? averageSumsFloat.size() : averageSumsInt.size();
    if (!frame || n != averagePreparedN || type != averagePreparedType || bytes != averageFrameBytes ||
        averageRing.size() != std::size_t(bytes) * std::size_t(n) || sums != std::size_t(values))
        return 256;
    unsigned char* ring = averageRing.data();
    const std::int32_t k = averageFill;
    auto run = [&](auto* px) {
        using T = std::remove_pointer_t<decltype(px)>;
        auto go = [&](auto* s) {
            if (k == 0) {
                startSums(s, px, values);
                std::memcpy(ring, px, std::size_t(bytes));
            } else if (k < n) {
                std::memcpy(ring + std::size_t(k) * std::size_t(bytes), px, std::size_t(bytes));
                accumulateAverage(s, px, values, k);
            } else {
                T* oldest = reinterpret_cast<T*>(ring + std::size_t(averageRingIndex) * std::size_t(bytes));
                slideAverage(s, px, oldest, values, n);
            }
        };
        if (type == 6)
            go(averageSumsFloat.data());
        else
            go(averageSumsInt.data());
    };
    if (!byPixelType(type, frame, run))
        return 256;
    if (k < n) {
        averageFill = k + 1;
        averageRingIndex = 0;
    } else {
        averageRingIndex = (averageRingIndex + 1) % n;
    }
    return 0;
}
