#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cmath>

#include "foundation/Pref.h"
#include "foundation/tests/PrefTestSupport.h"
#include "image/document/BioImageShowGrid.h"
#include "image/document/BioImageView.h"
#include "platform/host.h"
#include "platform/qt/qtCanvas.h"

namespace {

// A grid whose held modifier keys the test chooses.
struct TestGrid : BioImageShowGrid {
    using BioImageShowGrid::BioImageShowGrid;
    unsigned held = 0;
    unsigned heldModifiers() const override { return held; }
};

// An image shown in a view at zoom 100 with the view covering it.
struct Shown {
    BioImage im{1};
    BioImageView view;
    Shown()
    {
        view.setImage(&im);
        im.imageViewCore = &view;
        view.setGeometry({0, 0, 400, 400}, {0, 0, 400, 400});
    }
    ~Shown() { im.imageViewCore = nullptr; }
};

vec2<double> mark(const BioImageShowGrid& g, int i, int j) { return *g.dots().row(j).at(i); }

TEST(ImageGrid, MarkPositionsAndRotationAboutTheCentre)
{
    OwnPrefs prefs;
    BioImage im{1};
    BioImageShowGrid g(&im);
    ASSERT_EQ(g.colN, 3);
    ASSERT_EQ(g.interval, 100);
    const double at[] = {25, 125, 225};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            EXPECT_DOUBLE_EQ(mark(g, i, j).x, at[i]);
            EXPECT_DOUBLE_EQ(mark(g, i, j).y, at[j]);
        }
    g.rotationRad = M_PI / 2;
    EXPECT_NEAR(mark(g, 1, 1).x, 125, 1e-9);
    EXPECT_NEAR(mark(g, 1, 1).y, 125, 1e-9);
    EXPECT_NEAR(mark(g, 0, 0).x, 225, 1e-9);  // the top-left mark turns to the top right
    EXPECT_NEAR(mark(g, 0, 0).y, 25, 1e-9);
    // A 4 x 2 grid is row-major with 4 marks a row.
    g.rotationRad = 0;
    g.colN = 4;
    g.rowN = 2;
    EXPECT_EQ(g.dots().count(), 8);
    EXPECT_DOUBLE_EQ(mark(g, 3, 1).x, 325);
    EXPECT_DOUBLE_EQ(mark(g, 3, 1).y, 125);
}

TEST(ImageGrid, HitTestMarksAndLinesWhetherDrawnOrNot)
{
    OwnPrefs prefs;
    BioImage im{1};
    BioImageShowGrid g(&im);  // mark size 5: hits within 3.5 pixels
    struct Case {
        vec2<double> p;
        int hit;
    };
    const Case cases[] = {{{25, 25}, 1}, {{127, 127}, 1}, {{25, 75}, 2}, {{175, 228}, 2}, {{75, 75}, 0}, {{25, 300}, 0}};
    for (const Case& k : cases)
        EXPECT_EQ(g.testMouse(k.p), k.hit) << k.p.x << "," << k.p.y;
}

// The hit tolerance is 0.7 of the mark size: with marks of 10 a point 6.5
// from a mark or a line hits, one 7.5 away does not.
TEST(ImageGrid, HitsWithinSevenTenthsOfTheMarkSize)
{
    OwnPrefs prefs;
    BioImage im{1};
    BioImageShowGrid g(&im);
    g.markSize = 10;
    struct Case {
        vec2<double> p;
        int hit;
    };
    const Case cases[] = {
        {{25, 18.5}, 1},    // above the top-left mark, beyond the ends of its lines
        {{25, 17.5}, 0},
        {{225, 231.5}, 1},  // below the bottom-right mark
        {{225, 232.5}, 0},
        {{75, 31.5}, 2},    // below the top row line, between two marks
        {{75, 32.5}, 0},
        {{131.5, 175}, 2},  // right of the middle column line
        {{132.5, 175}, 0},
    };
    for (const Case& k : cases)
        EXPECT_EQ(g.testMouse(k.p), k.hit) << k.p.x << "," << k.p.y;
}

