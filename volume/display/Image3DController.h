#pragma once
// The height-field viewer: each channel panel of the image's current frame as
// a lit surface whose height is the pixel value, coloured by the channel's
// colour table, turned by dragging, zoomed toward the mouse, optionally with
// axes and as a side-by-side stereo pair; movies while Control is held.
#include <array>
#include <mutex>
#include <vector>

#include "volume/display/Display3DControllerNS.h"
#include "volume/display/Display3DstructSkelton.h"
#include "volume/display/Image3DMesh.h"

class Display3DMetalView;

class Image3DController : public Display3DControllerNS<Display3DstructSkelton> {
public:
    Image3DController(SeqImage* image, const kv::Value* archived);
    ~Image3DController() override;

    std::string className() const override { return "Image3DController"; }
    static std::string pasteboardTypeName();
    std::string pasteboardType() const override { return pasteboardTypeName(); }
    // (zmin, zmax) of panel p from its display range and "zgain".
    std::pair<double, double> zrange(int p);
    void calc_mainbody() override;
    void drawView_mainbody() override;
    void awakeFromNib_mainbody() override;
    void setNeedsDisplay() override;
    bool capturePicture(std::vector<std::uint8_t>& rgb, int& width, int& height) override;
    void showWindow() override;
    Display3DMetalView* metalView() const { return view_; }

    // The meshes of the last finished calculation, one per panel.
    std::mutex meshLock;
    std::vector<HeightFieldMesh> meshes;
    std::uint64_t meshGeneration = 0;
    std::array<std::array<float, 3>, 4> shifts{}, scales{};
    std::array<std::pair<double, double>, 4> zranges{};

protected:
    void storePreference() override;

private:
    void drawScene(Display3DMetalView& view);
    QPointer<Display3DMetalView> view_;
};
