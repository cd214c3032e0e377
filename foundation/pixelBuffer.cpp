/*
 * Translates a description of raw pixels, given as bit sizes, colour space and bitmap flags, into
 * one of the canvas's pixel formats and draws the result. The description is checked first, and a
 * combination without a matching format yields no image, so nothing is drawn. The image refers to
 * the caller's pixels and colour table, which must therefore stay alive and unchanged in layout
 * while it is in use.
 */
#include "foundation/pixelBuffer.h"

#include "foundation/drawing.h"

using kv::PixelFormat;

std::optional<kv::CanvasImage> pixelBufferImage(vec2<int> size, std::int64_t bitsPerComponent,
                                                std::int64_t bitsPerPixel, std::uint64_t bytesPerRow,
                                                const void* pixels, const PixelColorSpace* colorSpace,
                                                std::uint32_t bitmapInfo)
{
    if (!pixels || size.x <= 0 || size.y <= 0 || bitsPerComponent <= 0 || bitsPerPixel <= 0)
        return std::nullopt;
    // Rounds up, so 8-bit components in 24-bit pixels count as 3 and 16-bit components in 64-bit
    // pixels as 4.
    const std::int64_t components = (bitsPerComponent + bitsPerPixel - 1) / bitsPerComponent;
    // Three components are RGB: taking them as grey would draw nothing sensible.
    const PixelColorSpace automatic{components >= 3 ? PixelColorSpace::DeviceRGB : PixelColorSpace::DeviceGrey};
    const PixelColorSpace& space = colorSpace ? *colorSpace : automatic;
    // The flags describe alpha and byte order, so they are ignored for pixels of fewer than four
    // components; the float test below then cannot refuse such a buffer.
    const std::uint32_t info = components >= 4 ? bitmapInfo : 0;
    if (info & kBitmapFloatComponents)
        return std::nullopt;

    kv::CanvasImage im{pixels, size.x, size.y, std::ptrdiff_t(bytesPerRow), PixelFormat::Grey8};
    const std::uint32_t alpha = info & kBitmapAlphaInfoMask, order = info & kBitmapByteOrderMask;
    switch (space.kind) {
    case PixelColorSpace::DeviceGrey:
        if (bitsPerComponent != 8 || bitsPerPixel != 8)
            return std::nullopt;
        im.format = PixelFormat::Grey8;
        break;
    case PixelColorSpace::Indexed:
        if (bitsPerComponent != 8 || bitsPerPixel != 8)
            return std::nullopt;
        im.format = PixelFormat::Indexed8;
        im.colorTable = space.colorTable;
        im.colorCount = space.colorCount;
        break;
    case PixelColorSpace::DeviceRGB:
        if (bitsPerComponent == 8 && bitsPerPixel == 24) {
            im.format = PixelFormat::RGB888;
        } else if (bitsPerComponent == 8 && bitsPerPixel == 32) {
            // A little-endian 32-bit word lies in memory with its bytes reversed, so each alpha
            // layout maps to two formats: RGBA as big or default order, ABGR as little.
            const bool little = order == kBitmapByteOrder32Little;
            if (order != kBitmapByteOrderDefault && order != kBitmapByteOrder32Big && !little)
                return std::nullopt;
            switch (alpha) {
            case kBitmapAlphaPremultipliedLast:
                im.format = little ? PixelFormat::ABGR8888Premultiplied : PixelFormat::RGBA8888Premultiplied;
                break;
            case kBitmapAlphaPremultipliedFirst:
                im.format = little ? PixelFormat::BGRA8888Premultiplied : PixelFormat::ARGB8888Premultiplied;
                break;
            case kBitmapAlphaLast:
                im.format = little ? PixelFormat::ABGR8888 : PixelFormat::RGBA8888;
                break;
            case kBitmapAlphaFirst:
                im.format = little ? PixelFormat::BGRA8888 : PixelFormat::ARGB8888;
                break;
            // Without alpha the fourth byte is still present, so it is treated as padding after
            // blue, like the skip-last layout.
            case kBitmapAlphaNone:
            case kBitmapAlphaNoneSkipLast:
                im.format = little ? PixelFormat::XBGR8888 : PixelFormat::RGBX8888;
                break;
            case kBitmapAlphaNoneSkipFirst:
                im.format = little ? PixelFormat::BGRX8888 : PixelFormat::XRGB8888;
                break;
            // An alpha-only layout and unknown values have no colour format here.
            default:
                return std::nullopt;
            }
        } else if (bitsPerComponent == 16 && bitsPerPixel == 64 && order == kBitmapByteOrder16Little &&
                   (alpha == kBitmapAlphaLast || alpha == kBitmapAlphaPremultipliedLast)) {
            // Of the 64-bit pixels, just little-endian 16-bit components with alpha last get this
            // far; other orders and layouts are refused below.
            im.format = alpha == kBitmapAlphaLast ? PixelFormat::RGBA64 : PixelFormat::RGBA64Premultiplied;
        } else {
            return std::nullopt;
        }
        break;
    }
    // A row may be longer than its pixels need, for padding, but not shorter: 100 pixels of 24
    // bits need 300 bytes, so a row of 299 is refused. The widening casts keep the product out of
    // 32-bit arithmetic.
    if (std::uint64_t(size.x) * std::uint64_t(bitsPerPixel) > bytesPerRow * 8)
        return std::nullopt;
    return im;
}

void drawPixelBuffer(const rectT<double>& dest, vec2<int> size, std::int64_t bitsPerComponent,
                     std::int64_t bitsPerPixel, std::uint64_t bytesPerRow, const void* pixels,
                     const PixelColorSpace* colorSpace, std::uint32_t bitmapInfo, std::int32_t blendMode, bool flip,
                     const std::function<void(kv::Canvas&)>& block)
{
    const std::optional<kv::CanvasImage> im =
        pixelBufferImage(size, bitsPerComponent, bitsPerPixel, bytesPerRow, pixels, colorSpace, bitmapInfo);
    // Returning here also means that block does not run for a buffer that is refused.
    if (!im)
        return;
    // The buffer's image is made without interpolation.
    drawCGImageInRect(&*im, dest, blendMode, flip, block, std::nullopt, true);
}
