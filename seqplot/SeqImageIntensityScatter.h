#pragma once
// The model of the intensity scatter plots of an image sequence's channels:
// for a pair of channels (x on the vertical axis, y on the horizontal axis),
// one point per pixel of the displayed plane, one series per ROI in the ROI's
// colour, one more of the pixels outside every ROI, or a single series of the
// whole plane without ROIs. The plot keeps the values in the image's pixel type.
// Also the feedback on the image: the pixel of a pointed point and the pixels
// of a selected quadrant.
#include <cstdint>
#include <string>
#include <memory>
#include <utility>
#include <vector>

#include "containers/geometry.h"
#include "plot/graph/graph.h"

class SeqImage;

namespace scatter {

// "roi%d (%@)": ROI number k + 1 and its integer bounds as left, top, right,
// bottom (each pair normalised: a negative size counts from the other corner).
std::string roiSeriesName(std::int64_t k, const rectT<int>& bounds);

// Rebuilds the scatter plot of the channel pair in the graph at the
// sequence's current frame and z slice: reuses the graph's first plot when it
// holds the pixel type, else replaces every plot by a new one; then fills the
// series, colours, names and styles and resets the data range. Nothing (null)
// for a pixel type without a plot.
graph::Plot* setupScatterPlot(SeqImage& seq, vec2<int> chans, graph::Graph& graph);

// The mouse hit of the graph's first plot, taken as the plot of the
// sequence's pixel type; no hit for another plot or pixel type.
struct ScatterHit {
    bool hit = false;
    std::int64_t series = -1, point = -1;
};
ScatterHit scatterHitResult(const SeqImage& seq, graph::Graph& graph);

// The plane index of point p of series s as the series was gathered: entry p
// of ROI s's pixel list, p itself (or entry p of the masked plane's list) for
// the single series of a sequence without ROIs; -1 for the outside series, a
// ROI without shape at the frame, or a point beyond the list.
std::int64_t scatterPointPixel(SeqImage& seq, std::int64_t series, std::int64_t point);

// The pixel mask the plots gather with: the image's first plane mask when it
// covers the plane, else none.
const std::uint8_t* scatterFrameMask(const SeqImage& seq);

// Where the pixel with the plane index lands in the view: the drawn source
// rectangle (unbinned pixels) divided by the binning mapped onto the
// destination rectangle, both normalised.
vec2<double> scatterPixelInView(std::int64_t index, std::int64_t planeWidth, const rectT<double>& source,
                                const rectT<double>& dest, vec2<std::int32_t> binning);

// The rectangle of the view the quadrant paint of plane q (unbinned pixels)
// is drawn into, in integer arithmetic with truncating division.
rectT<int> quadrantPaintRect(const rectT<double>& source, const rectT<double>& dest, const rectT<int>& q);

// Words that a vector leaves unset when it grows (the paint writes every one).
template <class T>
struct UnsetWords : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UnsetWords<U>;
    };
    UnsetWords() = default;
    template <class U>
    UnsetWords(const UnsetWords<U>&) noexcept
    {
    }
    template <class U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... a)
    {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};
using QuadrantMarks = std::vector<std::uint32_t, UnsetWords<std::uint32_t>>;

// The quadrant paint of the current frame and z slice: one word per pixel of
// the plane, 0xff0000ff where the horizontal channel's value lies on the
// belowX side of tx and the vertical channel's on the belowY side of ty, 0
// elsewhere. Empty for a pixel type without a kernel or an empty plane.
QuadrantMarks quadrantPaint(SeqImage& seq, vec2<int> chans, double tx, double ty, bool belowX, bool belowY);

} // namespace scatter
