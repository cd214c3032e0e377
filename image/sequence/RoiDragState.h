#pragma once
// The mouse-editing state of the ROIs of an image: which ROI a drag works on,
// the drag's flags, the rubber band and the points of a polygon being drawn.
#include <cstdint>

#include "containers/geometry.h"
#include "containers/listT.h"
#include "containers/vecT.h"

class BioImage;

struct RoiDragState {
    BioImage* owner = nullptr;
    std::int32_t target = -1;
    std::uint32_t flags = 0;
    rectT<double> rubberBand{0, 0, 1, 1};
    listT<vec2<double>> points{0, 1000};  // vertices placed so far of a polygon being drawn
    bool editing = false;                  // an edit gesture is in progress
    std::int32_t vertexIndex = -1;         // the handle under the pointer
    bool polygonMode = false;              // shapes are edited by their vertices
};
