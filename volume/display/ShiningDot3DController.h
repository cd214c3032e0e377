#pragma once
// The shining-dot window: the projections of the last pass (see ShiningDot3D)
// mapped through each channel's range and colour table, the channels of a
// rectangle added up, one rectangle per channel panel and eye, optionally with
// axes; the camera, bin, z range, band-filter and channel-range fields. Files
// saved with it reopen it with its image.
#include <QImage>
#include <QPointer>

#include <vector>

#include "volume/display/Display3DControllerNS.h"
#include "volume/display/ShiningDot3D.h"

class Display3DMetalView;

class ShiningDot3DController : public Display3DControllerNS<ShiningDot3D> {
public:
    ShiningDot3DController(SeqImage* image, const kv::Value* archived);
    ~ShiningDot3DController() override;

    double action(const std::string& key, double value) override;
    void awakeFromNib_mainbody() override;
    void drawView_mainbody() override;
    void setNeedsDisplay() override;
    bool capturePicture(std::vector<std::uint8_t>& rgb, int& width, int& height) override;
    void showWindow() override;
    Display3DMetalView* metalView() const { return view_; }
    // The picture of the last drawing (view size, premultiplied, top row first).
    const QImage& picture() const { return picture_; }

protected:
    void storePreference() override;

private:
    void drawScene(Display3DMetalView& view);
    // The range rows follow the channel count and "autoContrast".
    void enableRangeRows(int channels);
    QPointer<Display3DMetalView> view_;
    std::vector<Display3DFrameNS::RangeRow> rangeRows_;
    QImage picture_;
    unsigned texture_ = 0;
};
