#include <QImage>
#include <gtest/gtest.h>

#include "foundation/Pref.h"
#include "image/document/BioImage.h"
#include "image/lut/ColorLut.h"
#include "platform/qt/qtCanvas.h"

namespace {

// An image whose view shows a given visible rectangle (no window needed).
class ViewedImage : public BioImage {
public:
    using BioImage::BioImage;
    windowRect visible{0, 0, 0, 0};
    windowRect visibleRect() override { return visible; }
};

void useBuiltInTables()
{
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    ColorLut::reloadAppProper();
    ColorLut::setLutsUserPref({});
    Pref(kv::Value("BioImageInterpolatePixels")).setValue(kv::Value(false));
}

// w x h 8-bit pixels per channel from f(channel, x, y), display range 0..255.
template <class F>
void fill(BioImage& im, int w, int h, int channels, F f)
{
    ASSERT_EQ(im.setupFormat({1, 1}, 1, w, h, channels, 2, 1), 0);
    for (int c = 0; c < channels; ++c) {
        auto* p = static_cast<std::uint8_t*>(im.frameData(0, c, 0, 0));
        ASSERT_NE(p, nullptr);
        for (int i = 0; i < w * h; ++i)
            p[i] = std::uint8_t(f(c, i % w, i / w));
        im.displayRanges[c].setDisplayRange(0, 255);
        im.displayRanges[c].lutIndex = 8000;
    }
    im.needsRender = 1;
}

QImage target(int w, int h)
{
    QImage t(w, h, QImage::Format_ARGB32_Premultiplied);
    t.fill(qRgb(1, 2, 3));
    return t;
}

int panel(BioImage& im, QImage& t, int p, const rectT<int>& source, const rectT<double>& dest)
{
    kv::QtImageCanvas canvas(t);
    kv::CurrentCanvasScope scope(canvas);
    canvas.setInterpolation(kv::Interpolation::None);
    return im.drawPixelsInRect(p, source, dest);
}

} // namespace

