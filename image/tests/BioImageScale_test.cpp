/*
 * Tests the scale bar laid over an image, from its geometry and label text to its header bytes and
 * its drawing. Pixel size, bar length and zoom give the length in the view, while font size, line
 * width, corner and two stored offsets place it. A geometry status of 0 means there is a bar, 256
 * that there is none. Drawing leaves the covered area in lastArea, and a later draw asks the
 * owning image to redraw what the bar no longer covers, so the draws in the last test depend on
 * their order.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cstring>
#include <vector>

#include "foundation/Pref.h"
#include "foundation/tests/PrefTestSupport.h"
#include "image/document/BioImageScale.h"
#include "platform/qt/qtCanvas.h"

namespace {


// An image that remembers what it was asked to redraw.
struct RecordingImage : BioImage {
    RecordingImage() : BioImage(1) {}
    std::vector<windowRect> redrawn;
    void setNeedsDisplayInRect(const windowRect* r) override
    {
        // A null rectangle leaves no record, so the size of the list counts real rectangles only.
        if (r)
            redrawn.push_back(*r);
    }
};

// The result keeps a plain pointer to the image, which must outlive it. Font, line width and
// corner stay at their defaults, so a test that depends on them sets them itself.
BioImageScale barOf(BioImage& im, float umPerPixel, float barUm)
{
    BioImageScale s;
    s.owner = &im;
    s.pixelSizeUm = umPerPixel;
    s.scaleSizeUm = barUm;
    s.show = 1;
    return s;
}

TEST(ScaleBar, GeometryByCornerAndCalibration)
{
    OwnPrefs prefs;
    BioImage im(1);
    const rectT<double> panel(0, 0, 1000, 800);
    struct Case {
        float umPerPixel, barUm;
        double zoom;
        int font, line;
        bool left, top;
        int status;
        double x0, y, length;
    };
    // Length is barUm / umPerPixel * zoom: 100 / 0.5 * 2 = 400. The rows fit a side margin of a
    // quarter of the font size and a bottom margin of 1.25 times it, neither below 10: font 48
    // gives 12 and 60, font 4 gives 10 and 10. At the bottom the line width comes off as well, at
    // the top it does not.
    const Case cases[] = {
        {0.5f, 100, 2, 12, 2, false, false, 0, 1000 - 10 - 400, 800 - 15 - 2, 400},  // margins 10 and 15 + line
        {0.5f, 100, 2, 40, 3, false, false, 0, 1000 - 10 - 400, 800 - 50 - 3, 400},  // font 40: 50 below, still 10 right
        {0.5f, 100, 2, 48, 1, false, false, 0, 1000 - 12 - 400, 800 - 60 - 1, 400},  // font 48: 12 right
        {1.0f, 50, 1, 12, 2, true, true, 0, 10, 10, 50},
        {1.0f, 50, 1, 4, 2, false, false, 0, 1000 - 10 - 50, 800 - 10 - 2, 50},  // small fonts keep 10
        {0.0f, 100, 2, 12, 2, false, false, 256, 0, 0, 0},                       // uncalibrated
        {0.5f, 0, 2, 12, 2, false, false, 256, 0, 0, 0},                         // no length
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.umPerPixel << " " << k.font << " " << k.left);
        BioImageScale s = barOf(im, k.umPerPixel, k.barUm);
        s.fontSize = k.font;
        s.lineWidth = k.line;
        s.left = k.left;
        s.top = k.top;
        vec2<double> a, b;
        ASSERT_EQ(s.barGeometry(panel, k.zoom, a, b), k.status);
        // Without a bar the end points mean nothing and are not compared, but a hit test must
        // still answer 0.
        if (k.status != 0) {
            EXPECT_EQ(s.hitTest(panel, k.zoom, {500, 500}), 0);
            continue;
        }
        EXPECT_DOUBLE_EQ(a.x, k.x0);
        EXPECT_DOUBLE_EQ(a.y, k.y);
        EXPECT_DOUBLE_EQ(b.x - a.x, k.length);
        EXPECT_EQ(b.y, a.y);
        EXPECT_EQ(s.hitTest(panel, k.zoom, {(a.x + b.x) / 2, a.y + 5}), 2);
        EXPECT_EQ(s.hitTest(panel, k.zoom, {(a.x + b.x) / 2, a.y + 7}), 0);
    }
    // Calibration and length are valid here, so the 256 can only come from the show flag.
    BioImageScale off = barOf(im, 0.5f, 100);
    off.show = 0;
    vec2<double> a, b;
    EXPECT_EQ(off.barGeometry(panel, 2, a, b), 256);

    // The dragged offset moves the bar.
    Pref(kv::Value("BioImageScaleOfsX")).setValue(kv::Value(-30));
    Pref(kv::Value("BioImageScaleOfsY")).setValue(kv::Value(20));
    BioImageScale s = barOf(im, 1, 50);
    s.left = s.top = 1;
    ASSERT_EQ(s.barGeometry(panel, 1, a, b), 0);
    // 10 - 30 = -20: the offset is added to the corner margin and the result is not held inside
    // the panel.
    EXPECT_EQ(a.x, -20);
    EXPECT_EQ(a.y, 30);
}

TEST(ScaleBar, Labels)
{
    EXPECT_EQ(scaleBarLabelText(100), "100 µm");
    EXPECT_EQ(scaleBarLabelText(5), "5 µm");
    EXPECT_EQ(scaleBarLabelText(0.5), "0.5 µm");
    EXPECT_EQ(scaleBarLabelText(0.05), "0.05 µm");
    EXPECT_EQ(scaleBarLabelText(10, 100), "10 µm, 100 ms");
    // A fifth of 400 points at zoom 1 and 2 ms a line is 160 ms: the time bar is 100 ms.
    EXPECT_EQ(scaleBarTimeMs(400, 1, 2), 100);
    // 80 lines of 0.5 ms make 40 ms, which drops to 10 rather than to 20.
    EXPECT_EQ(scaleBarTimeMs(400, 1, 0.5), 10);
}

TEST(ScaleBar, HeaderLayoutInBothByteOrders)
{
    for (bool native : {true, false}) {
        SCOPED_TRACE(native);
        BioImage im(1);
        BioImageScale s = barOf(im, 0.25f, 12.5f);
        s.fontSize = 18;
        s.color[0] = 0x1200;
        s.color[1] = 0x34FF;  // the low byte is not stored
        s.color[2] = 0xAB00;
        s.lineWidth = 7;
        s.left = 1;
        s.top = 0;
        s.showLabel = 1;
        std::uint8_t h[BioImage::imageHeaderSize] = {};
        s.toImageParam(h, native);
        // Single bytes, so the same in both byte orders; only the high byte of a colour component
        // is kept.
        const std::uint8_t bytes[] = {0x80 | 18, 0x12, 0x34, 0xAB, 0x40 | 7, 0x10};
        EXPECT_EQ(std::memcmp(h + 774, bytes, 6), 0);
        // 0.25f is 0x3E800000. Expecting the low byte first for native order presumes a
        // little-endian host.
        const std::uint8_t quarterLE[] = {0, 0, 0x80, 0x3E}, quarterBE[] = {0x3E, 0x80, 0, 0};
        EXPECT_EQ(std::memcmp(h + 846, native ? quarterLE : quarterBE, 4), 0);

        BioImageScale back;
        // Cleared first, so that the ones found afterwards must have come from the header.
        back.show = 0;
        back.showLabel = 0;
        back.fromImageParam(h, native);
        EXPECT_EQ(back.pixelSizeUm, 0.25f);
        EXPECT_EQ(back.scaleSizeUm, 12.5f);
        EXPECT_EQ(back.show, 1);
        EXPECT_EQ(back.showLabel, 1);
        EXPECT_EQ(back.fontSize, 18);
        EXPECT_EQ(back.color[1], 0x3400);
        EXPECT_EQ(back.lineWidth, 7);
        EXPECT_EQ(back.left, 1);
        EXPECT_EQ(back.top, 0);

        // Bytes 774-777 all zero leave the flags; a bar length of 0 reads as 100.
        std::uint8_t blank[BioImage::imageHeaderSize] = {};
        // With 774-777 zero this byte has to be ignored too. The reader still holds the values of
        // the previous read, so a line width of 7 shows that 0xFF was not taken in.
        blank[778] = 0xFF;
        back.fromImageParam(blank, native);
        EXPECT_EQ(back.show, 1);
        EXPECT_EQ(back.lineWidth, 7);
        EXPECT_EQ(back.scaleSizeUm, 100.0f);
    }
    // Through the image's own header writer and reader.
    BioImage a(1), b(1);
    a.scaleBar = barOf(a, 0.5f, 20);
    a.scaleBar.showLabel = 0;
    a.scaleBar.top = 1;
    std::uint8_t h[BioImage::imageHeaderSize] = {};
    a.packImageHeader(h, false);
    // The opposite of what was packed, so the 0 below proves that the reader also clears the flag.
    b.scaleBar.showLabel = 1;
    ASSERT_EQ(b.unpackImageHeader(h, false, false), 0);
    EXPECT_EQ(b.scaleBar.showLabel, 0);
    EXPECT_EQ(b.scaleBar.top, 1);
    EXPECT_EQ(b.scaleBar.show, 1);
    EXPECT_EQ(b.scaleBar.scaleSizeUm, 20.0f);
}

TEST(ScaleBar, DrawsAndClearsWhereItWasBefore)
{
    OwnPrefs prefs;
    RecordingImage im;
    im.scaleBar = barOf(im, 1, 100);
    im.scaleBar.color[0] = 0xFF00;
    im.scaleBar.color[1] = im.scaleBar.color[2] = 0;
    im.scaleBar.lineWidth = 4;
    im.scaleBar.fontSize = 0;
    QImage target(300, 200, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::black);
    const rectT<double> panel(0, 0, 300, 200);
    {
        // The block ends the painter before the pixels are read and before the next painter opens
        // on the same image.
        QPainter p(&target);
        kv::QtCanvas c(p);
        im.scaleBar.draw(c, panel, 1, 1);
    }
    // Bottom right: x from 190 to 290, y = 200 - 10 - 4 = 186.
    EXPECT_GE(qRed(target.pixel(240, 186)), 250);
    EXPECT_EQ(qRed(target.pixel(180, 186)), 0);
    EXPECT_TRUE(im.redrawn.empty());
    const rectT<double> first = im.scaleBar.lastArea;
    // The area reaches 2 points beyond both ends of the bar, 190 and 290.
    EXPECT_EQ(first.left(), 188);
    EXPECT_EQ(first.right(), 292);

    // Dragged 50 points left: the uncovered right strip of the old area is redrawn.
    Pref(kv::Value("BioImageScaleOfsX")).setValue(kv::Value(-50));
    {
        QPainter p(&target);
        kv::QtCanvas c(p);
        im.scaleBar.draw(c, panel, 1, 1);
    }
    ASSERT_EQ(im.redrawn.size(), 1u);
    // The new area spans 138 to 242 and the old one 188 to 292, which leaves 242 to 292 uncovered.
    EXPECT_EQ(im.redrawn[0].left(), 242);
    EXPECT_EQ(im.redrawn[0].right(), 292);
    EXPECT_EQ(im.redrawn[0].top(), first.top());
    EXPECT_EQ(im.redrawn[0].bottom(), first.bottom());

    // Switched off: nothing drawn and the area forgotten.
    im.scaleBar.show = 0;
    QPainter p(&target);
    kv::QtCanvas c(p);
    im.scaleBar.draw(c, panel, 1, 1);
    EXPECT_EQ(im.scaleBar.lastArea.s.x, 0);
}

} // namespace
