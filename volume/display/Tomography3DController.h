#pragma once
// The oblique slice viewer: one plane (or a slab averaged over several view
// points) cut through the image's z-stack at any position and orientation,
// computed at the window's resolution with trilinear samples and drawn
// through each channel's display range and colour table, beside an
// orientation view of the stack as a unit cube and a shift view of the part
// of the plane shown.
#include <QPointer>

#include <mutex>
#include <vector>

#include "volume/display/Display3DControllerNS.h"
#include "volume/display/Display3DSkelton.h"
#include "volume/display/ObliqueSlice.h"

class QWidget;
class Tomography3DWindowNS;

class Tomography3DController : public Display3DControllerNS<Display3DSkelton> {
public:
    Tomography3DController(SeqImage* image, const kv::Value* archived);
    ~Tomography3DController() override;

    std::string className() const override { return "Tomography3DController"; }
    static std::string pasteboardTypeName();
    std::string pasteboardType() const override { return pasteboardTypeName(); }
    double zoomF() const;
    void calc_mainbody() override;
    void drawView_mainbody() override;
    void awakeFromNib_mainbody() override;
    void mouseDragged_mainbody(vec2<double> p, unsigned modifiers) override;
    double action(const std::string& key, double value) override;
    void setNeedsDisplay() override;
    bool capturePicture(std::vector<std::uint8_t>& rgb, int& width, int& height) override;
    void showWindow() override;

    // The slices of the last finished calculation, one per panel, Wv x Hv.
    std::vector<std::vector<double>> screenBuf;
    int screenW = 0, screenH = 0;
    Mat4d m = mat4Identity();
    double scaleMag = 1;
    // The slice view's bounds when a live resize began: the slice is drawn in
    // them while it lasts.
    rectT<double> frameBeforeLiveResizing;
    vec2<double> shift0;
    // Which view a drag started in: 0 the slice, 1 the orientation, 2 the shift view.
    int dragView = 0;

    Tomography3DWindowNS* window() const;
    // The slice view of the window (none before it is shown).
    QWidget* sliceView() const;

protected:
    // The next window starts with the last rotation and thickness, but centred and unzoomed.
    void storePreference() override;
};
