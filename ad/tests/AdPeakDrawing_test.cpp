// A peak drawn over its sweep into an image: windows, levels, stipples, and
// nothing for frozen peaks or levels of another sweep.
#include <gtest/gtest.h>

#include <QImage>

#include "ad/AdPeak.h"
#include "platform/qt/qtCanvas.h"

namespace {

struct Drawing {
    AdPeak r{7};
    Drawing()
    {
        r.setChannelCount(1);
        r.setDivider(100);  // 0.1 ms
        r.setPointCount(2000);
        r.setTimeRange(0, 0.2);
        r.exp_time = 42;
        auto& ch = r.channels[0];
        ch.scale = 1;
        ch.displayMode = 1;
        ch.displayBottom = 0;
        ch.displaySpan = 2000;
        EXPECT_EQ(r.allocateData(), 0);
        for (int i = 0; i < 2000; ++i)
            r.rawChannel(0)[i] = std::int16_t(i >= 500 && i < 600 ? 1100 : 100);
        r.setLoaded(true);
        AdPeak::Peak& p = r.peak(0);
        p.channel = 0;
        p.type = AdPeak::positivePeak;
        p.baseWindow = {&r, 0, 20};
        p.measureWindow = {&r, 40, 30};
        p.preWidth.width = p.postWidth.width = 5;
    }
    // Draws peak 0 into a 200 x 100 white image (one pixel a ms).
    QImage draw(const std::uint8_t* pattern = nullptr, bool results = true)
    {
        QImage image(200, 100, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        kv::QtImageCanvas canvas(image);
        r.peak(0).draw(canvas, {0, 0, 200, 100}, pattern, pattern, true, results, false);
        return image;
    }
};

bool white(const QImage& im, int x, int y) { return im.pixel(x, y) == qRgb(255, 255, 255); }

TEST(AdPeakDrawing, WindowsLevelsAndStipples)
{
    Drawing d;
    ASSERT_EQ(d.r.peak(0).measure(), 0);
    const QImage im = d.draw();
    EXPECT_FALSE(white(im, 10, 90));   // the baseline window
    EXPECT_TRUE(white(im, 30, 90));    // between the windows
    EXPECT_FALSE(white(im, 55, 90));   // the measure window
    EXPECT_TRUE(white(im, 150, 90));
    // The peak level (1100 of the shown 0..1999 counts) crosses the measure
    // window at y = 45; it is not drawn for results of another sweep.
    const QImage noLevels = [&] {
        d.r.measuredRecordId = 7;
        QImage i = d.draw();
        d.r.measuredRecordId = 42;
        return i;
    }();
    EXPECT_NE(im.pixel(55, 45), noLevels.pixel(55, 45));
    EXPECT_EQ(im.pixel(55, 90), noLevels.pixel(55, 90));
    // A stippled window tints a quarter of its pixels.
    const std::uint8_t stipple[8] = {0x88, 0x22, 0x88, 0x22, 0x88, 0x22, 0x88, 0x22};
    const QImage st = d.draw(stipple, false);
    int tinted = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 40; x < 70; ++x)
            tinted += white(st, x, y) ? 0 : 1;
    EXPECT_EQ(tinted, 30 * 100 / 4);
    // A frozen peak draws nothing.
    d.r.peak(0).frozen = true;
    const QImage frozen = d.draw();
    for (int x = 0; x < 200; x += 5)
        EXPECT_TRUE(white(frozen, x, 90)) << x;
}

TEST(AdPeakDrawing, EventMarksAndTheRatioTrace)
{
    Drawing d;
    AdPeak::Peak& p = d.r.peak(0);
    p.type = AdPeak::eventCount;
    p.eventPositions.appendCopy(1500);  // 150 ms, count 100: y = 95
    d.r.measuredRecordId = 42;
    const QImage im = d.draw(nullptr, true);
    EXPECT_FALSE(white(im, 150, 91));  // the arrow head stands on the point
    EXPECT_TRUE(white(im, 180, 91));
    // The ratio trace of channel 0 over channel 1.
    Drawing two;
    two.r.setChannelCount(2);
    ASSERT_EQ(two.r.allocateData(), 0);
    for (int i = 0; i < 2000; ++i) {
        two.r.rawChannel(0)[i] = 200;
        two.r.rawChannel(1)[i] = 100;  // ratio 2
    }
    two.r.setLoaded(true);
    AdPeak::Peak& q = two.r.peak(0);
    q.type = AdPeak::ratioTrace;
    q.ratioMin = 0;
    q.ratioMax = 4;
    const QImage ratio = two.draw();
    EXPECT_FALSE(white(ratio, 100, 50));  // half way up
    EXPECT_TRUE(white(ratio, 100, 20));
}

} // namespace
