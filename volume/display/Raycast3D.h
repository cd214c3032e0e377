#pragma once
// The ray-casting viewer's model: each shown channel of the image's z range
// becomes a volume of 16-bit texels (binned so that no side exceeds 2048, every
// pixel type mapped onto 0..65535 through its type range), and every frame casts
// one ray per view pixel through up to four such volumes, coloured by the
// channels' colour tables within their display ranges, leaving out the voxels
// of particles another window of the image hides. The rays run on the CPU in
// parallel; the window shows their picture. No Qt here.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "containers/heapT.h"
#include "volume/display/Display3DstructSkelton.h"

// One channel's volume: width x height x depth texels, x fastest, then y, then z.
struct RaycastVolume {
    int width = 0, height = 0, depth = 0;
    heapT<std::uint16_t> texels;
    std::uint16_t* slice(int z) const
    {
        return texels.data() ? texels.data() + std::int64_t(z) * width * height : nullptr;
    }
};
using RaycastVolumeRef = std::shared_ptr<const RaycastVolume>;

// The one-texel volume (value 0) bound where a channel has no volume.
RaycastVolumeRef raycastPlaceholderVolume();

// What the ray kernel is handed for one frame (240 bytes).
struct RaycastUniforms {
    float inverseMVP[16];  // column-major
    float stepSize;
    float densityScale;
    std::int32_t renderMode;  // 0 absorption and emission, 1 maximum intensity
    std::int32_t channelCount;
    struct Channel {
        float colour[4];  // red, green, blue, alpha
        float range[2];   // display range in texel units 0..1
        float padding[2];
    } channels[4];
    std::uint8_t hasMask;
    std::uint8_t padding[7];
    std::int64_t maskDim[3];
};
static_assert(sizeof(RaycastUniforms) == 240, "the kernel's uniform record is 240 bytes");

// The smallest bin factor >= bin (at least 1) that keeps width / f and
// height / f at most 2048.
int raycastBinFactor(int bin, int width, int height);
// A display range in texel units: ((min - type min) / span, (max - type min) / span)
// over the pixel type's nominal range (0, 0 for a type without one).
std::pair<float, float> raycastDisplayRange(double dispMin, double dispMax, int pixelType);
// A pixel value as a texel through the type range, rounded and saturated.
std::uint16_t raycastTexel(double value, int pixelType);

// Bins a slice of src (srcW x srcH pixels of the pixel type, rows stride
// pixels apart) into dst (dstW x dstH texels, dense): each texel is the mean of
// its (srcW / dstW) x (srcH / dstH) block (integer division for integer
// pixels), as a texel. A source narrower than the destination gives zeros.
void binSliceTo16(const void* src, int pixelType, int srcW, int srcH, std::int64_t stride, std::uint16_t* dst, int dstW,
                  int dstH);

// The physical extents of the volume (X, Y, Z) and the model matrix
// T(0.5) R S T(-0.5) with S = diag(X / E, Y / E, -Z / E) and E the largest extent:
// the unit cube of texture coordinates centred, scaled to the physical
// proportions with z reversed, turned by rotate and moved back.
void raycastModelMatrix(const float rotate[16], double X, double Y, double Z, float out[16]);

// The part [t0, t1] of a ray from o along the unit direction dir (up to
// length) inside the unit cube; false when it misses the cube.
bool rayThroughUnitCube(const float o[3], const float dir[3], float length, float& t0, float& t1);

// The picture of one frame, width x height premultiplied RGBA bytes with the
// first row at the top of the view: one ray per pixel from the near to the far
// plane of the inverse transform, through the unit cube of texture
// coordinates, sampled every stepSize (trilinear, texel centres at (i + 0.5) /
// n). A sample of a voxel whose bit is set in the mask adds nothing.
void volumeRaycastKernel(const RaycastUniforms& u, const std::array<RaycastVolumeRef, 4>& volumes, const void* mask,
                         int width, int height, std::vector<std::uint8_t>& rgba);

class Raycast3D : public Display3DstructSkelton {
public:
    Raycast3D(SeqImage* image, const kv::Value* archived);
    ~Raycast3D() override;

    std::string className() const override { return "Raycast3DController"; }
    static std::string pasteboardTypeName();
    std::string pasteboardType() const override { return pasteboardTypeName(); }
    bool isSyncPositionWithPeer() const override { return true; }
    bool decideCalcRough() override { return false; }
    int message(messageT* m) override;
    // A channel's range typed in the window ("dispRangeBottom1" .. "dynamicRange4")
    // is the range the rays draw that channel with; the image keeps its own.
    double action(const std::string& key, double value) override;
    // The range channel c (0-3) is drawn with: the window's pair of fields, or
    // the last pair whose bottom was below its top.
    std::pair<double, double> channelRange(int c) const;
    void pixelMaskBitmapChanged() override;
    // Whether channel c has no volume: an image shown merged with two channels or
    // more whose switch of that channel is off.
    bool skipChan(int c) const;
    void calc_mainbody() override;

    // The physical extents (X, Y, Z) of the volumes of the last calculation,
    // in the image's calibrated units.
    std::array<double, 3> volumeExtents() const;
    // One frame: the picture of the view (width x height, premultiplied RGBA,
    // top row first) and the transform of the axes; false when there is nothing
    // to draw (no volume yet, or a calculation writing the volumes).
    bool renderFrame(int width, int height, std::vector<std::uint8_t>& rgba, float mvp[16]);
    // The uniform record of the last frame drawn.
    RaycastUniforms lastUniforms{};

    // The volumes of the last calculation, one per channel panel (the
    // placeholder for a skipped or unreadable channel); written by the
    // calculation under calcLock.
    std::vector<RaycastVolumeRef> volumeTextures;
    std::atomic<bool> haveVolumes{false};
    vec2<std::int32_t> binxy{1, 1};
    // The first calculation puts a camera left at the defaults in front of the volume.
    bool placeEyeOnFirstCalc = false;
    // Slice uploads of the running calculation, for its progress.
    std::atomic<int> uploadCounter{0};

private:
    std::shared_ptr<int> token_ = std::make_shared<int>(0);
    std::array<std::pair<double, double>, 4> drawnRanges_{};
};
