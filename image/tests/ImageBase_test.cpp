/*
 * Checks how display windows are kept in order and how pixel buffers reach a canvas. A
 * DisplayRangeRecord holds the window, its limits and the colour table index, and an ImageBase
 * works on a record it is given by pointer, so changes made through the part are read back from
 * the record. Drawing goes to whichever canvas is current, which a CurrentCanvasScope sets for the
 * length of a block. The colour tables are shared by the whole program, so tests that depend on
 * them load the built-in ones first.
 */
#include "image/display/ImageBase.h"

#include <QImage>
#include <gtest/gtest.h>

#include "foundation/Pref.h"
#include "image/document/BioImage.h"
#include "image/lut/ColorLut.h"
#include "platform/qt/qtCanvas.h"

TEST(DisplayRangeRecord, WritersKeepTheWindowOrdered)
{
    DisplayRangeRecord r;
    // 256 reports that the window was not taken as given. Swapped ends are put in order and flip
    // the inversion flag, so passing the same swapped pair again turns it off.
    EXPECT_EQ(r.setDisplayRange(100, 50), 256);
    EXPECT_EQ(r.dispMin, 50);
    EXPECT_EQ(r.dispMax, 100);
    EXPECT_TRUE(r.inverted);
    EXPECT_EQ(r.setDisplayRange(100, 50), 256);
    EXPECT_FALSE(r.inverted);

    DisplayRangeRecord e;
    // An empty window is widened by one: upwards to 7..8, or downwards to 6..7 once the range ends
    // at 7.
    EXPECT_EQ(e.setDisplayRange(7, 7), 256);
    EXPECT_EQ(e.dispMin, 7);
    EXPECT_EQ(e.dispMax, 8);
    e.rangeMax = 7;
    EXPECT_EQ(e.setDisplayRange(7, 7), 256);
    EXPECT_EQ(e.dispMin, 6);
    EXPECT_EQ(e.dispMax, 7);

    DisplayRangeRecord g;
    // Both ends lie outside 0..255, but only the lower limit moves to -20. The second call, whose
    // lower end is now inside, moves the upper limit to 300.
    EXPECT_EQ(g.setDisplayRange(-20, 300), 0);
    EXPECT_EQ(g.rangeMin, -20);
    EXPECT_EQ(g.rangeMax, 255);  // one side per call
    EXPECT_EQ(g.setDisplayRange(0, 300), 0);
    EXPECT_EQ(g.rangeMax, 300);
}

TEST(DisplayRangeRecord, PixelTypesResetTheRanges)
{
    const struct {
        int type;
        double lo, hi;
    } cases[] = {{1, 0, 255},       {2, 0, 65535},     {3, -32768, 32767},
                 {4, 0, 4095},      {5, 0, 16383},     {6, -10, 10},
                 {7, -128, 127},    {8, -2147483648.0, 2147483647.0}, {9, -1, 0}};
    for (auto c : cases) {
        BioImage im(1);
        im.setPixelTypeAndRanges(std::uint32_t(c.type), true);
        // Records 0 to 4 follow the pixel type; the one after them must keep its 255.
        for (int r = 0; r < 5; ++r) {
            EXPECT_EQ(im.displayRanges[r].dispMin, c.lo) << c.type;
            EXPECT_EQ(im.displayRanges[r].rangeMax, c.hi) << c.type;
        }
        EXPECT_EQ(im.displayRanges[5].dispMax, 255);  // ratio records untouched
        EXPECT_EQ(im.pixelType_(), c.type);
    }
    // With false only the type changes, and the window keeps the upper end it had before.
    BioImage keep(1);
    keep.setPixelTypeAndRanges(6, false);
    EXPECT_EQ(keep.pixelType_(), 6);
    EXPECT_EQ(keep.displayRanges[0].dispMax, 255);
}

namespace {

// The built-in tables of the source tree and no user tables, whatever other tests left.
void useBuiltInTables()
{
    // The folder is set before the reload, so that the reload finds the tables of the source tree.
    // KD_SOURCE_DIR has to be a string literal from the build, as it is joined with the path at
    // compile time.
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    ColorLut::reloadAppProper();
    ColorLut::setLutsUserPref({});
}

} // namespace

TEST(ImageBase, ZoomAndColourTables)
{
    useBuiltInTables();
    DisplayRangeRecord record;
    ImageBase part(&record, 1);
    // A zoom of 0 is answered with 100, not stored as an unusable scale.
    EXPECT_EQ(part.setZoomPercent(0, true), 100);
    EXPECT_EQ(part.setZoomPercent(50, true), 50);
    part.setLutIndex(31999, 0);  // no such table
    // The fallback to table 8000 must reach both the record and the part's own active index.
    EXPECT_EQ(record.lutIndex, 8000);
    EXPECT_EQ(part.activeLutIndex, 8000);
}

