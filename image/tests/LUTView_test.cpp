// The colour bar with its four draggable limits: geometry, hit test, drag
// rules and the drawing of the belt against a golden image.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include <QImage>

#include "image/display/LUTView.h"
#include "platform/qt/qtCanvas.h"
#include "platform/qt/testing/qtTesting.h"

namespace {

// A view whose display setter follows the image rule: passing limits swap and
// flip the inversion, an empty range widens by one, the LUT range grows.
class RuleView : public LUTView {
public:
    int setDispMax(double x) override { return apply(dispRange_.x, x); }
    int setDispMin(double x) override { return apply(x, dispRange_.y); }
    int apply(double lo, double hi)
    {
        int status = 0;
        if (hi < lo) {
            std::swap(lo, hi);
            inverted_ = !inverted_;
            status = 256;
        } else if (hi == lo) {
            if (hi != lutRange_.y)
                hi = lo + 1;
            else
                lo = lo - 1;
            status = 256;
        }
        dispRange_ = {lo, hi};
        if (lo < lutRange_.x)
            lutRange_.x = lo;
        else if (hi > lutRange_.y)
            lutRange_.y = hi;
        return status;
    }
};

ColorLutRef rampLut()
{
    std::vector<ColorLut::Entry> e(256);
    for (int i = 0; i < 256; ++i)
        e[i] = {static_cast<unsigned short>(i * 257), static_cast<unsigned short>((255 - i) * 257),
                static_cast<unsigned short>(i < 128 ? 0 : 65535)};
    auto lut = std::make_shared<ColorLut>();
    lut->setRgbs(e);
    return lut;
}

TEST(LUTView, BeltGeometryAndValueMapping)
{
    LUTView v;
    v.bounds = {0, 0, 40, 280};
    v.setLutRange({0, 510});
    const rectT<double> belt = v.lutBeltFrame();
    EXPECT_EQ(belt.top(), 10);
    EXPECT_EQ(belt.bottom(), 266);
    EXPECT_EQ(belt.s.x, 15);
    EXPECT_EQ(v.val2lut(255), 127.5);
    EXPECT_EQ(v.val2lut(-5), 0);
    EXPECT_EQ(v.val2lut(1000), 255);
    EXPECT_EQ(v.lut2val(127.9), 254);
    v.setLutRange({7, 7});
    EXPECT_EQ(v.val2lut(100), 0);
}

TEST(LUTView, HitTestPicksTheNearestLimitWithinSixPoints)
{
    LUTView v;  // belt x 0..15, top 10, bottom 266
    v.setLutRange({0, 255});
    v.setDispRange({0, 249});  // maximum mark at y 17, minimum mark on the bottom edge
    struct Case {
        double x, y;
        bool hit, max, min, lutMax, lutMin;
    } cases[] = {
        {22, 17, true, true, false, false, false},   // 7 points right of the belt still hits
        {23, 17, false, false, false, false, false},  // 8 points does not
        {-1, 17, false, false, false, false, false},
        {5, 11, true, false, false, true, false},    // nearer the top than the mark
        {5, 13.5, true, true, false, false, false},  // equally near: the display maximum wins
        {5, 4, true, false, false, true, false},     // 6 points above the top
        {5, 3, false, false, false, false, false},
        {5, 266, true, false, true, false, false},   // minimum mark on the bottom edge wins the tie
        {5, 140, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(v.mousePosTest({c.x, c.y}), c.hit);
        EXPECT_EQ(v.isMax, c.max);
        EXPECT_EQ(v.isMin, c.min);
        EXPECT_EQ(v.isLutMax, c.lutMax);
        EXPECT_EQ(v.isLutMin, c.lutMin);
    }
    EXPECT_EQ(v.cursorAt({5, 17}), 9075);
    EXPECT_EQ(v.cursorAt({5, 10}), 9080);
    EXPECT_EQ(v.cursorAt({5, 140}), 0);
}

TEST(LUTView, PointSixFromBothTheMarkAndTheTopSelectsTheDisplayMaximum)
{
    LUTView v;
    v.setLutRange({0, 255});
    v.setDispRange({0, 244});  // mark at 266 - 244 = 22; top at 10
    ASSERT_EQ(v.lutBeltMax(), 22);
    EXPECT_TRUE(v.mousePosTest({5, 16}));
    EXPECT_TRUE(v.isMax);
}

TEST(LUTView, DraggingTheMaximumPastTheMinimumSwapsAndContinuesOnTheMinimum)
{
    RuleView v;
    v.setLutRange({0, 256});
    v.setDispRange({100, 200});
    ASSERT_TRUE(v.mouseDown({5, v.lutBeltMax()}, 1));
    ASSERT_TRUE(v.isMax);
    v.mouseDragged({5, 266 - 50});  // value 50, below the minimum 100
    EXPECT_EQ(v.dispRange().x, 50);
    EXPECT_EQ(v.dispRange().y, 100);
    EXPECT_TRUE(v.inverted());
    EXPECT_TRUE(v.isMin);
    EXPECT_FALSE(v.isMax);
    v.mouseDragged({5, 266 - 20});  // the drag now moves the minimum
    EXPECT_EQ(v.dispRange().x, 20);
    EXPECT_EQ(v.dispRange().y, 100);
    EXPECT_TRUE(v.inverted());
}

TEST(LUTView, DisplayLimitDraggedBeyondTheBeltLeavesTheLutRange)
{
    RuleView v;
    v.setLutRange({0, 256});
    v.setDispRange({0, 200});
    ASSERT_TRUE(v.mouseDown({5, v.lutBeltMax()}, 1));
    v.mouseDragged({5, -40});  // 306 points above the bottom: value 306
    EXPECT_EQ(v.dispRange().y, 306);
    EXPECT_EQ(v.lutRange().x, 0);
    EXPECT_EQ(v.lutRange().y, 256);
}

TEST(LUTView, EqualLimitsWidenByOneOrStepTheMinimumDownAtTheLutMaximum)
{
    RuleView v;
    v.setLutRange({0, 255});
    v.setDispRange({10, 200});
    EXPECT_EQ(v.setDispMax(10), 256);
    EXPECT_EQ(v.dispRange().x, 10);
    EXPECT_EQ(v.dispRange().y, 11);
    v.setDispRange({0, 255});
    EXPECT_EQ(v.setDispMin(255), 256);
    EXPECT_EQ(v.dispRange().x, 254);
    EXPECT_EQ(v.dispRange().y, 255);
}

TEST(LUTView, LutLimitDragStepsWithEveryEventAndNeverCutsTheDisplayRange)
{
    LUTView v;
    v.setLutRange({0, 255});
    v.setDispRange({50, 200});
    ASSERT_TRUE(v.mouseDown({5, 10}, 1));  // on the top: the LUT maximum
    ASSERT_TRUE(v.isLutMax);
    v.mouseDragged({5, 10});  // position 256 from the current range: 256
    EXPECT_EQ(v.lutRange().y, 256);
    v.mouseDragged({5, 10});  // the current range is used again: it keeps growing
    EXPECT_GT(v.lutRange().y, 256);
    v.mouseDragged({5, 200});  // far down: held at the display maximum
    EXPECT_EQ(v.lutRange().y, 200);
    EXPECT_EQ(v.lutRange().x, 0);

    ASSERT_TRUE(v.mouseDown({5, 266}, 1));
    ASSERT_TRUE(v.isLutMin);
    v.mouseDragged({5, 100});  // upward past the display minimum
    EXPECT_EQ(v.lutRange().x, 50);
    v.mouseDragged({5, 466});  // below the start: the minimum drops
    EXPECT_LT(v.lutRange().x, 50);
}

TEST(LUTView, DelegateHearsDisplayDragStepsAndMouseUp)
{
    struct Counter : LUTView::Delegate {
        int changing = 0, up = 0;
        void lutViewChanging(LUTView&) override { ++changing; }
        void lutViewMouseUp(LUTView&) override { ++up; }
    } counter;
    LUTView v;
    v.delegate = &counter;
    v.setDispRange({0, 255});
    ASSERT_FALSE(v.mouseDown({30, 140}, 1));  // off every limit: no drag
    ASSERT_TRUE(v.mouseDown({5, v.lutBeltMax()}, 1));
    v.mouseDragged({5, 100});
    v.mouseDragged({5, 90});
    v.mouseUp();
    EXPECT_EQ(counter.changing, 2);
    EXPECT_EQ(counter.up, 1);
}

QImage drawBelt(LUTView& v)
{
    QImage image(40, 276, QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        kv::QtImageCanvas canvas(image);
        canvas.setShouldAntialias(false);
        v.drawRect(canvas);
    }
    return image;
}

TEST(LUTView, InvertedTableDrawsTheLastEntryAtTheBottomRow)
{
    kv::qt::testing::app();
    LUTView v;
    v.setClut(rampLut());
    v.setLutRange({0, 255});
    v.setDispRange({0, 255});
    v.setInverted(true);
    const QColor bottom = drawBelt(v).pixelColor(7, 264);
    EXPECT_GT(bottom.red(), 240);  // entry 255: full red, no green
    EXPECT_LT(bottom.green(), 15);
    v.setDispRange({5, 5});  // an empty display range draws no rows
    EXPECT_EQ(drawBelt(v).pixelColor(7, 140), QColor(Qt::white));
}

TEST(LUTView, BeltWithLimitsMatchesGoldenImage)
{
    kv::qt::testing::app();
    LUTView v;
    v.setClut(rampLut());
    v.setLutRange({0, 1000});
    v.setDispRange({200, 700});
    const QImage image = drawBelt(v);
    const std::string path = std::string(KD_TEST_DATA_DIR) + "/lut_belt_golden.png";
    if (std::getenv("KD_UPDATE_GOLDEN")) {
        image.save(QString::fromStdString(path));
        GTEST_SKIP() << "golden image written to " << path;
    }
    QImage golden(QString::fromStdString(path));
    ASSERT_FALSE(golden.isNull()) << path;
    EXPECT_EQ(golden.convertToFormat(QImage::Format_ARGB32), image);
}

} // namespace
