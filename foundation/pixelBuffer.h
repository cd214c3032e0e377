#pragma once
// Drawing of raw pixel buffers that views compute themselves (volume projections,
// tracing views, tracking templates, time-frequency charts): the memory is wrapped,
// never copied, and drawn into a rectangle of the current canvas. CGrec keeps the
// pixel memory of an overlay mask together with the image made over it.
#include <cstdint>
#include <functional>
#include <optional>

#include "containers/geometry.h"
#include "containers/matT.h"
#include "platform/canvas.h"

// The colour space of a pixel buffer; a null pointer chooses from the component count.
struct PixelColorSpace {
    enum Kind { DeviceGrey, DeviceRGB, Indexed } kind = DeviceGrey;
    const std::uint32_t* colorTable = nullptr; // Indexed: 0xAARRGGBB entries
    int colorCount = 0;
};

// Bitmap information as the system's bitmap contexts give it: the alpha layout in
// the low five bits, the byte order of 16- and 32-bit words in bits 12 to 14.
enum : std::uint32_t {
    kBitmapAlphaNone = 0,
    kBitmapAlphaPremultipliedLast = 1,
    kBitmapAlphaPremultipliedFirst = 2,
    kBitmapAlphaLast = 3,
    kBitmapAlphaFirst = 4,
    kBitmapAlphaNoneSkipLast = 5,
    kBitmapAlphaNoneSkipFirst = 6,
    kBitmapAlphaOnly = 7,
    kBitmapAlphaInfoMask = 0x1F,
    kBitmapFloatComponents = 1u << 8,
    kBitmapByteOrderMask = 0x7000,
    kBitmapByteOrderDefault = 0,
    kBitmapByteOrder16Little = 1u << 12,
    kBitmapByteOrder32Little = 2u << 12,
    kBitmapByteOrder16Big = 3u << 12,
    kBitmapByteOrder32Big = 4u << 12,
};

// The canvas layout of a buffer, or nothing when the combination cannot be drawn.
// Colour spaces are chosen as drawPixelBuffer does.
std::optional<kv::CanvasImage> pixelBufferImage(vec2<int> size, std::int64_t bitsPerComponent,
                                                std::int64_t bitsPerPixel, std::uint64_t bytesPerRow,
                                                const void* pixels, const PixelColorSpace* colorSpace,
                                                std::uint32_t bitmapInfo);

// Draws the buffer into the rectangle of the current canvas with the blend mode,
// mirrored vertically within the rectangle when flip is set; block runs with the
// canvas after the blend mode is set and before the image is drawn. The canvas state
// is restored afterwards; a buffer that cannot be drawn leaves it untouched.
void drawPixelBuffer(const rectT<double>& dest, vec2<int> size, std::int64_t bitsPerComponent,
                     std::int64_t bitsPerPixel, std::uint64_t bytesPerRow, const void* pixels,
                     const PixelColorSpace* colorSpace, std::uint32_t bitmapInfo, std::int32_t blendMode, bool flip,
                     const std::function<void(kv::Canvas&)>& block);

// The pixel memory of an overlay mask and the image made over it. The image is
// released before the memory it reads (members are destroyed last first).
struct CGrec {
    matTb<unsigned char> pixels;
    std::optional<kv::CanvasMask> image;
};
