#pragma once
// The ray-casting window: the view of the volume cast on the CPU (see
// Raycast3D) shown as a picture over the background and the axes, with the
// camera, ray and channel-range fields; it follows the other 3-D windows of its
// image and masks out the particles the stack-surface window hides.
#include <QImage>
#include <QPointer>

#include <vector>

#include "volume/display/Display3DControllerNS.h"
#include "volume/display/Raycast3D.h"

class Display3DMetalView;

class Raycast3DController : public Display3DControllerNS<Raycast3D> {
public:
    Raycast3DController(SeqImage* image, const kv::Value* archived);
    ~Raycast3DController() override;

    double action(const std::string& key, double value) override;
    void awakeFromNib_mainbody() override;
    void setNeedsDisplay() override;
    // The calculation, then the fields again: the first one may have put the
    // camera in front of the volume.
    void calc_mainbody() override;
    bool capturePicture(std::vector<std::uint8_t>& rgb, int& width, int& height) override;
    void showWindow() override;
    Display3DMetalView* metalView() const { return view_; }

protected:
    void storePreference() override;

private:
    void drawScene(Display3DMetalView& view);
    // The range rows of the channels the image has.
    void enableRangeRows();
    QPointer<Display3DMetalView> view_;
    std::vector<Display3DFrameNS::RangeRow> rangeRows_;
    // The last frame cast, shown again while a calculation writes the volumes.
    QImage picture_;
    float mvp_[16];
    unsigned texture_ = 0;
    unsigned axesVao_ = 0, axesVbo_ = 0;
};
