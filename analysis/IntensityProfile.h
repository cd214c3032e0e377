#pragma once
// The intensity profile along a line on an image: the model of the profile window.
// The pixel values along a straight line of a given width are averaged over the
// width (parallel lines with weights that cover the width exactly) and sampled
// bilinearly; one curve per channel panel, against the distance along the line in
// micrometres or pixels. The window reaches the image through ProfileImage and
// the marker it shows on the image through ProfileMarkerHost, so the profile and
// the linked marker work without a window.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "containers/geometry.h"
#include "plot/graph/plotInstances.h"

namespace profile {

using Point = vec2<double>;

// The parallel lines of a line of the given width: offsets along the normal and
// their weights, which sum to 1.
struct LineWeights {
    std::vector<int> offsets;
    std::vector<double> weights;
};
LineWeights lineWeights(double width);

// v(x, y) of a channel, for pixels inside the frame.
using PixelValue = std::function<double(std::int64_t x, std::int64_t y)>;

// Bilinear value at (x, y); a neighbour outside 0 <= x < W, 0 <= y < H counts as 0.
double bilinearValue(const PixelValue& v, double x, double y, std::int64_t W, std::int64_t H);

// The number of samples of the line from a to b: the larger extent, truncated.
std::int64_t sampleCount(Point a, Point b);

// The profile of the line from a to b (frame coordinates, binned pixels) of the
// given width: sample i at a + i (b - a) / n on every parallel line, weighted.
std::vector<double> sampleLine(Point a, Point b, double width, const PixelValue& v, std::int64_t W, std::int64_t H);

// The x axis of the profile: its unit and the line's length in it.
struct AxisScale {
    std::string unit;
    double length;
};
// umPerPixel <= 0 means no calibration: the length is counted in unbinned pixels.
AxisScale axisScale(Point a, Point b, vec2<double> binning, double umPerPixel);

// The image as the profile window sees it.
class ProfileImage {
public:
    virtual ~ProfileImage() = default;
    // The channels of the current display mode's panels (in display mode 5 only
    // the shown ones), in panel order.
    virtual std::vector<int> profileChannels() const = 0;
    // The frame the line lies on: origin and size in binned pixels.
    virtual rectT<double> profileFrame() const = 0;
    // The value of channel c at a pixel of the current frame and plane (0 when
    // there is none, or when a computed value fails).
    virtual double profileValue(int channel, std::int64_t x, std::int64_t y) const = 0;
    // The channel's display range (low, high) and its marker colour.
    virtual std::pair<double, double> profileDisplayRange(int channel) const = 0;
    virtual std::optional<kv::Color> profileColor(int channel) const = 0;
    virtual vec2<double> profileBinning() const = 0;
    virtual double profileMicronsPerPixel() const = 0;
};

// Where the window draws the linked marker: the image view and the graph view.
class ProfileMarkerHost {
public:
    virtual ~ProfileMarkerHost() = default;
    virtual void invalidateImageRect(const rectT<double>& r) = 0;
    virtual void invalidateGraphRect(const rectT<double>& r) = 0;
    virtual double zoomFactor() const = 0;
};

// The state of an intensity profile window that does not need the toolkit.
class IntensityProfile {
public:
    // Places the line across the middle of the image's binned extent, from 20 % to 80 %.
    void placeLine(rectT<double> binnedExtent);

    // Builds or refreshes one curve per channel in the graph; false without an image.
    bool loadData(graph::Graph& graph, const ProfileImage* image);

    // The linked marker: the point (binned pixels) is shown on the line when the flag
    // is set and it projects onto the segment, else the marker goes.
    void mouseMovedLocal(bool inside, Point binned, graph::Graph& graph, ProfileMarkerHost* host);
    // The pointer over the graph: the matching point on the line (x in graph-view coordinates).
    void graphMouseMoved(double pointerX, double pointerY, graph::Graph& graph, ProfileMarkerHost* host);

    // The line's ends in binned pixels and in image-view coordinates.
    Point binnedPos[2]{{0, 0}, {0, 0}};
    Point scrPos[2]{{0, 0}, {0, 0}};
    double width = 1;
    bool showMousePosFlag = false;
    Point curPosInBar{0, 0};
    double xInGraph = 0;
    rectT<double> invalRectInImage{0, 0, 0, 0};
    rectT<double> invalRectInGraph{0, 0, 0, 0};
};

} // namespace profile
