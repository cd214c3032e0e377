/*
 * Draws tiny pixel buffers through a Qt canvas and reads single pixels back, then checks which
 * layouts are accepted. Since drawPixelBuffer takes no canvas, the drawing tests first make one
 * current for the scope, over an image that must outlive it. The layout test calls
 * pixelBufferImage directly and looks only at the format, the data pointer or the refusal. The
 * last test covers a record whose mask points into its own pixels.
 */
#include "foundation/pixelBuffer.h"

#include <QImage>
#include <gtest/gtest.h>

#include "platform/qt/qtCanvas.h"

using namespace kv;

namespace {

// The fill of 9, 9, 9 appears in none of the buffers, so an untouched pixel can be told from a
// drawn one.
struct Target {
    QImage image{6, 4, QImage::Format_ARGB32};
    Target() { image.fill(qRgb(9, 9, 9)); }
};

} // namespace

// The buffers hold two rows of two pixels; drawn into (1, 1, 2, 2) of a y-down image.
TEST(PixelBuffer, GreyRgbAndRgbaBuffersDrawTheirPixelsFlippedAsAsked)
{
    // If the stride were ignored, the second row would start at the padding and read 0, 30 instead
    // of 30, 40.
    const unsigned char grey[2 * 3] = {10, 20, 0, 30, 40, 0}; // rows padded to 3 bytes
    const unsigned char rgb[2 * 6] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    // Premultiplied alpha first, 32-bit little-endian words: bytes B G R A.
    const unsigned char bgra[2 * 8] = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 0, 0, 0, 255};
    struct Case {
        const char* name;
        const void* pixels;
        int bpp, stride;
        std::uint32_t info;
        // Indexed by buffer row, then column, in memory order; the flip is applied only when the
        // image is read.
        QRgb want[2][2];
    };
    const Case cases[] = {
        {"grey", grey, 8, 3, kBitmapAlphaPremultipliedFirst, // ignored for one component
         {{qRgb(10, 10, 10), qRgb(20, 20, 20)}, {qRgb(30, 30, 30), qRgb(40, 40, 40)}}},
        {"rgb", rgb, 24, 6, 0, {{qRgb(255, 0, 0), qRgb(0, 255, 0)}, {qRgb(0, 0, 255), qRgb(255, 255, 255)}}},
        {"bgra", bgra, 32, 8, kBitmapAlphaPremultipliedFirst | kBitmapByteOrder32Little,
         {{qRgb(255, 0, 0), qRgb(0, 255, 0)}, {qRgb(0, 0, 255), qRgb(0, 0, 0)}}},
    };
    for (const Case& c : cases) {
        for (bool flip : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (flip ? " flipped" : ""));
            Target t;
            QtImageCanvas canvas(t.image);
            // Declared after the image and the canvas, so it is undone before either of them goes
            // away.
            CurrentCanvasScope current(canvas);
            // Two by two pixels go into a two by two rectangle, so nothing is scaled. Buffer row 0
            // is expected at image y = 2 without the flip and at y = 1 with it.
            drawPixelBuffer({1, 1, 2, 2}, {2, 2}, 8, c.bpp, c.stride, c.pixels, nullptr, c.info, 0, flip, nullptr);
            // In a y-down target the first row lands at the bottom unless flipped.
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 2; ++x)
                    EXPECT_EQ(t.image.pixel(1 + x, 1 + (flip ? y : 1 - y)), c.want[y][x]) << x << "," << y;
            // The rectangle covers 1 and 2 on both axes, so these two pixels touch its corners
            // from outside and must keep the fill.
            EXPECT_EQ(t.image.pixel(0, 0), qRgb(9, 9, 9));
            EXPECT_EQ(t.image.pixel(3, 3), qRgb(9, 9, 9));
        }
    }
}

TEST(PixelBuffer, ABlockClipLimitsTheDrawingAndEndsWithTheCall)
{
    const unsigned char grey[4] = {200, 200, 200, 200};
    Target t;
    QtImageCanvas canvas(t.image);
    CurrentCanvasScope current(canvas);
    // Each buffer pixel is stretched to two by two. The clip keeps x = 0 and 1, so (1, 2) is drawn
    // while (3, 2), though inside the rectangle, is not.
    drawPixelBuffer({0, 0, 4, 4}, {2, 2}, 8, 8, 2, grey, nullptr, 0, 0, false,
                    [](Canvas& c) { c.clipToRect({0, 0, 2, 4}); });
    EXPECT_EQ(t.image.pixel(1, 2), qRgb(200, 200, 200));
    EXPECT_EQ(t.image.pixel(3, 2), qRgb(9, 9, 9));
    // The clip box is the whole 6 by 4 image again, so the clip set inside the block did not stay
    // on the canvas.
    EXPECT_EQ(canvas.clipBoundingBox(), (CanvasRect{0, 0, 6, 4}));
    // Without a clip now, the next drawing covers the whole rectangle.
    drawPixelBuffer({0, 0, 4, 4}, {2, 2}, 8, 8, 2, grey, nullptr, 0, 0, false, nullptr);
    EXPECT_EQ(t.image.pixel(3, 2), qRgb(200, 200, 200));
}

