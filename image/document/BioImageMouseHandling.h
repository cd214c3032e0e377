#pragma once
// Mouse tools of an image window: objects that draw over the image in every
// channel panel and take mouse events before the image does. A tool keeps two
// points in sensor (non-binned) pixels; its subclass supplies the hit test.
// The line knob is a ready-made line with a knob at each end. Owners customise
// a tool through the optional delegate instead of subclassing.
#include <cstdint>

#include "containers/geometry.h"
#include "containers/vecT.h"
#include "platform/attributedText.h"

class BioImage;
class BioImageMouseHandling;
class BioImageView;
namespace kv {
class Canvas;
}

// Owner hooks of a tool; each has a default, so an owner overrides only what it needs.
class BioImageMouseHandlingDelegate {
public:
    virtual ~BioImageMouseHandlingDelegate() = default;
    // Whether the tool answers mouseHandlingAvail (a tool without the answer is always available).
    virtual bool implementsAvail() const { return false; }
    virtual bool mouseHandlingAvail(BioImageMouseHandling&) { return true; }
    virtual bool implementsDrawInImage() const { return false; }
    virtual void mouseHandlingDrawInImage(BioImageMouseHandling&, kv::Canvas&, vec2<double>) {}
    virtual void mouseHandlingDragged(BioImageMouseHandling&) {}
};

class BioImageMouseHandling {
public:
    using Segment = vec2<vec2<double>>;

    explicit BioImageMouseHandling(BioImage* image);
    virtual ~BioImageMouseHandling();
    BioImageMouseHandling(const BioImageMouseHandling&) = delete;
    BioImageMouseHandling& operator=(const BioImageMouseHandling&) = delete;

    BioImage* img() const { return img_; }
    // The image view of the image's window; none without one.
    BioImageView* view() const;
    // Moves the tool to another image (none: detaches it); it becomes the first tool asked there.
    void setImg(BioImage* image);

    Segment nonbinPos() const { return nonbinPos_; }
    void setNonbinPos(const Segment& s) { nonbinPos_ = s; }
    Segment binnedPos() const;
    void setBinnedPos(const Segment& s);
    // The two points in view points (a negative scale maps the pixel's far edge).
    Segment scrPos() const;
    void setScrPos(const Segment& s, vec2<double> offset = {0, 0});
    // The visible part of one panel in image pixels.
    rectT<double> binnedPosRange() const;

    // Hit code at an image pixel: 0 none, 1 first point, 2 second point, 3 the whole tool.
    virtual int testMouse(vec2<double> pixel);
    virtual void drawInImage(kv::Canvas& c, vec2<double> offset);
    virtual bool mouseMovedInImage(vec2<double> pixel);
    // The pointer left the image view; nothing by default.
    virtual void mouseExitedImage() {}
    virtual bool mouseDownInImage(vec2<double> pixel);
    virtual bool mouseDraggedInImage();
    virtual bool mouseUpInImage();
    virtual void flagsChanged(unsigned) {}
    virtual void adjustContextualMenu(void*) {}

    BioImageMouseHandlingDelegate* delegate = nullptr;  // not owned
    std::int32_t mouseStatus = 0;
    Segment posOnMouseDown{{0, 0}, {0, 0}};

    // Sets the cursor of the tool's view (cursor ids of platform/cursors.h); installed by the window side.
    static void (*setViewCursor)(BioImageView&, long cursorId);

protected:
    void setCursor(long id);
    // Whether the delegate hides the tool.
    bool unavailable();

private:
    BioImage* img_ = nullptr;
    Segment nonbinPos_{{10, 10}, {100, 100}};
};

class BioImageMouseHandlingLineKnob : public BioImageMouseHandling {
public:
    BioImageMouseHandlingLineKnob(BioImage* image, const kv::Color& color);

    int testMouse(vec2<double> pixel) override;
    void drawInImage(kv::Canvas& c, vec2<double> offset) override;

    kv::Color knobColor;
    bool showCircles = true;
    double lineWidth = 1.0;  // image pixels; the stroke scales with the zoom
};
