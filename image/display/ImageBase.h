#pragma once
// ImageBase: the window-and-display half of every image document. It is the
// image's window (a tool-panel window) and holds what the screen needs: the
// pixel type, the display-range record being shown, zoom and aspect, titles,
// the colour table in use and the image's own tables, the rendered display
// buffer and the point list of point-scan images. It draws part of the display
// buffer into the current canvas, as an image over the buffer (no copy).
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "containers/geometry.h"
#include "containers/heapT.h"
#include "containers/listT.h"
#include "foundation/pixelBuffer.h"
#include "foundation/windowToolPanelT.h"
#include "image/display/DisplayRangeRecord.h"
#include "platform/canvas.h"
#include "image/pixels/pixelType.h"

class ColorLut;
struct HistogramCount;
using ColorLutRef = std::shared_ptr<ColorLut>;
using ColorLutList = std::vector<ColorLutRef>;

// Placement of an image drawn over another: offset in source pixels, scale, rotation in degrees.
struct ImageDeformParam {
    double offsetX = 0, offsetY = 0, scaleX = 1, scaleY = 1, rotation = 0;
    bool isIdentity() const { return rotation == 0 && offsetX == 0 && offsetY == 0 && scaleX == 1 && scaleY == 1; }
};

class ImageBaseDtype {
public:
    std::uint32_t pixelType = 0;
};

class ImageBase : public windowToolPanelT, public ImageBaseDtype {
public:
    rectT<int> imageRect;                         // the display buffer holds |w| x |h| pixels
    heapT<unsigned char> displayPixels;           // rows from the top, 1 or 4 bytes a pixel, one spare row
    listT<vec3<unsigned short>> pointList{0, 1000};  // points of a point-scan image
    DisplayRangeRecord* displayRange = nullptr;   // the record being shown; owned by the document
    std::int32_t zoomPercent = 100;
    std::int32_t aspectPercent = 100;
    std::string title;
    std::string shownTitle;
    std::int16_t activeLutIndex = 8000;
    ColorLutList ownLuts;                         // the image's own tables; empty for none

    // Pixels of one plane of one channel of a point-list image; 0 otherwise.
    std::int64_t fixedPixelCount = 0;
    std::int32_t pointListAttribute = 0;
    std::string memoText;
    // Set while the buffer is replaced or the window closes: frame readers answer null.
    std::atomic<bool> closing{false};

    ImageBase(DisplayRangeRecord* range, std::uint32_t type);
    ~ImageBase() override;

    // ---- operations added to the window's table
    virtual bool hasPointList() const { return pointList.count() > 0; }
    virtual void releaseViewBufferAndClose();
    virtual std::string titlePrefix() { return std::string(); }
    // An image over part of the display buffer, or none. source (image pixels)
    // and dest are trimmed in place when the source reaches outside the image.
    virtual std::optional<kv::CanvasImage> makeDisplayImage(rectT<int>& source, rectT<double>& dest,
                                                            const PixelColorSpace* colorSpace);
    virtual int setDisplayMin(double value);
    virtual int setDisplayRange(double low, double high);
    virtual int setZoomPercent(int percent, bool apply);
    virtual void setLutIndex(std::int16_t requested, std::int16_t effective);
    virtual void drawOverlay(kv::Canvas&) {}

    int setDisplayMax(double value);
    // Converts one rectangle of samples (rect in buffer pixels, none: all of it)
    // into the display buffer or target: 1-byte indices, or 4-byte words for the
    // merge and for float samples with an intensity image; fill writes 255.
    int renderRect(bool allocate, heapT<unsigned char>* target, const rectT<int>* rect, const void* samples,
                   double intensityMin, double intensityMax, int sampleType, int blankRows, int blankColumns,
                   bool fill, bool merge, const void* channel1, const void* channel2,
                   DisplayRangeRecord* const* channelRecords, const void* intensity, int intensityType,
                   HistogramCount* histogram = nullptr);
    std::uint32_t setPixelType(std::uint32_t type, bool resetRange);
    // The window's name: kept as its title and shown title, and shown after the title prefix.
    void setWindowName(const std::string& name);
    // Draws part of the display buffer into the current canvas: blend mode from
    // drawingMode (32 overlay, 33 and 39 screen, 34 plus-lighter, 37 difference,
    // negative: the blend mode numbered -drawingMode), an optional placement,
    // the top row at the top of dest. 0, or 256 when no image could be made.
    int drawDisplayRect(const rectT<int>& source, const rectT<double>& dest, int drawingMode,
                        const ImageDeformParam* transform = nullptr, const PixelColorSpace* colorSpace = nullptr);

    // The colour table with an index among those available to this image:
    // whether there is one, and its indexed colour space (0xAARRGGBB entries).
    struct LutFound {
        bool found = false;
        const std::uint32_t* colorSpace = nullptr;
    };
    LutFound findLut(std::int16_t index) const;
};

// An image over rowBytes x height bytes of the caller's memory (no copy): more
// than 3 components a pixel take the bitmap info and RGB, fewer are plain (grey
// unless a colour space is given). None when the layout cannot be drawn.
std::optional<kv::CanvasImage> makeImageOverBuffer(vec2<int> size, int bitsPerComponent, int bitsPerPixel,
                                                   std::uint64_t rowBytes, const void* data,
                                                   const PixelColorSpace* colorSpace, std::uint32_t bitmapInfo);
