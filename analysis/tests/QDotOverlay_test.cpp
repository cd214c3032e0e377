// The QDot tracker's overlay on the image, drawn 1:1 into a picture: the
// preview circles, the recent-frames rule, colour by D and the active point's
// marker.
#include <QImage>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <tuple>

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

#include <QCheckBox>
#include <QFontDatabase>

#include "image/tests/DialogTesting.h"

namespace {

// The drawer window's check box with the tag.
QCheckBox* drawerCheckBox(int tag)
{
    QWidget* w = dialogtesting::openDialog("DialogQdotTracker2D");
    if (!w)
        return nullptr;
    for (QCheckBox* b : w->findChildren<QCheckBox*>())
        if (b->property("tag").toInt() == tag)
            return b;
    return nullptr;
}

// A tracked 64 x 64 image of one grey level (1000 of 0..2000) whose panel is
// drawn 1:1 onto white, with a synapse map painted from a mask that holds
// the left half.
struct Panel {
    SeqImageTracker seq;
    QDotTrackerT* tracker = nullptr;
    QImage shot{64, 64, QImage::Format_ARGB32};
    Panel()
    {
        dialogtesting::installDialogHosts();
        EXPECT_EQ(seq.setupFormat({1, 1}, kPixelU16, 64, 64, 1, 1, 1), 0);
        auto* px = static_cast<std::uint16_t*>(seq.frameData(0, 0, 0, 0));
        std::fill(px, px + 64 * 64, std::uint16_t(1000));
        seq.displayRanges[0].setDisplayRange(0, 2000);
        auto made = std::make_unique<QDotTrackerT>(&seq);
        tracker = made.get();
        seq.trackerResult = std::move(made);
        std::vector<int> mask(64 * 64, 0);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 32; ++x)
                mask[std::size_t(y * 64 + x)] = 1;
        tracker->param.synapticDistance = 0;
        tracker->paintSynapseMap(mask.data(), 64, 64, false);
    }
    void drawPanel()
    {
        shot.fill(Qt::white);
        kv::QtImageCanvas c(shot);
        c.setShouldAntialias(false);
        kv::CurrentCanvasScope current(c);
        ASSERT_EQ(seq.drawBioImagePanelCore(0, rectT<int>(0, 0, 64, 64), rectT<double>(0, 0, 64, 64)), 0);
    }
};

}  // namespace

// With the drawer's check box 2 on, every shown track gets its number + 1 in
// black, Geneva 9 (Helvetica 12 where the system lacks Geneva), its right end
// 2 left of the track's leftmost point and its top 12 below its topmost; the
// active track keeps its number though it is drawn last, and a hidden track
// gets no number. With the box off, or before the drawer is opened, none.
TEST(QDotOverlay, TheDrawerNumbersTheShownTracks)
{
    dialogtesting::installDialogHosts();
    Overlay o;
    o.track({{30, 10, 0, 0}, {50, 12, 1, 0}})->verified = true;
    spotT* second = o.track({{40, 40, 0, 0}, {56, 30, 1, 0}});
    second->verified = true;
    o.track({{20, 20, 0, 0}, {26, 28, 1, 0}});  // unverified, hidden below
    o.t.view3D->unverifiedShown = false;
    o.t.view3D->browser.activeSpot = second;
    o.draw();
    const QImage plain = o.shot;
    // Numbers are asked for in the drawer's window only.
    ASSERT_EQ(o.t.drawer.open(), 0);
    QCheckBox* numbers = drawerCheckBox(2);
    ASSERT_NE(numbers, nullptr);
    EXPECT_FALSE(numbers->isChecked());
    o.draw();
    EXPECT_EQ(o.shot, plain);
    numbers->click();
    o.draw();
    QImage expected = plain;
    {
        kv::QtImageCanvas c(expected);
        c.setShouldAntialias(false);
        const kv::Font font = QFontDatabase::hasFamily("Geneva") ? kv::Font{"Geneva", 9} : kv::Font{"Helvetica", 12};
        for (const auto& [text, x, y] : {std::tuple{"1", 30.0, 10.0}, std::tuple{"2", 40.0, 30.0}}) {
            const kv::AttributedString label(text, kv::TextAttributes{font, std::nullopt});
            const double w = c.measureAttributedString(label).width;
            c.drawAttributedString(label, kv::CanvasRect{x - 2 - w, y + 12, 0, 20});
        }
    }
    EXPECT_EQ(o.shot, expected);
    int black = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            black += o.shot.pixelColor(x, y).lightness() < 60;
    EXPECT_GT(black, 4);  // the labels are black
    numbers->click();
    o.draw();
    EXPECT_EQ(o.shot, plain);
}

