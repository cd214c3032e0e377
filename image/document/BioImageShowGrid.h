#pragma once
// The grid overlay: a rectangular array of marks, optionally joined by lines,
// drawn over an image as a measuring aid. Dragging a mark or line moves it,
// Shift-dragging changes the spacing about its centre, Option-dragging rotates it.
#include <cstdint>
#include <functional>
#include <string>

#include "containers/matT.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageMouseHandling.h"
#include "platform/attributedText.h"
#include "platform/value.h"

class BioImageShowGrid : public BioImageMouseHandling, public BioImageMouseHandlingDelegate, public BioImage::OwnedPart {
public:
    explicit BioImageShowGrid(BioImage* image);  // initWithBioImage:
    // From the keyed archive of the image's parameters; no image yet.
    static std::unique_ptr<BioImageShowGrid> initWithCoder(const kv::Value& keys);
    kv::Value encodeWithCoder() const;

    void setupWithPref();
    // A point in grid units (i x interval, j x interval) as an image position.
    vec2<double> transformTo(vec2<double> gridPoint) const;
    // Every mark position, colN columns by rowN rows, row by row.
    matTb<vec2<double>> dots() const;
    // 0 nothing, 1 a mark, 2 a grid line.
    int testMouse(vec2<double> pixel) override;
    long cursor() const;
    std::string intervalAndAngleString() const;

    void drawInImage(kv::Canvas& c, vec2<double> offset) override;
    bool mouseMovedInImage(vec2<double> pixel) override;
    bool mouseDownInImage(vec2<double> pixel) override;
    bool mouseDraggedInImage() override;
    bool mouseUpInImage() override;
    void flagsChanged(unsigned modifiers) override;
    void adjustContextualMenu(void* menu) override;
    bool implementsAvail() const override { return true; }
    bool mouseHandlingAvail(BioImageMouseHandling& m) override { return &m == this; }
    // The grid's menu item: YES from the dialog keeps the grid, NO removes it.
    void gridAction();
    // The dialog; true when accepted.
    bool doDialog(bool shown);

    std::int32_t colN = 3, rowN = 3;
    bool withLine = false;
    double rotationRad = 0;
    double interval = 100;
    double markSize = 5;
    vec2<double> shift{25, 25};
    long prevCursor = -1;  // none remembered
    bool dragging = false;
    vec2<double> dragPos0{0, 0}, shift0{0, 0};
    double interval0 = 100, rotationRad0 = 0;
    kv::Color color{1, 0, 0, 1};

    // The tool tip of the image view; installed by the window side.
    static std::function<std::string(BioImageView&)> viewToolTip;
    static std::function<void(BioImageView&, const std::string&)> setViewToolTip;

protected:
    // The modifier keys held now.
    virtual unsigned heldModifiers() const;

private:
    BioImageShowGrid() : BioImageMouseHandling(nullptr) { delegate = this; }
    std::string toolTipText() const;
    // The pointer's current pixel position in the image view (image pixels).
    vec2<double> pointerPixel() const;
};

// The shift-drag spacing: the distance from the centre truncated to whole
// pixels (squared distance truncated before the root) scaled against the
// distance at the drag's start.
double gridDragInterval(double interval0, vec2<double> centre, vec2<double> start, vec2<double> now);