namespace {

// A 2 x 2 image (1 or 4 bytes a pixel, one spare row) drawn into a 4 x 4 target.
QImage drawBuffer(ImageBase& part, const std::vector<unsigned char>& pixels, const rectT<int>& source)
{
    part.imageRect = rectT<int>(0, 0, 2, 2);
    // The pixel size is not passed on: 6 bytes are three rows of two 1-byte pixels, 24 bytes the
    // same with 4-byte pixels, and the buffer is all that tells the part which it is.
    part.displayPixels.allocate(std::int64_t(pixels.size()), true);
    std::copy(pixels.begin(), pixels.end(), part.displayPixels.data());
    QImage target(4, 4, QImage::Format_ARGB32_Premultiplied);
    target.fill(qRgb(1, 2, 3));
    kv::QtImageCanvas canvas(target);
    kv::CurrentCanvasScope scope(canvas);
    // Without interpolation each source pixel becomes a plain 2 x 2 block, so the corners of the
    // target hold exact colours.
    canvas.setInterpolation(kv::Interpolation::None);
    EXPECT_EQ(part.drawDisplayRect(source, rectT<double>(0, 0, 4, 4), 0), 0);
    return target;
}

} // namespace

TEST(ImageBase, IndexedAndRgbBuffersDrawUprightThroughTheCanvas)
{
    DisplayRangeRecord record;
    useBuiltInTables();
    ImageBase part(&record, 1);
    Pref(kv::Value("BioImageInterpolatePixels")).setValue(kv::Value(false));

    // 1-byte colour-table indices through the grey table
    QImage grey = drawBuffer(part, {0, 85, 170, 255, 0, 0}, rectT<int>(0, 0, 2, 2));
    // Index 85 is the second pixel of the first row and lands at the top right; 170 starts the
    // second row and lands at the bottom left, so the picture is not upside down.
    EXPECT_EQ(grey.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(grey.pixel(3, 0), qRgb(85, 85, 85));
    EXPECT_EQ(grey.pixel(0, 3), qRgb(170, 170, 170));
    EXPECT_EQ(grey.pixel(3, 3), qRgb(255, 255, 255));

    // red, green, blue and an ignored zero byte: opaque on the target
    QImage rgb = drawBuffer(part, {255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 9, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                            rectT<int>(0, 0, 3, 3));  // one pixel wider and higher: trimmed
    EXPECT_EQ(rgb.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(rgb.pixel(3, 0), qRgb(0, 255, 0));
    EXPECT_EQ(rgb.pixel(0, 3), qRgb(0, 0, 255));
    EXPECT_EQ(rgb.pixel(3, 3), qRgb(9, 9, 9));

    // no pixels or a source outside the image: nothing drawn
    rectT<int> outside(5, 5, 2, 2);
    rectT<double> dest(0, 0, 4, 4);
    EXPECT_FALSE(part.makeDisplayImage(outside, dest, nullptr).has_value());
}

TEST(ImageBase, BlendModesAndImagesOverCallerBuffers)
{
    useBuiltInTables();
    DisplayRangeRecord record;
    ImageBase part(&record, 1);
    part.imageRect = rectT<int>(0, 0, 2, 2);
    part.displayPixels.allocate(6, true);
    std::fill_n(part.displayPixels.data(), 6, 255);
    // Over the fill 1, 2, 3, modes -10 and 37 give the difference from white, 255 - 1 = 254, 253
    // and 252, while 35 simply covers it.
    for (int mode : {-10, 37, 35}) {
        QImage target(2, 2, QImage::Format_ARGB32_Premultiplied);
        target.fill(qRgb(1, 2, 3));
        kv::QtImageCanvas canvas(target);
        kv::CurrentCanvasScope scope(canvas);
        ASSERT_EQ(part.drawDisplayRect(rectT<int>(0, 0, 2, 2), rectT<double>(0, 0, 2, 2), mode), 0);
        EXPECT_EQ(target.pixel(1, 1), mode == 35 ? qRgb(255, 255, 255) : qRgb(254, 253, 252)) << mode;
    }
    // without a current canvas nothing is drawn
    EXPECT_EQ(part.drawDisplayRect(rectT<int>(0, 0, 2, 2), rectT<double>(0, 0, 2, 2), 0), 256);

    const unsigned char rgba[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Two pixels of 32 bits fill the row of 8 bytes. The image points at the caller's bytes
    // without copying them, so they must outlive it.
    auto four = makeImageOverBuffer({2, 1}, 8, 32, 8, rgba, nullptr, kBitmapAlphaPremultipliedLast);
    ASSERT_TRUE(four.has_value());
    EXPECT_EQ(four->format, kv::PixelFormat::RGBA8888Premultiplied);
    EXPECT_EQ(four->data, rgba);
    // The same 8 bytes as eight 8-bit pixels: the bits per pixel decide for grey, although the
    // alpha flag is passed again.
    auto one = makeImageOverBuffer({8, 1}, 8, 8, 8, rgba, nullptr, kBitmapAlphaPremultipliedLast);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->format, kv::PixelFormat::Grey8);
}