// Shift-dragging counts the pointer's distance from the centre in whole pixels,
// the squared distance cut to an integer before its root: from the centre
// (125.2, 125.4) the pixel (100, 159) lies 42 pixels away in exact figures, but
// its squared distance in doubles is 1763.9999999999998, so 41 pixels count;
// the pixel (113, 146) lies 23.9 pixels away and counts 23.
TEST(ImageGrid, ShiftDragCountsWholePixelsOfTheCutSquaredDistance)
{
    OwnPrefs prefs;
    Shown s;
    TestGrid g(&s.im);
    g.shift = {25.2, 25.4};
    const struct {
        vec2<int> pointer;
        double pixels;
    } cases[] = {{{100, 159}, 41}, {{113, 146}, 23}};
    for (const auto& c : cases) {
        g.interval = 100;
        g.held = 0;
        // On the middle column line, 20.6 below the centre.
        s.view.setMouseLocation({125, 146});
        ASSERT_TRUE(g.mouseDownInImage({125.2, 146}));
        g.held = kv::host::ModShift;
        s.view.setMouseLocation({double(c.pointer.x), double(c.pointer.y)});
        ASSERT_TRUE(g.mouseDraggedInImage());
        EXPECT_NEAR(g.interval, 100 * c.pixels / 20.6, 1e-9) << c.pointer.x << "," << c.pointer.y;
        g.mouseUpInImage();
        g.shift = {25.2, 25.4};
    }
}

TEST(ImageGrid, DraggingMovesScalesAboutTheCentreAndRotates)
{
    OwnPrefs prefs;
    Shown s;
    TestGrid g(&s.im);
    // Shift-drag from 50 to 100 pixels from the centre (125, 125) doubles the spacing.
    s.view.setMouseLocation({175, 125});
    ASSERT_TRUE(g.mouseDownInImage({175, 125}));
    g.held = kv::host::ModShift;
    s.view.setMouseLocation({225, 125});
    ASSERT_TRUE(g.mouseDraggedInImage());
    EXPECT_DOUBLE_EQ(g.interval, 200);
    EXPECT_DOUBLE_EQ(mark(g, 1, 1).x, 125);
    EXPECT_DOUBLE_EQ(mark(g, 1, 1).y, 125);
    EXPECT_DOUBLE_EQ(mark(g, 0, 0).x, -75);
    EXPECT_TRUE(g.mouseUpInImage());
    EXPECT_FALSE(g.mouseDraggedInImage());  // no drag after the mouse-up

    // Option-drag a quarter turn around the centre.
    g.interval = 100;
    g.shift = {25, 25};
    ASSERT_TRUE(g.mouseDownInImage({175, 125}));
    g.held = kv::host::ModOption;
    s.view.setMouseLocation({125, 175});
    g.mouseDraggedInImage();
    EXPECT_NEAR(g.rotationRad, M_PI / 2, 1e-9);
    g.mouseUpInImage();

    // A plain drag moves the grid.
    g.rotationRad = 0;
    g.held = 0;
    ASSERT_TRUE(g.mouseDownInImage({25, 25}));
    s.view.setMouseLocation({35, 45});
    g.mouseDraggedInImage();
    EXPECT_DOUBLE_EQ(g.shift.x, 35);
    EXPECT_DOUBLE_EQ(g.shift.y, 45);
    // Off the grid nothing starts.
    g.mouseUpInImage();
    EXPECT_FALSE(g.mouseDownInImage({300, 390}));
}

