/*
 * Brightens colours, packs them into 32-bit words, formats byte counts and runs one pass of a
 * two-class threshold split in parallel. The colour word function unpacks its bytes, lets the byte
 * version do the HSV work and packs the result again. The threshold pass gives each chunk its own
 * slot in four shared arrays, so the workers need no lock, and the totals are left to the caller.
 */
#include "foundation/neuronToolHelpers.h"

#include <cstdio>
#include <string>

#include <algorithm>

#include "platform/dispatch.h"

// Converts to HSV, scales the value and converts back. For example 200, 100, 50 raised by 25
// percent becomes 250, 125, 63: the value goes from 200 to 250 while hue and saturation stay
// nearly the same.
void brightenRGBA(const std::uint8_t src[4], std::uint8_t dst[4], float percent)
{
    const float r = src[0] / 255.0f, g = src[1] / 255.0f, b = src[2] / 255.0f;
    const float v = std::max({r, g, b});
    const float delta = v - std::min({r, g, b});
    // Black has no saturation; the test avoids dividing by zero. A nonzero s also means delta is
    // nonzero for the hue divisions below.
    const float s = v == 0 ? 0.0f : delta / v;
    float h = 0;
    if (s != 0) {
        // Exact comparison works because v is a copy of one of the three components.
        if (v == r)
            h = (g - b) / delta;
        else if (v == g)
            h = (b - r) / delta + 2;
        else
            h = (r - g) / delta + 4;
        h /= 6;
        // Reds that lean towards blue give a negative hue, which is turned once round the circle:
        // 255, 0, 128 gives about -0.08, stored as 0.92.
        if (h < 0)
            h += 1;
        else if (h > 1)
            h -= 1;
    }
    // The colour is kept as the bytes of an HSV colour (value and saturation
    // 0-255, hue 0-359) between the two conversions.
    const auto vq = static_cast<std::uint8_t>(v * 255 + 0.5f);
    const auto sq = static_cast<std::uint8_t>(s * 255 + 0.5f);
    const auto hq = static_cast<std::uint16_t>(h * 359 + 0.5f);
    const float h2 = hq / 359.0f;

    const float raised = vq + vq * percent / 100.0f;
    // Clamping comes before the cast to a byte, which could not hold the result otherwise: a value
    // of 240 raised by 25 percent is 300 and becomes 255. A percent below -100 gives black.
    const float v2 = raised < 0 ? 0.0f : static_cast<std::uint8_t>(std::min(raised, 255.0f)) / 255.0f;
    const float s2 = sq / 255.0f;

    float red = v2, green = v2, blue = v2;
    if (s2 != 0) {
        float sector = h2 * 6;
        // A stored hue of 359 gives exactly 6, the same red as sector 0.
        if (sector >= 6)
            sector = 0;
        const int i = static_cast<int>(sector);
        const float f = sector - i;
        const float p = v2 * (1 - s2), q = v2 * (1 - s2 * f), t = v2 * (1 - s2 * (1 - f));
        switch (i) {
        case 0: red = v2, green = t, blue = p; break;
        case 1: red = q, green = v2, blue = p; break;
        case 2: red = p, green = v2, blue = t; break;
        case 3: red = p, green = q, blue = v2; break;
        case 4: red = t, green = p, blue = v2; break;
        default: red = v2, green = p, blue = q; break;
        }
    }
    dst[0] = static_cast<std::uint8_t>(red * 255 + 0.5f);
    dst[1] = static_cast<std::uint8_t>(green * 255 + 0.5f);
    dst[2] = static_cast<std::uint8_t>(blue * 255 + 0.5f);
    dst[3] = src[3];
}

std::uint32_t packRGBA(std::int32_t red, std::int32_t green, std::int32_t blue, std::int32_t alpha)
{
    // Going through unsigned and masking keeps a negative or large component out of its
    // neighbours' bits: -1 becomes 0xFF.
    return (std::uint32_t(red) & 0xFF) | (std::uint32_t(green) & 0xFF) << 8 | (std::uint32_t(blue) & 0xFF) << 16 |
           (std::uint32_t(alpha) & 0xFF) << 24;
}

void thresholdSplitChunk(const thresholdSplitJob& job, std::int64_t chunk)
{
    const std::int64_t start = chunk * job.chunkSize;
    // The last chunks may be short or empty. With 2 values and 4 chunks of size 1, chunk 3 starts
    // at 3 and ends at 2, so its loop does not run and it stores zeros.
    const std::int64_t end = std::min<std::int64_t>(start + job.chunkSize, job.count);
    double above = 0, below = 0;
    int nAbove = 0, nBelow = 0;
    for (std::int64_t i = start; i < end; ++i) {
        const double x = job.values[i];
        if (x < job.threshold) {
            below += x;
            ++nBelow;
        } else {
            above += x;
            ++nAbove;
        }
    }
    (*job.aboveSum)[chunk] = above;
    (*job.aboveCount)[chunk] = nAbove;
    (*job.belowSum)[chunk] = below;
    (*job.belowCount)[chunk] = nBelow;
}

kvStatus thresholdSplitPass(thresholdSplitJob& job, int processors)
{
    const int chunks = std::max(processors, 1);
    // The added 1 makes the chunks cover every value despite the integer division: 10 values in 4
    // chunks give a size of 3, and the last chunk takes the one left over.
    job.chunkSize = job.count / chunks + 1;
    for (std::int64_t s : {job.aboveSum->allocate(chunks, true), job.aboveCount->allocate(chunks, true),
                           job.belowSum->allocate(chunks, true), job.belowCount->allocate(chunks, true)})
        if (s != 0)
            return s;
    kv::dispatch::parallelFor(static_cast<std::size_t>(chunks),
                              [&job](std::size_t k) { thresholdSplitChunk(job, static_cast<std::int64_t>(k)); });
    return 0;
}

void libraryStartHook() {}

void libraryStopHook() {}

namespace {

std::string grouped(std::uint64_t n)
{
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the number of digits still to come, itself included, is
        // a multiple of three: 1234567 becomes 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

} // namespace

void brightenColor(std::uint32_t src, std::uint32_t* dst, float percent)
{
    const std::uint8_t in[4] = {std::uint8_t(src), std::uint8_t(src >> 8), std::uint8_t(src >> 16),
                                std::uint8_t(src >> 24)};
    std::uint8_t out[4];
    brightenRGBA(in, out, percent);
    *dst = packRGBA(out[0], out[1], out[2], out[3]);
}

void formatByteSize(std::uint64_t count, char* buffer, std::size_t size)
{
    if (!buffer || size == 0)
        return;
    std::string text;
    if (count < 1024)
        text = grouped(count);
    else {
        static const char* const units[] = {"KB", "MB", "GB"};
        const int unit = count < (std::uint64_t(1) << 20) ? 0 : count < (std::uint64_t(1) << 30) ? 1 : 2;
        // Unit 0 divides by 2 to the 10th, unit 1 by 2 to the 20th and unit 2 by 2 to the 30th. A
        // count of 1536 prints as 1.5 KB (1,536).
        const double value = double(count) / double(std::uint64_t(1) << (10 * (unit + 1)));
        char number[64];
        std::snprintf(number, sizeof number, "%.1f", value);
        // The whole part grouped like the count.
        std::string whole = number, fraction;
        const std::size_t dot = whole.find('.');
        if (dot != std::string::npos) {
            fraction = whole.substr(dot);
            whole = whole.substr(0, dot);
        }
        text = grouped(std::stoull(whole)) + fraction + " " + units[unit] + " (" + grouped(count) + ")";
    }
    std::snprintf(buffer, size, "%s", text.c_str());
}
