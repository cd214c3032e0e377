#pragma once
// The event search over ROI sizes: square ROIs of growing side are shifted over
// the frame of a sequence (in binned pixels), each square's time course goes
// through the plot's event detection, and every square with events becomes a
// result node. This part holds the scan plan: the sides tried, their steps, and
// the rows and columns of a square side in a region.
#include <cstdint>
#include <string>
#include <vector>

namespace seqsearch {

// One side of the scan and the shift between neighbouring squares of that side.
struct SizeStep {
    std::int32_t side = 0, step = 0;
    bool operator==(const SizeStep&) const = default;
};

// The search preferences, with their defaults.
struct Settings {
    std::int32_t sizeMin = 8, sizeMax = 100, sizeInc = 5;
    double shift = 5;
};

// The step of a side: trunc(side / shift), at least 1 (also for a shift of 0 or less).
std::int32_t stepForSide(std::int32_t side, double shift);
// The sides from sizeMin up to sizeMax, each growing by max(1, side div sizeInc)
// (sizeInc below 2 counts as 1, so sides double), with their steps; empty when
// sizeMin > sizeMax.
std::vector<SizeStep> sizePlan(const Settings& s);
// The row origins of a side in a region starting at origin with extent h (which
// may be negative): from origin + min(h, 0) while below origin + max(h, 0) - side.
std::vector<std::int32_t> rowOrigins(std::int32_t origin, std::int32_t h, const SizeStep& s);
// The number of columns of a row: (|w| - side) div step, 0 when the square is wider.
std::int32_t columnCount(std::int32_t w, const SizeStep& s);
// The title of a result node: "%dx%d(%d,%d) %ld events".
std::string nodeTitle(std::int32_t side, std::int32_t x, std::int32_t y, long events);

} // namespace seqsearch