TEST(ImageGrid, SpacingTextArchiveAndDrawing)
{
    OwnPrefs prefs;
    BioImage im{1};
    BioImageShowGrid g(&im);
    EXPECT_EQ(g.intervalAndAngleString(), "interval: 100, angle:0.0˚");
    im.scaleBar.pixelSizeUm = 0.5f;
    EXPECT_EQ(g.intervalAndAngleString(), "interval: 50.0 µm, angle:0.0˚");

    g.rotationRad = 0.25;
    g.withLine = true;
    g.shift = {10, 20};
    g.color = {0, 1, 0, 1};
    const std::unique_ptr<BioImageShowGrid> back = BioImageShowGrid::initWithCoder(g.encodeWithCoder());
    EXPECT_EQ(back->colN, 3);
    EXPECT_EQ(back->rotationRad, 0.25);
    EXPECT_TRUE(back->withLine);
    EXPECT_EQ(back->shift.y, 20);
    EXPECT_EQ(back->color, g.color);
    EXPECT_EQ(back->img(), nullptr);

    // Drawn at zoom 200: marks at 2 x their pixel position; lines only when asked.
    g.rotationRad = 0;
    g.shift = {25, 25};
    g.color = {1, 0, 0, 1};
    im.zoomPercent = 200;
    for (bool lines : {false, true}) {
        g.withLine = lines;
        QImage target(500, 500, QImage::Format_ARGB32_Premultiplied);
        target.fill(Qt::black);
        {
            QPainter p(&target);
            kv::QtCanvas c(p);
            g.drawInImage(c, {0, 0});
        }
        EXPECT_EQ(qRed(target.pixel(250, 250)), 255);
        EXPECT_EQ(qRed(target.pixel(450, 50)), 255);
        EXPECT_EQ(qRed(target.pixel(150, 50)) > 0, lines) << lines;
        EXPECT_EQ(qRed(target.pixel(150, 150)), 0);
    }

    // A vertical aspect of 50 % halves the marks' heights in the view, not their x.
    im.zoomPercent = 100;
    im.aspectPercent = 50;
    g.withLine = false;
    QImage target(300, 300, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::black);
    {
        QPainter p(&target);
        kv::QtCanvas c(p);
        g.drawInImage(c, {0, 0});
    }
    EXPECT_EQ(qRed(target.pixel(125, 62)), 255);  // mark (1, 1) at (125, 62.5)
    EXPECT_EQ(qRed(target.pixel(225, 112)), 255); // mark (2, 2) at (225, 112.5)
    EXPECT_EQ(qRed(target.pixel(125, 125)), 0);
    EXPECT_EQ(qRed(target.pixel(225, 225)), 0);
}

} // namespace

#include <QLineEdit>

#include "DialogTesting.h"
#include "foundation/messageT.h"
#include "image/tests/KeptState.h"

namespace {

using namespace dialogtesting;

TEST(ImageGrid, TheGridCommandKeepsAnAcceptedGridAndDropsACancelledNewOne)
{
    keptstate::KeptUserInterface keptUi;
    dialogtesting::installDialogHosts();
    OwnPrefs prefs;
    BioImage im(1);
    messageT grid;
    grid.code = 31012;

    soonSteps("BioImageShowGrid", {[] { click("BioImageShowGrid", "cancel"); }});
    im.message(&grid);
    EXPECT_EQ(im.showGrid, nullptr);

    soonSteps("BioImageShowGrid", {[] {
                  child<QLineEdit>("BioImageShowGrid", "interval")->setText("40");
                  click("BioImageShowGrid", "ok");
              }});
    im.message(&grid);
    auto* g = dynamic_cast<BioImageShowGrid*>(im.showGrid.get());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->interval, 40);
    EXPECT_EQ(Pref(kv::Value("BioImageShowGrid_Interval")).doubleForKey(0), 40);

    // Shown now: the dialog's second button erases it.
    soonSteps("BioImageShowGrid", {[] {
                  auto* erase = child<QAbstractButton>("BioImageShowGrid", "cancel");
                  ASSERT_NE(erase, nullptr);
                  EXPECT_EQ(erase->text(), "Erase");
                  erase->click();
              }});
    im.message(&grid);
    EXPECT_EQ(im.showGrid, nullptr);
}

} // namespace
