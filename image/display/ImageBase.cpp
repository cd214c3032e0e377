/*
 * Keeps the state a window needs to show an image and draws parts of its rendered buffer. For
 * drawing, drawDisplayRect asks makeDisplayImage for an image over the buffer; that step trims the
 * request, works out the pixel layout and attaches the active colour table, and the result is
 * drawn flipped into the current canvas. A change of pixel type selects the record's table again,
 * and drawing fails when the active table cannot be found.
 */
#include "image/display/ImageBase.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "foundation/Pref.h"
#include "platform/status.h"

ImageBase::ImageBase(DisplayRangeRecord* range, std::uint32_t type) : displayRange(range)
{
    // Set before the call, so setPixelType() sees no change of type: it resets the range but
    // leaves the active table at its initial 8000.
    pixelType = type;
    setPixelType(type, true);
}

ImageBase::~ImageBase()
{
    ownLuts.clear();
    releaseViewBufferAndClose();
    pointList.clear();
    displayPixels.allocate(0, false);
}

void ImageBase::releaseViewBufferAndClose()
{
    // Raised before the buffer goes, so that frame readers can see it while the pixels still
    // exist.
    closing = true;
    displayPixels.allocate(0, false);
    windowT::close();
}

std::uint32_t ImageBase::setPixelType(std::uint32_t type, bool resetRange)
{
    const std::uint32_t old = pixelType;
    pixelType = type;
    if (resetRange && displayRange)
        displayRange->resetToPixelType(type);
    // A new type selects the record's table again; the 0 makes the requested index serve as the
    // effective one too.
    if (type != old && displayRange)
        setLutIndex(displayRange->lutIndex, 0);
    return type;
}

void ImageBase::setWindowName(const std::string& name)
{
    title = name;
    shownTitle = name;
    if (kv::host::Window* w = window())
        w->setTitle(titlePrefix() + name);
}

int ImageBase::setDisplayRange(double low, double high)
{
    return displayRange ? displayRange->setDisplayRange(low, high) : 256;
}

int ImageBase::setDisplayMin(double value)
{
    return displayRange ? setDisplayRange(value, displayRange->dispMax) : 256;
}

int ImageBase::setDisplayMax(double value)
{
    return displayRange ? setDisplayRange(displayRange->dispMin, value) : 256;
}

int ImageBase::setZoomPercent(int percent, bool apply)
{
    // Zero or less changes nothing and just reports the current zoom.
    if (percent <= 0)
        return zoomPercent;
    zoomPercent = percent;
    if (apply && hasController()) {
        totalR.o.x = 0;
        totalR.o.y = 0;
        // Sizes are cut to whole pixels: a width of 333 at 50 percent gives 166. The height takes
        // two percentages, hence 10000: 200 at zoom 50 and aspect 150 gives 150.
        totalR.s.x = double(std::int64_t(double(imageRect.s.x) * zoomPercent / 100.0));
        totalR.s.y = double(std::int64_t(double(imageRect.s.y) * zoomPercent * aspectPercent / 10000.0));
        frameChanged();
        kv::host::Window* w = window();
        if (w && w->isVisible())
            invalidate(nullptr);
        shownTitle = title;
        if (w)
            w->setTitle(titlePrefix() + title);
    }
    return zoomPercent;
}

void ImageBase::setLutIndex(std::int16_t requested, std::int16_t effective)
{
    if (effective == 0)
        effective = requested;
    if (!displayRange)
        return;
    // The lookup goes by the effective index while the record keeps the requested one, so the two
    // can differ. When the table is missing, both fall back to 8000.
    if (findLut(effective).found) {
        displayRange->lutIndex = requested;
        activeLutIndex = effective;
    } else {
        displayRange->lutIndex = 8000;
        activeLutIndex = 8000;
    }
}

