#pragma once
// Regions of interest of an image sequence. A ROI is a list of shape elements,
// each in effect from its key frame up to the next element's key frame. Each
// element caches the pixels inside its shape for the measurement; the
// measurement threads fill those caches under the element's lock, and every
// clearing of them takes the same lock.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "containers/geometry.h"
#include "containers/heapT.h"
#include "containers/listT.h"
#include "containers/refsT.h"
#include "containers/vecT.h"

class SeqImage;

// A run of pixels along one frame row: the index of its first pixel and how many follow it.
struct RoiRowSpan {
    std::int32_t first = 0;
    std::int32_t length = 0;
};

class Roi {
public:
    enum : std::uint8_t { kindRectangle = 0, kindPolygon = 1 };

    // One shape of the ROI from its key frame on.
    struct Element {
        Roi* owner = nullptr;
        std::int64_t keyFrame = 0;
        rectT<double> rect;      // x, y, width, height in pixels of one panel; width or height may be negative
        std::uint8_t changed = 1; // the points changed: rect is recomputed from them
        rectT<int> pixelBounds;
        listT<int> pixelList{0, 1000};
        heapT<unsigned char> pixelMask;
        std::mutex lock;          // guards the caches against the measurement threads
        listT<vec2<double>> points{0, 1000};
        // The row spans of the last request, their pixel-index list once asked
        // for, and that request (oval switch, binning, frame rectangle, mask
        // bytes); guarded by lock.
        std::shared_ptr<const std::vector<RoiRowSpan>> spans;
        std::shared_ptr<const std::vector<std::int32_t>> indices;
        bool indicesOval = false;
        vec2<std::int32_t> indicesBinning{0, 0};
        rectT<int> indicesFrame;
        bool indicesMasked = false;
        std::vector<std::uint8_t> indicesMask;

        Element() = default;
        Element(Roi* roi, std::int64_t frame, const rectT<double>& r) : owner(roi), keyFrame(frame), rect(r) {}
        // A polygon shape of the owner from its key frame on: a zero rectangle, empty caches, the points copied.
        Element(Roi* roi, std::int64_t frame, const listT<vec2<double>>& vertices);
        // The same from integer points (an outline found in a mask or read from a file).
        Element(Roi* roi, std::int64_t frame, const vecT<vec2<int>>& vertices);
        // A copy of the shape (key frame, rectangle, points) with empty caches and a lock of its own.
        Element(const Element& other);
        Element& operator=(const Element&) = delete;

        // Stores a rectangle; a polygon ROI's points become its four corners.
        void setRect(const rectT<double>& r);
        // Empties the pixel list and mask and gives their memory back, under the lock.
        void clearCaches();

        // Where a point (ROI coordinates) meets the shape: the first handle point
        // within tolerance, else the first outline side within it, else whether
        // the point is inside; area is the shape's bounding-box area.
        struct TestResult {
            std::int32_t vertex = -1;
            std::int32_t edge = -1;
            std::uint8_t inside = 0;
            double area = 0;
        };
        TestResult hitTest(bool oval, bool polygonMode, vec2<double> p, double tolerance);
        // Vertex i of a polygon (the bounds' smaller corner for another i); a
        // rectangle's corner 0 top-left, 1 top-right, 2 bottom-right, else bottom-left.
        vec2<double> vertexAt(std::int64_t i);
    };

    std::uint8_t kind = kindRectangle;
    refsT<Element> elements{0, 100};  // sorted by ascending keyFrame

    Roi() = default;
    // A rectangle ROI with one element keyed at frame 0.
    explicit Roi(const rectT<double>& r);
    // A polygon ROI of one element keyed at the frame, holding a copy of the points.
    Roi(const listT<vec2<double>>& points, std::int64_t keyFrame);
    Roi(const vecT<vec2<int>>& points, std::int64_t keyFrame);
    // A deep copy; the copied elements belong to the copy.
    Roi(const Roi& other);
    Roi& operator=(const Roi&) = delete;

    bool isPolygon() const { return kind != kindRectangle; }
    // Sets the shape at a frame: the element in effect there takes it, or a new
    // element keyed at the frame is filed in. Answers the element that holds it.
    Element* setRect(const rectT<double>& r, std::int64_t frame, bool keepFollowing, std::int64_t frameCount);
    // Files an element (taken over) into the frame-sorted list, replacing one of
    // the same key frame. A failed growth of the list deletes the element.
    void setElementAtFrame(Element* element, bool keepFollowing, std::int64_t frameCount);
    // Turns a rectangle ROI into a polygon of its polygon-mode handle points
    // (sixteen ellipse points when oval), or a polygon back into a rectangle of
    // its bounds; nothing when the kind already matches.
    void setPolygon(bool oval, bool toPolygon);
    // Moves handle point i of the element in effect at the frame: a polygon's
    // vertex i (another i changes nothing), a rectangle's corner i.
    void moveVertex(std::int64_t i, std::int64_t frame, double x, double y);
};

