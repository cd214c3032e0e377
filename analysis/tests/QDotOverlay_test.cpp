// The QDot tracker's overlay on the image, drawn 1:1 into a picture: the
// preview circles, the recent-frames rule, colour by D and the active point's
// marker.
#include <QImage>

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "analysis/tracking/qdot/QDotTracker.h"
#include "image/lut/ColorLut.h"
#include "image/sequence/SeqImageTracker.h"
#include "platform/canvas.h"
#include "platform/qt/qtCanvas.h"

namespace {

std::array<double, 4> rectOf(const rectT<double>& r) { return {r.o.x, r.o.y, r.s.x, r.s.y}; }

struct Overlay {
    SeqImageTracker seq;
    QDotTrackerT t{&seq};
    QImage shot{64, 64, QImage::Format_ARGB32};
    Overlay() { EXPECT_EQ(seq.setupFormat({1, 1}, kPixelU16, 64, 64, 1, 80, 1), 0); }
    void draw()
    {
        shot.fill(Qt::white);
        kv::QtImageCanvas c(shot);
        c.setShouldAntialias(false);
        kv::CurrentCanvasScope current(c);
        ASSERT_EQ(t.drawOverlay(rectT<int>(0, 0, 64, 64), rectT<double>(0, 0, 64, 64)), 0);
    }
    // A pixel of the picture near (x, y), within one pixel, that is not white.
    QColor inkNear(int x, int y) const
    {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const QColor c = shot.pixelColor(x + dx, y + dy);
                if (c != QColor(Qt::white))
                    return c;
            }
        return QColor(Qt::white);
    }
    bool inkAt(int x, int y) const { return inkNear(x, y) != QColor(Qt::white); }
    spotT* track(std::initializer_list<CoordT> points)
    {
        spotT* s = QDotTrackerT::appendSpot(t.spots);
        segmentT* g = QDotTrackerT::appendSegment(s->chunks);
        for (const CoordT& p : points)
            g->points.appendCopy(p);
        return s;
    }
};

} // namespace

// During the dialog's preview only circles of 10 x 10 round the preview spots
// are drawn, in (61440, 0, 0) of 65535; the tracks are not.
TEST(QDotOverlay, ThePreviewDrawsOnlyCircles)
{
    Overlay o;
    o.track({{10, 50, 0, 0}, {50, 50, 1, 0}});
    o.t.previewObjets.appendCopy(Objet{30, 20, 0, 0});
    o.t.previewing = true;
    o.draw();
    const QColor red = o.inkNear(35, 20);
    EXPECT_EQ(red.red(), 239);  // 61440 / 65535 of 255
    EXPECT_EQ(red.green(), 0);
    EXPECT_EQ(red.blue(), 0);
    EXPECT_TRUE(o.inkAt(25, 20));
    EXPECT_TRUE(o.inkAt(30, 15));
    EXPECT_TRUE(o.inkAt(30, 25));
    EXPECT_FALSE(o.inkAt(30, 20));  // a circle, not a disc
    EXPECT_FALSE(o.inkAt(37, 20));  // of radius 5
    EXPECT_FALSE(o.inkAt(30, 50));  // no track
    o.t.previewing = false;
    o.draw();
    EXPECT_TRUE(o.inkAt(30, 50));
}

// With only the recent frames shown (50 before frame 60) a point exactly 50
// frames old is left out and one 49 old drawn, a point of a later frame is
// left out, and the line joins the drawn points across a skipped one.
TEST(QDotOverlay, OnlyTheRecentFramesAreDrawn)
{
    Overlay o;
    o.track({{10, 10, 10, 0}, {20, 10, 11, 0}, {30, 10, 12, 0}, {40, 10, 40, 0}, {50, 10, 61, 0}});
    o.track({{10, 30, 9, 0}, {20, 30, 30, 0}, {30, 30, 50, 0}});  // 51 frames old: skipped between two drawn
    o.seq.currentFrame = 60;
    o.seq.showRecentOnly = true;
    o.seq.recentFrames = 50;
    o.draw();
    EXPECT_FALSE(o.inkAt(14, 10));  // from the point 50 frames old
    EXPECT_TRUE(o.inkAt(25, 10));
    EXPECT_TRUE(o.inkAt(35, 10));
    EXPECT_FALSE(o.inkAt(46, 10));  // to the point of frame 61
    EXPECT_FALSE(o.inkAt(14, 30));
    EXPECT_TRUE(o.inkAt(25, 30));
    o.seq.showRecentOnly = false;
    o.draw();
    EXPECT_TRUE(o.inkAt(14, 10));
    EXPECT_TRUE(o.inkAt(46, 10));
}

// Colour by D: a segment takes the colour of the table of the image's second
// display record at the D of its first point, over the D range of the first
// record; a point the spot's point list does not hold has D 0, so the colour
// number is trunc(-low x 255 / (high - low)).
TEST(QDotOverlay, ColourByDTakesTheTableColourOfTheFirstPoint)
{
    const struct {
        double low, high;
        int number;
    } cases[] = {{-1, 1, 127}, {-3, 1, 191}, {1, 2, 0}, {-5, -1, 255}, {0, 0, 0}};
    for (const auto& c : cases) {
        Overlay o;
        o.track({{10, 20, 0, 0}, {40, 20, 1, 0}});
        o.t.view3D->colourByD = true;
        o.seq.displayRanges[1].lutIndex = 8025;
        o.seq.displayRanges[0].dispMin = c.low;
        o.seq.displayRanges[0].dispMax = c.high;
        o.draw();
        ColorLutRef lut = ColorLut::lutOfIndex(8025, nullptr);
        ASSERT_TRUE(lut);
        const ColorLut::Entry e = lut->rgbU16(c.number);
        const QColor ink = o.inkNear(25, 20);
        EXPECT_NEAR(ink.red(), e.x / 257, 1) << c.low << " " << c.high;
        EXPECT_NEAR(ink.green(), e.y / 257, 1) << c.low << " " << c.high;
        EXPECT_NEAR(ink.blue(), e.z / 257, 1) << c.low << " " << c.high;
    }
}

// The active point's marker: a 5 x 5 square centred on it, filled in (2048,
// 2048, 65535), kept as the image's marker rectangle while the point is in the
// current frame; otherwise the rectangle lies off the view.
TEST(QDotOverlay, TheActivePointMarker)
{
    Overlay o;
    spotT* s = o.track({{10, 40, 3, 0}, {30, 40, 4, 0}});
    CoordT* point = s->chunks.head->value.points.at(1);
    o.t.view3D->browser.activePoint = point;
    o.seq.currentFrame = 4;
    o.draw();
    EXPECT_EQ(rectOf(o.seq.activePointMarker), (std::array<double, 4>{27.5, 37.5, 5, 5}));
    const QColor blue = o.shot.pixelColor(30, 40);
    EXPECT_EQ(blue.red(), 8);
    EXPECT_EQ(blue.green(), 8);
    EXPECT_EQ(blue.blue(), 255);
    o.seq.currentFrame = 3;
    o.draw();
    EXPECT_EQ(rectOf(o.seq.activePointMarker), (std::array<double, 4>{-100, -100, 1, 1}));
}