std::optional<kv::CanvasImage> ImageBase::makeDisplayImage(rectT<int>& source, rectT<double>& dest,
                                                           const PixelColorSpace* colorSpace)
{
    LutFound lut = findLut(activeLutIndex);
    if (!lut.found || !displayPixels.data() || displayPixels.count() == 0)
        return std::nullopt;
    // Written as !(x > 0) so that NaN is refused too.
    if (source.s.x < 1 || source.s.y < 1 || !(dest.s.x > 0) || !(dest.s.y > 0))
        return std::nullopt;

    const int iw = std::abs(imageRect.s.x), ih = std::abs(imageRect.s.y);
    const int il = imageRect.left(), it = imageRect.top();
    const int x0 = std::max(source.left(), il), x1 = std::min(source.right(), il + iw);
    const int y0 = std::max(source.top(), it), y1 = std::min(source.bottom(), it + ih);
    if (x1 <= x0 || y1 <= y0)
        return std::nullopt;
    const rectT<int> cut(x0, y0, x1 - x0, y1 - y0);
    if (cut.o.x != source.o.x || cut.o.y != source.o.y || cut.s.x != source.s.x || cut.s.y != source.s.y) {
        // dest becomes the part of it that shows the trimmed source
        const double sx0 = source.left(), sy0 = source.top();
        const double sw = source.s.x, sh = source.s.y;
        // Dest loses the same fraction as the source. For 100 source columns starting at -10, an
        // image starting at 0 and a dest 200 wide at 0, ax is 20 and bx is 200, so the visible
        // part starts 20 units in.
        const double ax = dest.o.x + (cut.o.x - sx0) / sw * dest.s.x;
        const double bx = dest.o.x + (cut.o.x + cut.s.x - sx0) / sw * dest.s.x;
        const double ay = dest.o.y + (cut.o.y - sy0) / sh * dest.s.y;
        const double by = dest.o.y + (cut.o.y + cut.s.y - sy0) / sh * dest.s.y;
        dest = rectT<double>(std::min(ax, bx), std::min(ay, by), std::abs(bx - ax), std::abs(by - ay));
        source = cut;
    }

    const std::int64_t pixels = std::int64_t(iw) * ih;
    // The total size tells the layout: a 100 x 2 image at 4 bytes a pixel holds 1200 bytes with
    // its spare row, where a plain quotient gives 6 but the test below gives 4.
    const std::int64_t bytes = displayPixels.count();
    // The renderer writes 1 or 4 bytes a pixel plus a spare row, so the plain
    // quotient overstates the size of images of four rows or fewer.
    const std::int64_t bytesPerPixel = pixels <= 0 ? 0 : bytes >= 4 * pixels ? 4 : bytes >= pixels ? 1 : 0;
    if (bytesPerPixel < 1)
        return std::nullopt;
    // Rows keep the image's full width even when the cut is narrower, so the canvas steps over the
    // columns left out.
    const std::int64_t rowBytes = bytesPerPixel * iw;
    const std::int64_t left = source.left() - il, top = source.top() - it;
    const std::int64_t first = (left + top * iw) * bytesPerPixel;
    if (first > bytes - rowBytes)
        return std::nullopt;
    const int w = std::min(source.s.x, iw);
    const int h = int(std::min<std::int64_t>(source.s.y, ih - top));
    const unsigned char* start = displayPixels.data() + first;

    // The image points into displayPixels and is valid only until that buffer is replaced.
    kv::CanvasImage im{start, w, h, std::ptrdiff_t(rowBytes), kv::PixelFormat::Grey8};
    if (bytesPerPixel == 1) {
        if (lut.colorSpace) {
            im.format = kv::PixelFormat::Indexed8;
            im.colorTable = lut.colorSpace;
            im.colorCount = 256;
        }
        return im;
    }
    if (bytesPerPixel == 4) {
        // red, green, blue and an ignored byte in memory order
        PixelColorSpace rgb{PixelColorSpace::DeviceRGB};
        return pixelBufferImage({w, h}, 8, 32, std::uint64_t(rowBytes), start, colorSpace ? colorSpace : &rgb,
                                kBitmapAlphaNoneSkipLast);
    }
    return std::nullopt;
}

namespace {

kv::BlendMode blendModeFor(int drawingMode)
{
    switch (drawingMode) {
    case 32: return kv::BlendMode::Overlay;
    case 33: return kv::BlendMode::Screen;
    case 34: return kv::BlendMode::PlusLighter;
    case 37: return kv::BlendMode::Difference;
    case 39: return kv::BlendMode::Screen;
    default:
        // Negative modes name a blend mode by number, -3 giving number 3; those beyond PlusLighter
        // fall to Normal.
        if (drawingMode < 0 && -drawingMode <= int(kv::BlendMode::PlusLighter))
            return kv::BlendMode(-drawingMode);
        return kv::BlendMode::Normal;
    }
}

} // namespace

int ImageBase::drawDisplayRect(const rectT<int>& sourceRect, const rectT<double>& destRect, int drawingMode,
                               const ImageDeformParam* transform, const PixelColorSpace* colorSpace)
{
    kv::Canvas* c = kv::currentCGContext();
    if (!c)
        return kStatusError;
    rectT<int> source = sourceRect;
    rectT<double> trimmed = destRect;
    std::optional<kv::CanvasImage> image = makeDisplayImage(source, trimmed, colorSpace);
    if (!image)
        return kStatusError;
    const bool interpolate = Pref(kv::Value("BioImageInterpolatePixels")).boolForKey(true);

    kv::CanvasStateScope state(*c);
    c->setBlendMode(blendModeFor(drawingMode));
    if (!interpolate)
        c->setInterpolation(kv::Interpolation::None);
    // Offsets in source pixels are scaled to the destination: 10 of 100 columns become 20 in a
    // width of 200. The divisors are at least 1, as makeDisplayImage() has refused smaller
    // sources.
    if (transform && !transform->isIdentity()) {
        c->translate(transform->offsetX * destRect.s.x / sourceRect.s.x,
                     transform->offsetY * destRect.s.y / sourceRect.s.y);
        c->rotate(transform->rotation * 0.017453292519943295);
        c->scale(transform->scaleX, transform->scaleY);
    }
    // Flip within the destination so that the top row lands at its top.
    c->translate(0, destRect.s.y + 2 * destRect.o.y);
    // With the shift above, y becomes 2 * o.y + s.y - y, so the rectangle lands on itself: for o.y
    // 10 and s.y 50, 10 goes to 60 and 60 to 10.
    c->scale(1, -1);
    c->drawImage({destRect.o.x, destRect.o.y, destRect.s.x, destRect.s.y}, *image);
    return 0;
}

std::optional<kv::CanvasImage> makeImageOverBuffer(vec2<int> size, int bitsPerComponent, int bitsPerPixel,
                                                   std::uint64_t rowBytes, const void* data,
                                                   const PixelColorSpace* colorSpace, std::uint32_t bitmapInfo)
{
    // Keeps the division below from dividing by zero.
    if (bitsPerComponent <= 0)
        return std::nullopt;
    // Rounded up, so a partly filled component counts: 32 bits at 8 give 4 components, and 12 bits
    // at 8 give 2.
    const int components = (bitsPerPixel + bitsPerComponent - 1) / bitsPerComponent;
    const PixelColorSpace automatic{components > 3 ? PixelColorSpace::DeviceRGB : PixelColorSpace::DeviceGrey};
    return pixelBufferImage(size, bitsPerComponent, bitsPerPixel, rowBytes, data,
                            colorSpace ? colorSpace : &automatic, components > 3 ? bitmapInfo : 0);
}
