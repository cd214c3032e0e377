#pragma once
// Cellpose outlines linked from frame to frame: each outline of a frame is
// linked to the nearest outline of the frame before within a maximum centre
// distance (greedily, the globally closest free pair first), and the outlines
// become ROIs of the sequence - a linked one the shape of its predecessor's
// ROI at the new frame, an unlinked one a new outline ROI.
#include <cstdint>

#include "containers/geometry.h"
#include "containers/heapT.h"
#include "containers/listT.h"
#include "containers/refsT.h"

class SeqImage;

// One outline of a frame with its link state.
struct CellposePolygon {
    listT<vec2<int>> points{0, 1000};
    double centerX = 0, centerY = 0;
    std::int64_t roiIndex = -1;     // the sequence's ROI it belongs to; -1 until known
    std::int64_t linkedTo = -1;     // the next frame's outline linked to it; -1 for none
    std::int64_t nearest = -1;      // the nearest next-frame outline still free
    double nearestDist2 = 0;
    heapT<double> dist2;            // squared centre distances to the next frame's outlines (+inf once taken)

    // The mean of the points.
    void computeCenter();
};
using CellposeFrame = refsT<CellposePolygon>;

// A frame's polygons (as read from its outline file) as outlines to link.
void appendCellposePolygons(const refsT<listT<vec2<int>>>& polygons, CellposeFrame& frame);

// The sequence's ROIs in effect at frame first as the outlines of the frame
// before it (a run that goes on from an earlier one); a rectangle ROI's shape
// element takes the four corners of its rectangle as outline.
void seedCellposeFrame(SeqImage& seq, std::int64_t first, CellposeFrame& previous);

// Links the current frame's outlines to the previous frame's: repeatedly the
// closest pair of a free previous and a free current outline (earlier previous
// outline on equal distances, the first smallest distance of each) while its
// squared distance is at most maxDist2; a linked current outline takes the
// previous one's ROI index.
void linkCellposeFrames(CellposeFrame& previous, CellposeFrame& current, double maxDist2);

// Turns the current frame's outlines into ROIs at frame f: outlines without a
// ROI start new outline ROIs; the others become their ROI's shape from frame f
// on (its later shapes removed).
void cellposeOutlinesToRois(SeqImage& seq, std::int64_t f, CellposeFrame& current);