TEST(PanelDrawing, SingleAndStackedPanels)
{
    useBuiltInTables();
    BioImage im(1);
    fill(im, 2, 2, 2, [](int c, int x, int y) { return c * 200 + 10 * x + 20 * y; });
    im.setDisplayMode(1, false);  // F1: one panel
    QImage one = target(4, 4);
    ASSERT_EQ(panel(im, one, 0, rectT<int>(0, 0, 2, 2), rectT<double>(0, 0, 4, 4)), 0);
    EXPECT_EQ(im.needsRender.load(), 0);
    EXPECT_EQ(one.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(one.pixel(3, 0), qRgb(10, 10, 10));
    EXPECT_EQ(one.pixel(0, 3), qRgb(20, 20, 20));
    EXPECT_EQ(one.pixel(3, 3), qRgb(30, 30, 30));

    // Raw with two channels: panel 1 draws channel 1 from its band of the stacked frame
    im.setDisplayMode(0, false);
    im.needsRender = 1;
    QImage second = target(4, 4);
    ASSERT_EQ(panel(im, second, 1, rectT<int>(0, 2, 2, 2), rectT<double>(0, 0, 4, 4)), 0);
    EXPECT_EQ(second.pixel(0, 0), qRgb(200, 200, 200));
    EXPECT_EQ(second.pixel(3, 3), qRgb(230, 230, 230));
    // a source wholly in panel 0's band draws nothing in panel 1
    QImage none = target(4, 4);
    EXPECT_EQ(panel(im, none, 1, rectT<int>(0, 0, 2, 1), rectT<double>(0, 0, 4, 4)), 0);
    EXPECT_EQ(none.pixel(1, 1), qRgb(1, 2, 3));
}

TEST(PanelDrawing, MergeMasksAndTimeLabel)
{
    useBuiltInTables();
    BioImage im(1);
    fill(im, 2, 2, 2, [](int c, int, int) { return c == 0 ? 255 : 128; });
    im.setDisplayMode(5, false);
    im.displayRanges[0].lutIndex = 8005;  // green
    im.displayRanges[1].lutIndex = 8007;  // red
    QImage both = target(4, 4);
    ASSERT_EQ(panel(im, both, 0, rectT<int>(0, 0, 2, 2), rectT<double>(0, 0, 4, 4)), 0);
    EXPECT_EQ(qRed(both.pixel(2, 2)), 128);
    EXPECT_EQ(qGreen(both.pixel(2, 2)), 255);
    EXPECT_EQ(qBlue(both.pixel(2, 2)), 0);
    im.channelSwitches[0] = 0;  // channel 0 off: the first drawn is channel 1
    QImage red = target(4, 4);
    ASSERT_EQ(panel(im, red, 0, rectT<int>(0, 0, 2, 2), rectT<double>(0, 0, 4, 4)), 0);
    EXPECT_EQ(red.pixel(1, 1), qRgb(128, 0, 0));

    // a mask bit on pixel (1, 0) paints it in the mask colour
    BioImage m(1);
    fill(m, 2, 2, 1, [](int, int, int) { return 0; });
    heapT<unsigned char>* mask = m.pixelMasks.addNew();
    mask->allocate(4 / 8 + 4, true);
    mask->data()[0] = 1u << 1;
    QImage masked = target(4, 4);
    ASSERT_EQ(panel(m, masked, 0, rectT<int>(0, 0, 2, 2), rectT<double>(0, 0, 4, 4)), 0);
    EXPECT_EQ(masked.pixel(3, 0), qRgb(128, 0, 128));
    EXPECT_EQ(masked.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(masked.pixel(3, 3), qRgb(0, 0, 0));

    // time label at the bottom right, 5 points in from the edges
    BioImage t(1);
    fill(t, 20, 20, 1, [](int, int, int) { return 0; });
    BioImage::timeDisplayOn = true;
    BioImage::imageLabelStyle.flags[6] = 1;
    BioImage::imageLabelStyle.fontSize = 20;
    BioImage::imageLabelStyle.color[0] = 65535;
    QImage labelled = target(200, 200);
    ASSERT_EQ(panel(t, labelled, 0, rectT<int>(0, 0, 20, 20), rectT<double>(0, 0, 200, 200)), 0);
    int top = 200, right = 0, left = 200;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x)
            if (qRed(labelled.pixel(x, y)) > 100) {
                top = std::min(top, y);
                right = std::max(right, x);
                left = std::min(left, x);
            }
    BioImage::imageLabelStyle.flags[6] = 0;
    BioImage::timeDisplayOn = false;
    EXPECT_GE(top, 175);   // the text box starts 25 points above the bottom
    EXPECT_LE(right, 195);
    EXPECT_GT(left, 100);
}

TEST(ViewPoints, PanelsAndCoordinatesAtSeveralZooms)
{
    ViewedImage im(1);
    fill(im, 10, 10, 3, [](int, int, int) { return 0; });
    im.setDisplayMode(0, false);
    im.renderFrame(-1);  // buffer 10 x 30
    for (int zoom : {100, 200, 50}) {
        im.zoomPercent = zoom;
        im.totalR = windowRect(0, 0, 10 * zoom / 100.0, 30 * zoom / 100.0);
        im.visible = im.totalR;
        const double panelH = 10 * zoom / 100.0;
        std::int32_t p = -1;
        vec2<double> b = im.tileIndexAtPoint(&p, -1, zoom / 200.0, 2 * panelH + zoom / 200.0);
        EXPECT_EQ(p, 2) << zoom;
        EXPECT_NEAR(b.x, 0, 1e-9);
        EXPECT_NEAR(b.y, 0, 1e-9);
        vec2<double> f = im.viewPointToFramePoint(&p, -1, panelH / 2, 2 * panelH + panelH / 2);
        EXPECT_EQ(p, 2);
        EXPECT_NEAR(f.x, 5, 1e-9);
        EXPECT_NEAR(f.y, 5, 1e-9);  // y moved into panel 0
    }
    // Merge shows one panel: y stays
    im.setDisplayMode(5, false);
    std::int32_t p = -1;
    im.viewPointToFramePoint(&p, -1, 1, 25);
    EXPECT_EQ(p, 0);

    // the dirty rectangle grows by 2 on each side; nothing visible draws no panel
    rectT<double> dirty(10, 10, 5, 5);
    im.visible = windowRect(0, 0, 0, 0);
    im.drawViewRect(&dirty);
    EXPECT_EQ(dirty.o.x, 8);
    EXPECT_EQ(dirty.s.y, 9);
}

namespace {

// Records the panel calls of the view's drawing pass.
class RecordingImage : public ViewedImage {
public:
    using ViewedImage::ViewedImage;
    struct Call {
        int panel;
        rectT<int> source;
        rectT<double> dest;
    };
    std::vector<Call> calls;
    int drawBioImagePanelCore(int panel, const rectT<int>& source, const rectT<double>& dest, const rectT<double>*,
                              std::int64_t, bool, const ImageDeformParam*, bool) override
    {
        calls.push_back({panel, source, dest});
        return 0;
    }
};

} // namespace

TEST(ViewDrawing, PanelsOfTheVisiblePart)
{
    RecordingImage im(1);
    fill(im, 10, 10, 2, [](int, int, int) { return 0; });
    im.setDisplayMode(0, false);
    im.totalR = windowRect(0, 0, 20, 40);  // zoom 200, two panels of 20
    im.visible = windowRect(0, 0, 20, 40);
    QImage t = target(20, 40);
    {
        kv::QtImageCanvas canvas(t);
        kv::CurrentCanvasScope scope(canvas);
        rectT<double> dirty(0, 0, 20, 40);
        im.drawViewRect(&dirty);
    }
    ASSERT_EQ(im.calls.size(), 2u);
    EXPECT_EQ(im.calls[0].source.s.y, 10);
    EXPECT_EQ(im.calls[1].panel, 1);
    EXPECT_EQ(im.calls[1].source.o.y, 10);   // one frame height down
    EXPECT_EQ(im.calls[1].dest.o.y, 20);     // one panel height down
    im.calls.clear();
    im.setDisplayMode(5, false);  // Merge: one call
    {
        kv::QtImageCanvas canvas(t);
        kv::CurrentCanvasScope scope(canvas);
        im.drawViewRect(nullptr);
    }
    EXPECT_EQ(im.calls.size(), 1u);
}
