#pragma once
// The conversion and histogram rules of the pixel kernels written out one sample
// at a time, as ImageKernels.h states them: what the vector kernels must give.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace kernelref {

// The index rules of one display range mn..mx for integer samples.
struct IndexRule {
    float mn = 0, scale = 0;
    std::int64_t imn = 0, imx = 0, range = 1;
    IndexRule(float lo, float hi) : mn(lo)
    {
        imn = std::int64_t(std::clamp(std::trunc(double(lo)), -9.2e18, 9.2e18));
        imx = std::int64_t(std::clamp(std::trunc(double(hi)), -9.2e18, 9.2e18));
        const float r = hi - lo + 1.0f;
        range = std::max<std::int64_t>(1, std::int64_t(std::clamp(double(r), -9.2e18, 9.2e18)));
        scale = float(256.0 / double(range));
    }
    // A sample converted on its own.
    unsigned single(std::int64_t v) const
    {
        if (v <= imn)
            return 0;
        if (v >= imx)
            return 255;
        return unsigned(std::clamp<std::int64_t>((v - imn) * 256 / range, 0, 255));
    }
    // A sample converted in a group of eight.
    template <class T>
    unsigned group(T v) const
    {
        float t = (float(v) - mn) * scale;
        t = t < 0.0f ? 0.0f : t;
        t = t > 255.0f ? 255.0f : t;
        unsigned idx = unsigned(int(t));
        if (std::int64_t(v) <= imn)
            idx = 0;
        if (std::int64_t(v) >= imx)
            idx = 255;
        return idx;
    }
};

// One row of indices into d as the single-channel conversion splits a row it
// writes at address at: as many samples on their own as at is past a multiple
// of 8, then whole groups of eight leaving at least one sample, then the rest on
// their own.
template <class T>
void convertRow(const IndexRule& k, const T* s, unsigned char* d, int w, bool inverted, const void* at)
{
    const unsigned flip = inverted ? 255 : 0;
    const int head = std::min<int>(w, int(reinterpret_cast<std::uintptr_t>(at) % 8));
    const int rest = w - head;
    const int grouped = rest > 0 ? (rest - 1) / 8 * 8 : 0;
    for (int i = 0; i < w; ++i) {
        const bool inGroup = i >= head && i < head + grouped;
        d[i] = (unsigned char)((inGroup ? k.group(s[i]) : k.single(s[i])) ^ flip);
    }
}

// Adds count values binned over low..high to bins.
template <class T>
void countValues(std::vector<int>& bins, const T* v, std::size_t count, double low, double high)
{
    const double n = double(bins.size());
    for (std::size_t i = 0; i < count; ++i) {
        const double b = n * (double(v[i]) - low) / (high - low);
        if (b > -1.0 && b < n)
            ++bins[std::size_t(b)];
    }
}

// count samples spread over the whole type (int32: over +-100,000 and the two
// extremes); for 8- and 16-bit types the first ones are every value of the type
// once, in shuffled order.
template <class T>
std::vector<T> randomSamples(std::size_t count, unsigned seed)
{
    std::mt19937 gen(seed);
    std::vector<T> v;
    v.reserve(count);
    if constexpr (sizeof(T) <= 2) {
        for (std::int64_t x = std::numeric_limits<T>::lowest(); x <= std::numeric_limits<T>::max() && v.size() < count; ++x)
            v.push_back(T(x));
        std::shuffle(v.begin(), v.end(), gen);
        std::uniform_int_distribution<int> any(std::numeric_limits<T>::lowest(), std::numeric_limits<T>::max());
        while (v.size() < count)
            v.push_back(T(any(gen)));
    } else {
        std::uniform_int_distribution<std::int32_t> near(-100000, 100000);
        while (v.size() < count)
            v.push_back(near(gen));
        v[count / 3] = std::numeric_limits<T>::lowest();
        v[count / 2] = std::numeric_limits<T>::max();
    }
    return v;
}

} // namespace kernelref
