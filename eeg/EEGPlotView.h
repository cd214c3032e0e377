#pragma once
// The drawing of the EEG viewer's three views, in the views' own coordinates
// (points, y upward), into any canvas: the trace view with one row per channel,
// the time axis below it with second ticks, numbers, the annotation texts and
// the mouse marker, and the label column beside it.
//
// Trace view geometry: width = totalDurationSec / xgain, so x = t x width /
// totalDurationSec; height = vInterval x chanN + 2 x vMargin. Channel c's row
// runs from yTop(c) = height - vMargin - c x vInterval down by vInterval; a
// value v is drawn at yTop(c) - (v - lo) x vInterval / (hi - lo), (lo, hi) the
// controller's yrange.
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>

#include "containers/heapT.h"
#include "eeg/EEGReader.h"
#include "platform/canvas.h"

namespace EEGPlotView {

// Draws the rows meeting the dirty rectangle (one spare row above and below),
// reading the visible channels in parallel, one job a channel, and stroking
// them here afterwards. Nothing while the controller is not ready or has no
// channels. bounds: the trace view's bounds; shown: the part of it on screen
// (the dirty rectangle when none is given).
//
// The readers deliver raw values, which may sit far from zero (an EDF or BDF
// channel with thousands of microvolts of offset). For drawing only, each
// channel is centred on its row: the middle of its values over the time span
// shown is drawn at the row's middle, and the row's half height is the
// amplitude range (yrange), so a channel whose values span no more than twice
// that range stays inside its row. Values grow downward on screen (negative
// up); the label column says so.
//
// rows, when given, holds the rows' samples from one redraw to the next (the
// view keeps it): a row read with as many samples as the time before is read
// into the same memory. A full-hour view of many channels reads hundreds of
// megabytes; into new memory each redraw would fault every page in again.
using RowBuffers = std::deque<heapT<double>>;
void drawRect(kv::Canvas& c, const EEGReader& ctl, const kv::CanvasRect& bounds, const kv::CanvasRect& dirty,
              const kv::Color& foreground, const kv::CanvasRect* shown = nullptr, RowBuffers* rows = nullptr);

// The text at the top of the label column that says which way values go.
inline constexpr const char* polarityLabel = "neg. up";

// The channels a dirty rectangle draws: the first one and how many (count 0:
// none).
struct ChannelSpan {
    std::int64_t first = 0, count = 0;
};
ChannelSpan channelsToDraw(const EEGReader& ctl, const kv::CanvasRect& bounds, const kv::CanvasRect& dirty);

// The least and greatest finite value of v[0 ... n-1]; (0, 0) when there is none.
vec2<double> valueSpan(const double* v, std::int64_t n);

// The label step of the time axis for p points per second: 1 above 50, 50 below
// 2, else 5.
int labelStep(double pointsPerSecond);

} // namespace EEGPlotView

namespace EEGPlotViewAxisX {

// Draws the time axis of width x height for the trace view of width
// documentWidth whose visible part is visible; mouseInTraces, when given, is
// the mouse's x in the trace view's coordinates and xm its x in the axis's.
struct Mouse {
    double xd = 0;  // in the trace view
    double xm = 0;  // in the axis
};
void drawRect(kv::Canvas& c, const EEGReader& ctl, double width, double height, double documentWidth,
              const kv::CanvasRect& visible, const std::optional<Mouse>& mouse, const kv::Color& foreground);

} // namespace EEGPlotViewAxisX

namespace EEGPlotViewAxisY {

// Draws every channel's label right-aligned 5 points before the right edge, at
// the height of its row, and the polarity note above the first row, or at the
// column's top once the first row is scrolled up to it (columnHeight: the
// column's height); traceTopInAxis is the trace view's top row edge
// (height - vMargin) in the axis's coordinates.
void drawRect(kv::Canvas& c, const EEGReader& ctl, double width, double traceTopInAxis,
              const kv::Color& foreground, double columnHeight = std::numeric_limits<double>::infinity());

} // namespace EEGPlotViewAxisY
