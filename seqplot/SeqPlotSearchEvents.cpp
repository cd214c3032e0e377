#include "seqplot/SeqPlotSearchEvents.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "foundation/stringf.h"

namespace seqsearch {

std::int32_t stepForSide(std::int32_t side, double shift)
{
    if (!(shift > 0))
        return 1;
    const double q = std::trunc(double(side) / shift);
    return q < 1 ? 1 : q > 2147483647.0 ? 2147483647 : std::int32_t(q);
}

std::vector<SizeStep> sizePlan(const Settings& s)
{
    std::vector<SizeStep> out;
    const std::int32_t inc = s.sizeInc < 2 ? 1 : s.sizeInc;
    // 64-bit sides: growing past the largest 32-bit side ends the plan instead of wrapping.
    for (std::int64_t side = s.sizeMin; side <= s.sizeMax; side += std::max<std::int64_t>(1, side / inc))
        out.push_back({std::int32_t(side), stepForSide(std::int32_t(side), s.shift)});
    return out;
}

std::vector<std::int32_t> rowOrigins(std::int32_t origin, std::int32_t h, const SizeStep& s)
{
    std::vector<std::int32_t> out;
    const std::int64_t end = std::int64_t(origin) + std::max(h, 0) - s.side;
    for (std::int64_t y = std::int64_t(origin) + std::min(h, 0); y < end; y += std::max(s.step, 1))
        out.push_back(std::int32_t(y));
    return out;
}

std::int32_t columnCount(std::int32_t w, const SizeStep& s)
{
    const std::int64_t room = std::llabs(std::int64_t(w)) - s.side;
    return room <= 0 ? 0 : std::int32_t(room / std::max(s.step, 1));
}

std::string nodeTitle(std::int32_t side, std::int32_t x, std::int32_t y, long events)
{
    return stringf("%dx%d(%d,%d) %ld events", side, side, x, y, events);
}

} // namespace seqsearch
