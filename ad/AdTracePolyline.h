#pragma once
// The polyline of a long trace of 16-bit samples: every sample of a range of
// indices is mapped onto an integer pixel column, each column keeps the lowest
// and highest sample that fell into it, and the path visits per column its
// lowest and then its highest level. So a trace costs at most two path points
// per pixel column however many samples it has. Marked (excluded) stretches of
// the record are drawn as a flat continuation of the last sample before them.
//
// The walk reads every sample once, in runs per column that the compiler
// vectorises, and appends to a path whose storage is reserved up front: there
// is no allocation per sample or per point.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "platform/canvas.h"

// Index to column: i lies in column H + ((i - g + 1) * P) div D, so that index
// g - 1 falls on H and g - 1 + D on H + P. D > 0, P > 0, and the walk only
// visits indices i >= g - 1.
struct AdTraceColumns {
    std::int64_t g = 0;
    std::int64_t D = 1;
    std::int64_t H = 0;
    std::int64_t P = 1;
    std::int64_t column(std::int64_t i) const { return H + ((i - g + 1) * P) / D; }
    // The first index (>= g - 1) whose column is at least x.
    std::int64_t firstIndexOf(std::int64_t x) const
    {
        if (x <= H)
            return g - 1;
        const std::int64_t num = (x - H) * D;
        return (num + P - 1) / P + g - 1;
    }
};

// Count to height: y(c) = Y0 + (c - lo) * Q / (hi - lo), Y0 when hi = lo.
struct AdTraceLevels {
    double Y0 = 0;
    double Q = -1;
    int lo = 0;
    int hi = 1;
    double y(double c) const { return hi == lo ? Y0 : Y0 + (c - lo) * Q / double(hi - lo); }
};

struct AdTraceStrokeAhead;

// Appends the polyline of samples[i0 .. i1) to path: a move to the first sample
// drawn, then for every finished column a line to its lowest level and, when
// that differs, one to its highest; the last column gets both lines. Marked
// segments are (first, last) index pairs in either order, passed in record
// order; the indices first - 1 .. last - 1 of a segment are masked: they read
// no sample and repeat the last one read (before any sample is read they draw
// nothing). Answers the number of path elements appended.
std::size_t adTracePolyline(const std::int16_t* samples, std::int64_t i0, std::int64_t i1,
                            const AdTraceColumns& columns, const AdTraceLevels& levels,
                            const std::vector<std::pair<std::int64_t, std::int64_t>>* segments,
                            kv::CanvasPath& path, AdTraceStrokeAhead* ahead = nullptr);

// The rows of one pixel column that drawing may have left other than white:
// top .. bottom, none while top > bottom.
struct AdInkedRows {
    std::int32_t top = std::numeric_limits<std::int32_t>::max();
    std::int32_t bottom = std::numeric_limits<std::int32_t>::min();
};

// Pixels the window owns: rows from the top, four bytes a pixel (red, green,
// blue, alpha, premultiplied). With inked (width entries), every pixel the
// direct stroke writes widens its column's entry; whoever draws into the
// pixels in any other way clears allInked, so that the entries are known to
// hold every pixel drawn only while it stays set.
//
// With stale (width entries), the pixels still hold the rows a redraw before
// drew there, and are white elsewhere: they are whitened before anything is
// drawn, by adWhitenStaleRows, or column by column by the walk of a long trace
// that strokes ahead (below).
struct AdTracePixels {
    std::uint8_t* rgba = nullptr;
    int width = 0;
    int height = 0;
    std::vector<AdInkedRows>* inked = nullptr;
    bool allInked = true;
    std::vector<AdInkedRows>* stale = nullptr;
};

// A trace stroked, opaque and one pixel wide, while it is walked: when the
// first long run of the walk is folded in parallel and the pixels' stale rows
// are still to be whitened, every worker whitens the columns of its share and
// strokes the lines that lie wholly inside them, where its fold left them in
// its cache, and its part of a line into a neighbouring share's column. The
// path elements stroked so are marked in done; the stroke of the whole path
// afterwards (adStrokePolylinePixels with done) draws the rest.
struct AdTraceStrokeAhead {
    AdTracePixels* pixels = nullptr;
    kv::CanvasRect clip;
    kv::Color colour;
    std::vector<std::uint8_t> done;  // per path element, 1: stroked already
    bool taken = false;              // the walk has stroked ahead
};

// Strokes a path of moves and lines one pixel wide, without antialiasing,
// straight into the pixels: each line is the run of pixels from the pixel that
// holds its start to the pixel that holds its end (a point lies in the pixel
// its coordinates round to, pixel x covering x - 0.5 .. x + 0.5, as a
// one pixel wide stroke of the canvas places it), a line's start pixel drawn only where no
// line ended on it. Pixels outside clip or the buffer are left alone; colour is
// laid over with its alpha. A trace's columns are mostly one vertical run each,
// which this fills at memory speed where a general stroker treats every pixel
// as a span of its own. Answers false, drawing nothing, for a path with curves
// or closes.
// The elements marked in done (when given) only move the pen.
bool adStrokePolylinePixels(const kv::CanvasPath& path, const AdTracePixels& pixels, const kv::CanvasRect& clip,
                            const kv::Color& colour, const std::vector<std::uint8_t>* done = nullptr);

// Makes the stale rows, when there are any, opaque white again, empties their
// entries and forgets them: the pixels are white all over when the entries held
// every pixel drawn.
void adWhitenStaleRows(AdTracePixels& pixels);

// Whoever draws into the pixels other than by the direct stroke calls this
// first: the stale rows are whitened and allInked is cleared.
void adPixelsDrawnOtherwise(AdTracePixels& pixels);