// The indices of the frame pixels a shape covers, row by row over the frame
// rectangle (binned pixels; index |width| * (y - top) + (x - left)), leaving out
// pixels whose mask bit is set (bit |width| * (y - top) + (x - left), least
// significant first). A polygon is tested by the even-odd rule at the sensor
// position of each pixel; a rectangle is taken whole or, with oval, as its
// inscribed ellipse. The list is cached in the element for the same request and
// handed out as a snapshot that a later rebuild leaves alone.
std::shared_ptr<const std::vector<std::int32_t>> pixelIndicesInRect(Roi::Element& element, bool oval,
                                                                    vec2<std::int32_t> binning,
                                                                    const rectT<int>& frame,
                                                                    const std::uint8_t* mask);
// The same pixels as runs along the rows, in the same order (a masked pixel
// ends a run); cached with the index list for the same request.
std::shared_ptr<const std::vector<RoiRowSpan>> pixelSpansInRect(Roi::Element& element, bool oval,
                                                                vec2<std::int32_t> binning, const rectT<int>& frame,
                                                                const std::uint8_t* mask);
// The handle points of an element, the outline whose points are vertices and
// whose sides are edges: a polygon's vertices; a rectangle's four corners from
// the top left, clockwise; in polygon mode its eight corner and side-middle
// points, or with oval sixteen points on the inscribed ellipse at equal arc
// lengths, the first at the top.
std::vector<vec2<double>> roiHandlePoints(const Roi& roi, Roi::Element& element, bool polygonMode, bool oval);
// Moves one edge of a rectangle to v: 0 top, 1 right, 2 bottom, 3 left.
void moveRectEdge(rectT<double>& r, int edge, double v);

// The ROI list of a sequence with its active and highlighted ROI.
struct RoiSet {
    SeqImage* owner = nullptr;
    std::int32_t activeRoi = -1;
    refsT<Roi> rois{0, 100};
    std::int32_t highlightedRoi = -1;
};

// The rectangle reported where no element is in effect.
inline rectT<double> roiSentinelRect() { return rectT<double>(-1000, -1000, 1, 1); }
inline rectT<int> roiSentinelIntRect() { return rectT<int>(-1000, -1000, 1, 1); }

// The element in effect at a frame: the last of the leading elements whose key
// frame is not above it; null before the first key frame or without elements.
Roi::Element* keyedRecordAt(const Roi& roi, std::int64_t frame);
// The element's rectangle; a polygon element whose points changed gets its
// bounding box first (without points it keeps its rectangle).
rectT<double> roiShapeBounds(Roi::Element& element);
// Truncates toward zero into the 32-bit range (NaN gives 0).
std::int32_t truncateToInt32(double v);
// The shape's rectangle with each value truncated toward zero.
rectT<int> truncatedRect(const rectT<double>& r);
// The integer bounds of ROI index at a frame (negative: the image's current
// frame); 0, 0, 0, 0 for an index outside the list, the sentinel when no element is in effect.
rectT<int> roiBoundsAtFrame(const RoiSet& set, std::int32_t index, std::int64_t frame);
// Replaces the ROI list by n rectangle ROIs from n classic rectangles (top,
// left, bottom, right as signed 16-bit words; little-endian when native). The
// caller's bytes are only read. The active and highlighted ROI stay as they are.
void rebuildRoisFromRects(RoiSet& set, std::int64_t n, const std::uint8_t* rects, bool native);

// The classic 8-byte rectangle: top, left, bottom, right.
struct QuickDrawRect {
    std::int16_t top = 0, left = 0, bottom = 0, right = 0;
};
// From x, y, width, height (each truncated toward zero, stored as its low 16 bits).
QuickDrawRect quickDrawFromRect(const rectT<double>& r);
rectT<double> rectFromQuickDraw(const QuickDrawRect& q);
QuickDrawRect loadQuickDraw(const std::uint8_t* p, bool native);
void storeQuickDraw(std::uint8_t* p, const QuickDrawRect& q, bool native);