TEST(PixelBuffer, LayoutsFollowComponentCountsColourSpacesAndBitmapInfo)
{
    const unsigned char px[64] = {};
    struct Case {
        int bpc, bpp;
        const PixelColorSpace* space;
        std::uint32_t info;
        // An empty value means that the layout must be refused.
        std::optional<PixelFormat> want;
    };
    const PixelColorSpace rgbSpace{PixelColorSpace::DeviceRGB};
    const std::uint32_t table[2] = {0xff000000u, 0xffffffffu};
    const PixelColorSpace indexed{PixelColorSpace::Indexed, table, 2};
    // Little-endian 32-bit order reverses the four bytes of a pixel: XRGB becomes BGRX, and RGBA
    // becomes ABGR. With one component the colour space decides between grey and indexed, and the
    // alpha setting has no effect.
    const Case cases[] = {
        {8, 8, nullptr, kBitmapAlphaLast, PixelFormat::Grey8},
        {8, 8, &indexed, 0, PixelFormat::Indexed8},
        {8, 24, nullptr, kBitmapAlphaLast, PixelFormat::RGB888},
        {8, 32, nullptr, kBitmapAlphaPremultipliedLast, PixelFormat::RGBA8888Premultiplied},
        {8, 32, nullptr, kBitmapAlphaNoneSkipFirst, PixelFormat::XRGB8888},
        {8, 32, nullptr, kBitmapAlphaNoneSkipFirst | kBitmapByteOrder32Little, PixelFormat::BGRX8888},
        {8, 32, nullptr, kBitmapAlphaLast | kBitmapByteOrder32Little, PixelFormat::ABGR8888},
        {16, 64, nullptr, kBitmapAlphaLast | kBitmapByteOrder16Little, PixelFormat::RGBA64},
        {8, 8, &rgbSpace, 0, std::nullopt},   // one component cannot be RGB
        {8, 32, nullptr, kBitmapAlphaOnly, std::nullopt},
        {32, 128, nullptr, kBitmapAlphaLast | kBitmapFloatComponents, std::nullopt},
    };
    for (const Case& c : cases) {
        // Sixteen bytes a row exactly fit two pixels of 64 bits, the widest layout accepted here.
        const auto im = pixelBufferImage({2, 2}, c.bpc, c.bpp, 16, px, c.space, c.info);
        ASSERT_EQ(im.has_value(), c.want.has_value()) << c.bpc << "/" << c.bpp << " " << c.info;
        if (im) {
            EXPECT_EQ(im->format, *c.want) << c.bpc << "/" << c.bpp << " " << c.info;
            // The image points at the caller's bytes and holds no copy, so they must live as long
            // as the image is used.
            EXPECT_EQ(im->data, px);
        }
    }
    // Two pixels of 32 bits need 8 bytes a row, so a stride of 7 is refused.
    EXPECT_FALSE(pixelBufferImage({2, 2}, 8, 32, 7, px, nullptr, kBitmapAlphaLast)); // rows too short
    // The layout itself is valid here; the null pixel pointer alone leads to the refusal.
    EXPECT_FALSE(pixelBufferImage({2, 2}, 8, 8, 2, nullptr, nullptr, 0));
}

TEST(PixelBuffer, RecordsReleaseTheirMaskWithTheirPixels)
{
    auto rec = std::make_unique<CGrec>();
    EXPECT_EQ(rec->pixels.data(), nullptr);
    EXPECT_FALSE(rec->image);
    // One bit per pixel, rounded up to whole bytes: (9 + 7) / 8 = 2 bytes for nine pixels, the
    // same 2 that the mask gets as its stride.
    rec->pixels = matTb<unsigned char>((9 + 7) / 8, 3, true);
    // The mask takes the address of the record's own pixels, so they must be allocated first, and
    // replacing them later would leave the mask pointing at the old block.
    rec->image = CanvasMask{rec->pixels.data(), 9, 3, 2};
    EXPECT_NE(rec->image->data, nullptr);
    rec.reset();
}
