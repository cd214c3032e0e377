#pragma once
// The shining-dot viewer's model: every voxel of the z range above its
// channel's display minimum is thrown onto the output plane of each eye as a
// small additive tent-shaped splat placed by a perspective camera, one float
// image per channel panel and eye; the images may lose a band of spatial
// frequencies, and the drawing maps them through each channel's range to
// 8-bit indices of its colour table. The splats run on the CPU in parallel
// (jobs of about 10 MB of slices). No Qt here.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "containers/heapT.h"
#include "containers/matT.h"
#include "volume/display/Display3DstructSkelton.h"

// The geometry of one eye of a pass: stack coordinates (source columns, rows
// and slices) to output pixels and to camera space.
struct ShiningDotEye {
    float mvp[16];
    float mv[16];
    float pixelArea = 1;    // output area of one source pixel
    float refDistance2 = 0; // squared distance at which a splat keeps its value
    bool zView = true;      // the stack's z axis points mainly along the camera's
};

// One splat pass of a plane: where it goes and what it adds.
struct ShiningDotSplat {
    int binXY = 1;
    float background = 0;
    bool distanceAware = false;
};

// Splats the binned pixels of one plane (|W| x |H| pixels of the pixel type,
// dense rows) at stack z zc into out (output x along its columns, y along its
// rows): each block of binXY x binXY pixels above the background adds its sum
// less the background as a tent over its projected footprint.
void splatPlane(const void* plane, int pixelType, int W, int H, float zc, const ShiningDotSplat& s,
                const ShiningDotEye& eye, matT<float>& out);

// The band filter's layout for an output of w x h: the padded power-of-two
// size, the offsets of the image in it, and the columns [from, to) of every
// spectrum row that are cleared (fractions: 10 % is 0.1).
struct ShiningDotBand {
    int Pw = 0, Ph = 0, offX = 0, offY = 0, from = 0, to = 0;
};
ShiningDotBand shiningDotBand(int w, int h, float ratio, float thick);
// Removes the band from m (in place): the padded spectrum loses the columns
// of shiningDotBand and the real part of the inverse comes back. 0 or an
// allocation status.
std::int64_t shiningDotBandFilter(matT<float>& m, float ratio, float thick);

// The byte image of a projection through the range lo..hi: (v - lo) 255 / (hi
// - lo) truncated and saturated; all 0 when hi equals lo. 0, or the
// allocation's status (the text for a memory-mapped allocation pending).
std::int64_t shiningDotBytes(const matT<float>& m, float lo, float hi, heapT<std::uint8_t>& out);

class ShiningDot3D : public Display3DstructSkelton {
public:
    ShiningDot3D(SeqImage* image, const kv::Value* archived);
    ~ShiningDot3D() override;

    std::string className() const override { return "ShiningDot3DController"; }
    static std::string pasteboardTypeName();
    std::string pasteboardType() const override { return pasteboardTypeName(); }
    bool decideCalcRough() override { return false; }
    // Edge lengths in micrometres of one calculated voxel.
    std::array<float, 3> pixelUm() const;
    // The largest physical extent of the calculated region: world coordinates
    // span at most 1, the camera's UI units are micrometres.
    float worldToUIRatio() const override;
    void mouseDragged_mainbody(vec2<double> p, unsigned modifiers) override;
    // A new pass for a moved camera: now when none runs, else after the running one.
    void followCamera();
    // The switches recalculate.
    void switchChanged(const std::string& key) override;
    void calc_mainbody() override;
    // Opens the viewer's page of the manual.
    void help();

    // The per-eye geometry of a pass for an output of outW x outH (after setupMatrices).
    std::array<ShiningDotEye, 2> passEyes(int eyes, int outW, int outH);

    // What the drawing shows of the last completed pass: one projection per
    // channel panel and eye (eye 1 only for a stereo pass), and each eye's
    // stack-to-output transform; guarded by screenBufLock.
    std::array<std::vector<matTb<float>>, 2> screenBuf;
    float mats[2][16];
    double prevLap = 0, prevRoughLap = 0;
    // Slices splatted by the running pass, for its progress.
    std::atomic<std::int64_t> progressCounter{0};

private:
    std::shared_ptr<int> token_ = std::make_shared<int>(0);
};