// While a synapse map is loaded, the drawer's check box 3 says whether the
// panel shows the image under the overlay; before the drawer is opened the
// 3-D view's show-image flag says it.
TEST(QDotOverlay, TheDrawerShowsOrHidesTheImage)
{
    Panel o;
    o.tracker->view3D->showSynapseImage = false;
    auto imageShown = [&] {
        o.drawPanel();
        return o.shot.pixelColor(40, 10) != QColor(Qt::white);  // right of the map's mask
    };
    o.tracker->view3D->showImage = false;
    EXPECT_FALSE(imageShown());
    o.tracker->view3D->showImage = true;
    EXPECT_TRUE(imageShown());
    ASSERT_EQ(o.tracker->drawer.open(), 0);
    QCheckBox* show = drawerCheckBox(3);
    ASSERT_NE(show, nullptr);
    EXPECT_TRUE(show->isChecked());  // as the 3-D view had it
    QCheckBox* overlay = drawerCheckBox(4);
    ASSERT_NE(overlay, nullptr);
    if (overlay->isChecked())
        overlay->click();
    EXPECT_TRUE(imageShown());
    show->click();
    EXPECT_FALSE(imageShown());
    o.tracker->view3D->showImage = true;  // the drawer's box wins while it is there
    EXPECT_FALSE(imageShown());
    // Without the map the 3-D view's flag counts again.
    o.tracker->closeSynapseAnalysis();
    EXPECT_TRUE(imageShown());
}

// While a synapse map is loaded, the drawer's check box 4 lays the map image
// over the panel in difference (drawing mode 37): on white, the complement of
// the map value's colour; before the drawer is opened the 3-D view's
// show-synapse flag says it.
TEST(QDotOverlay, TheDrawerLaysTheSynapseMapOver)
{
    Panel o;
    o.tracker->view3D->showImage = false;
    ColorLutRef lut = ColorLut::lutOfIndex(o.tracker->param.synCol.lutIndex, nullptr);
    ASSERT_TRUE(lut);
    auto complement = [&](int value) {
        const ColorLut::Entry e = lut->rgbU16(value);
        return std::array<int, 3>{255 - e.x / 257, 255 - e.y / 257, 255 - e.z / 257};
    };
    auto at = [&](int x, int y) {
        const QColor c = o.shot.pixelColor(x, y);
        return std::array<int, 3>{c.red(), c.green(), c.blue()};
    };
    auto near = [](std::array<int, 3> a, std::array<int, 3> b) {
        for (int k = 0; k < 3; ++k)
            if (std::abs(a[std::size_t(k)] - b[std::size_t(k)]) > 2)
                return false;
        return true;
    };
    const std::array<int, 3> white{255, 255, 255};
    o.tracker->view3D->showSynapseImage = false;
    o.drawPanel();
    EXPECT_EQ(at(10, 10), white);
    o.tracker->view3D->showSynapseImage = true;
    o.drawPanel();
    EXPECT_TRUE(near(at(10, 10), complement(o.tracker->param.synCol.synapticValue)));
    EXPECT_TRUE(near(at(50, 10), complement(o.tracker->param.synCol.extrasynapticValue)));
    ASSERT_EQ(o.tracker->drawer.open(), 0);
    QCheckBox* overlay = drawerCheckBox(4);
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->isChecked());  // as the 3-D view had it
    if (QCheckBox* show = drawerCheckBox(3); show && show->isChecked())
        show->click();
    overlay->click();
    o.drawPanel();
    EXPECT_EQ(at(10, 10), white);
    overlay->click();
    o.drawPanel();
    EXPECT_TRUE(near(at(10, 10), complement(o.tracker->param.synCol.synapticValue)));
    // Over the shown image the difference is taken with the image's grey.
    drawerCheckBox(3)->click();
    o.drawPanel();
    EXPECT_FALSE(near(at(10, 10), complement(o.tracker->param.synCol.synapticValue)));
    EXPECT_NE(at(10, 10), white);
}
