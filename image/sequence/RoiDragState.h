#pragma once
// The mouse editing of the ROIs of an image: which ROI a gesture works on, the
// rubber band of a rectangle being drawn, the points of a polygon being laid
// down, and the hover feedback (cursor and handles). A drag over empty ground
// draws a rectangle; with click-to-place a click puts a fixed-size rectangle;
// Option and Shift clicks lay a polygon point by point; an existing ROI is
// moved by its body, reshaped by a corner or vertex, or pushed by an edge.
//
// Coordinates: view points (y down) of the image view; pixel coordinates
// (full-resolution pixels, channel panels stacked vertically); ROI
// coordinates (pixels relative to the ROI's panel). Main thread only.
#include <cstdint>
#include <functional>

#include "containers/geometry.h"
#include "containers/listT.h"
#include "containers/vecT.h"

class BioImage;
class SeqImage;

// The settings of the ROI mouse editing shared by all images.
struct RoiMouseSettings {
    // Click-to-place: a click on empty ground creates a rectangle ROI of clickPlaceRoiSize pixels.
    static bool clickPlaceRoi;
};

class RoiDragState {
public:
    // Told of the pointer (view coordinates) at every hit test and reset.
    struct Observer {
        virtual ~Observer() = default;
        virtual void notify(vec2<double> pointer) = 0;
    };

    SeqImage* owner = nullptr;
    std::int32_t targetRoi = -1;          // the ROI under the pointer or being edited
    bool editing = false;                 // a press started an edit: drags are handled
    vec2<double> pressPoint{0, 0};        // pointer at the last hit test, pixels (panel offset included)
    BioImage* image = nullptr;            // the image whose window and view are used
    trackingRectT<double> rubberBand{0, 0, 1, 1};  // ROI coordinates
    double scaleX = 1, scaleY = 1;        // view units per pixel at the last hit test
    rectT<double> pressRect;              // the rubber band at the press
    std::int32_t gesture = 0;             // 0 nothing yet, 1 moved or placed, 2 reshaped or drawn
    double panelHeight = 0;               // pixels
    double panelOffset = 0;               // panelHeight x the panel under the pointer
    std::int32_t vertexIndex = -1;        // the handle point under the pointer
    std::int32_t edgeIndex = -1;          // the outline side under the pointer
    bool polygonMode = false;             // exactly Option and Shift were held at the last hit test
    vec2<double> firstVertex{0, 0};       // handle point 0 of the target at the hit test
    vec2<double> edgeStart{0, 0}, edgeEnd{0, 0};
    listT<vec2<double>> polygonPoints{0, 1000};  // ROI coordinates
    Observer* observer = nullptr;         // not owned

    // Finds the target ROI and the handle or side under the pointer (view
    // coordinates of the image view); with setCursor the cursor shows what a
    // press would do (hovering: open hand over a body, else closed hand).
    void hitTest(BioImage* image, bool setCursor, bool hovering, vec2<double> pointer);
    // Hover: the cursor, the handles of the ROI under the pointer, the growing polygon.
    bool mouseMoved(BioImage* image);
    // Press: true when the image has a window (which it brings to the front).
    bool mouseDown(BioImage* image);
    // Drag: false when no edit is in progress or there is no image.
    bool mouseDragged();
    // Release: creates or updates the ROI, then resets and hovers once.
    bool mouseUp();
    void reset();

    // Redraws the FLIM view of the image utility panel after a click on a FLIM
    // image; installed by the panel, none without it.
    static std::function<void(BioImage&)> redrawFlimView;

private:
    int panelCount() const;
    vec2<double> pointerInView() const;
    // The pointer in pixel coordinates (view point / scale).
    vec2<double> pointerInPixels() const;
    // Marks a ROI-coordinate rectangle for redraw in every panel, grown by 10 view units.
    void invalidateInPanels(const rectT<double>& r) const;
    void setCursor(long id) const;
    void finishRoiChange(std::int64_t roiCountBefore);
};
