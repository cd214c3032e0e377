#pragma once
// The frame geometry of an image and its ratio-experiment description.
#include <cstdint>

#include "containers/geometry.h"
#include "containers/heapT.h"
#include "containers/refsT.h"

// Sensor rectangle, binning, sub-image rectangles (binned pixels) and tiles.
class PixelFormat {
public:
    rectT<int> sensorRect{0, 0, 100, 100};  // sensor pixels
    vec2<std::int32_t> binning{1, 1};
    refsT<rectT<int>> subRects{0, 100};     // binned pixels
    std::int32_t tilesX = 0, tilesY = 0;    // 0, 0: not tiled
    std::int32_t overlapX = 0, overlapY = 0;  // sensor pixels
    // Where the frame lies on the image it was registered to (sensor pixels of that image).
    vec2<std::int32_t> registrationOffset{0, 0};

    PixelFormat() = default;
    PixelFormat(const PixelFormat&) = delete;
    PixelFormat& operator=(const PixelFormat&) = delete;

    virtual int maxSubRects() const { return 20; }
    virtual ~PixelFormat() = default;
    // The frame in sensor pixels: sensorRect, or the mosaic extent of a tiled frame.
    virtual rectT<int> frameRect() const;
    // The mosaic extent of a tiled frame (sensor pixels), in 64 bits.
    vec2<std::int64_t> tiledFrameSize() const;
    // Whether the frame's sides are ints: a tiled frame of many large tiles
    // may be larger than any frame the program holds.
    bool frameFitsInt() const;
    // The sub-image list becomes the one rectangle clipped to the frame; 256 when
    // no sub-rectangle is allowed.
    virtual int setSubRect(const rectT<int>& r);
    // Rescales every sub-rectangle by old / new binning per axis, then stores it.
    virtual vec2<std::int32_t> setBinning(vec2<std::int32_t> b);
    // Sets the binning and makes the rectangle (binned pixels; unbinned the
    // same in sensor pixels) the only sub-image of a frame of that size.
    void setGeometryFromRect(const rectT<int>& binned, const rectT<int>& unbinned, vec2<std::int32_t> bin);
    // A binned rectangle intersected with the frame in binned pixels.
    virtual rectT<int> intersectRect(const rectT<int>& r) const;

    bool isTiled() const { return tilesX != 0 || tilesY != 0; }
    // Sub-images: the tiles, else the sub-rectangles.
    std::int64_t subImageCount() const;
    // Sub-image n in binned pixels (the frame divided by the binning when the list is empty).
    rectT<int> subRect(std::int64_t n) const;
    rectT<int> subRectInSensorPixels(std::int64_t n) const;
    // The last sub-image (binned pixels, edges included) holding the position; -1 for none.
    int subRectIndexAt(double x, double y) const;
    // The union of every sub-image's rectangle (binned pixels).
    rectT<int> subImageUnion() const;
    // Blends the overlap strips of tile k with its right, lower and diagonal
    // neighbours in the per-tile buffers; tiles are blended in ascending order.
    void blendSubImageOverlaps(int pixelType, std::int64_t k, refsT<heapT<float>>& buffers) const;
    void blendSubImageOverlaps(int pixelType, std::int64_t k, refsT<heapT<unsigned char>>& buffers) const;
};

// The ratio-experiment cycle: auxiliary frames at the start (dark, extra 1-3,
// a leading F2), the channels per frame and a trailing F2 frame.
class Fura2Exp {
public:
    enum : std::int32_t { expDark = 1, expLastRoiBackground = 2, expExtra1 = 4, expExtra2 = 8, expExtra3 = 16 };
    std::int32_t expFlags = 0;
    std::int32_t wavelengthCount = 1;
    std::int32_t firstF2 = 0;
    std::int32_t lastF2 = 0;

    virtual std::int64_t frameCount() const { return 1; }
    virtual std::int64_t loadedFrameCount() const { return frameCount(); }
    virtual std::int64_t setFrameCount(std::int64_t n) { return n; }
    // Sets the frame count to the data frames plus the auxiliary frames; returns the data frames.
    virtual std::int64_t setDataFrameCount(std::int64_t n);
    // The frames of the cycle that hold data: the frame count less the dark and
    // extra frames and, in a single-wavelength series, its two F2 frames.
    std::int64_t dataFrameCount() const { return frameCount() - nonDataFrameCount(); }
    virtual void setDarkFrame(bool on);
    virtual void setLastRoiBackground(bool on);
    virtual std::int32_t setChannelCount(std::int32_t n);
    virtual ~Fura2Exp() = default;

    // Set bits among the dark and extra bits (0, 2, 3, 4) of expFlags.
    int auxBitCount() const;
    // The frames of the cycle that hold no data (see dataFrameCount).
    int nonDataFrameCount() const;
    // Leading auxiliary frames: those bits, plus a leading F2 of a single-wavelength series.
    int auxFrameCount() const;
    // 1 when a single-wavelength series ends with an F2 frame.
    int trailingFrameCount() const { return lastF2 && wavelengthCount == 1 ? 1 : 0; }
    // The F2 frame before the F1 frames of a single-channel series; -1 without one.
    std::int64_t firstF2Frame() const;
};
