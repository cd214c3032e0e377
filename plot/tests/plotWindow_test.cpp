// The plot window: the exchange of ranges with the graph's axes, the toolbar
// commands, the message that collects visible plot windows, and the hand tool.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMouseEvent>

#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "plot/graph/PlotWindowNS.h"

namespace {

// Stands in for a real window's data: the displayed ranges are plain fields, with x.x the start
// and x.y the end, and the data ranges are fixed. The two toolbar actions just count their calls,
// so a test can see that a command arrived once.
struct TestPlotWindow : PlotWindowT {
    vec2<double> x{0, 10}, y{0, 1};
    int autoscaled = 0, shownAll = 0;
    vec2<double> displayedXRange() override { return x; }
    void setDisplayedXStart(double v) override { x.x = v; }
    void setDisplayedXEnd(double v) override { x.y = v; }
    vec2<double> dataXRange() override { return {-5, 20}; }
    std::string xUnitText() override { return "s"; }
    void showAllX() override { ++shownAll; }
    vec2<double> displayedYRange() override { return y; }
    void setDisplayedYRange(double a, double b) override { y = {a, b}; }
    void autoscaleY() override { ++autoscaled; }
    vec2<double> dataYRange() override { return {-1, 2}; }
    cstring yUnitText() override { return cstring::initWithNSString("mV"); }
};

TEST(PlotWindow, HandToolPansBothRanges)
{
    // The arguments are the ranges at the press, the press point, the present point and the view's
    // width and height. 20 of 200 points across a range of 10 is 1, and 10 of 100 points across a
    // range of 1 is 0.1; both ends move by that amount against the drag, so the widths stay the
    // same.
    const PlotWindowT::Ranges r = PlotWindowT::handToolPan({0, 10, 0, 1}, {50, 50}, {70, 60}, 200, 100);
    EXPECT_DOUBLE_EQ(r.xStart, -1);
    EXPECT_DOUBLE_EQ(r.xEnd, 9);
    EXPECT_DOUBLE_EQ(r.yLow, -0.1);
    EXPECT_DOUBLE_EQ(r.yHigh, 0.9);
    // A view of no size has no scale to divide by, so the ranges come back unchanged.
    const PlotWindowT::Ranges none = PlotWindowT::handToolPan({0, 10, 0, 1}, {50, 50}, {70, 60}, 0, 0);
    EXPECT_EQ(none.xStart, 0);
    EXPECT_EQ(none.yHigh, 1);
}

TEST(PlotWindow, RangesGoToTheAxesUntilTheUserChangesAnAxis)
{
    kv::qt::testing::app();
    TestPlotWindow w;
    graph::Graph g(nullptr);
    bool changed = false;
    // With the flag false the window is the source: its ranges, data limits and units are written
    // to the axes. The axis keeps a start and a width, so 0 to 10 becomes a dispWidth of 10.
    w.updateDispRange(g, changed);
    graph::Axis& x = *g.xaxes.at(0);
    graph::Axis& y = *g.yaxes.at(0);
    EXPECT_EQ(x.dispStart, 0);
    EXPECT_EQ(x.dispWidth, 10);
    EXPECT_EQ(x.dataMin, -5);
    EXPECT_EQ(x.unit.text, "s");
    EXPECT_EQ(y.dataMax, 2);
    EXPECT_EQ(y.unit.text, "mV");

    graph::Axis::setDispRange(&x, 2, 4); // the user zooms in the graph view
    // With the flag true the direction turns round and the axis is read into the window. The flag
    // is passed by reference and is reset by the call; if it stayed true, the window's own later
    // changes would never reach the axis.
    changed = true;
    w.updateDispRange(g, changed);
    EXPECT_FALSE(changed);
    EXPECT_EQ(w.x.x, 2);
    EXPECT_EQ(w.x.y, 4);
    w.x = {1, 3};
    w.updateDispRange(g, changed); // the next drawing copies the window's range back
    EXPECT_EQ(x.dispStart, 1);
}

TEST(PlotWindow, ToolbarCommandsAndTheCollectMessage)
{
    kv::qt::testing::host();
    auto* w = new TestPlotWindow;
    auto* c = new PlotWindowNS;
    // The controller has to be tied to the window first: the collect message below answers with
    // w->nsWindowController.
    ASSERT_TRUE(c->initWithPlotWindow(w));
    // Commands 2 and 3 between them run autoscaleY() and showAllX() once each. An unknown command
    // answers false and runs neither.
    EXPECT_TRUE(w->doCommand(2));
    EXPECT_TRUE(w->doCommand(3));
    EXPECT_FALSE(w->doCommand(7));
    EXPECT_EQ(w->autoscaled, 1);
    EXPECT_EQ(w->shownAll, 1);
    ASSERT_EQ(w->topToolViewTags.count(), 4);
    EXPECT_EQ(w->topToolViewTags[3], 4);

    std::vector<windowControllerT*> visible;
    messageT m;
    m.code = msgCollectPlotWindows;
    // The message carries a pointer to the caller's list, and a visible window appends its
    // controller to it. The list must therefore outlive the message.
    m.objectRef = &visible;
    w->message(&m); // hidden: passes on to the window framework
    EXPECT_TRUE(visible.empty());
    c->widget()->resize(300, 200);
    // The window must really be on screen before the message is sent again, since a hidden one
    // does not add itself.
    ASSERT_TRUE(kv::qt::testing::showAndWait(c->widget()));
    EXPECT_EQ(w->message(&m), 0);
    ASSERT_EQ(visible.size(), 1u);
    EXPECT_EQ(visible[0], w->nsWindowController);

    // The hand tool dragged 20 points right and 10 down over a 200 x 100 core view.
    kv::qt::testing::pumpEvents(50);
    PlotWindowCoreView* core = c->plotview()->plotCoreView();
    // The size is set after the waiting events have run, so that a late layout does not replace
    // it. The expected ranges below hold for exactly 200 by 100.
    core->setGeometry(40, 20, 200, 100);
    PlotWindow_ClickButton* hand = c->button(4);
    const QPointF start = hand->rect().center();
    // sendEvent() delivers at once, so the ranges can be checked without waiting. The events go to
    // the hand button itself, where the drag begins, while the scale comes from the core view.
    auto send = [&](QEvent::Type type, QPointF local, Qt::MouseButtons buttons) {
        QMouseEvent e(type, local, hand->mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(hand, &e);
    };
    send(QEvent::MouseButtonPress, start, Qt::LeftButton);
    send(QEvent::MouseMove, start + QPointF(20, 10), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, start + QPointF(20, 10), Qt::NoButton);
    // The same numbers as in the test of handToolPan(), reached here through real mouse events
    // from the same ranges, 0 to 10 and 0 to 1.
    EXPECT_DOUBLE_EQ(w->x.x, -1);
    EXPECT_DOUBLE_EQ(w->x.y, 9);
    EXPECT_DOUBLE_EQ(w->y.x, -0.1);
    EXPECT_DOUBLE_EQ(w->y.y, 0.9);
    w->close();
}

// The toolbar's fit, whole-range and hand buttons show images in the text
// colour of the appearance, their titles kept as tool tips; the menu button
// keeps its title.
TEST(PlotWindow, TheToolbarButtonsShowImagesOfTheAppearance)
{
    kv::qt::testing::host();
    kv::qt::installDialogHost();
    // Builds a new window on each call, so that its icons are made under the appearance of that
    // moment. A failed ASSERT leaves just this lambda and not the test, which is why the list
    // sizes are checked again before they are indexed.
    auto seen = [](std::vector<double>& luminance) {
        auto* w = new TestPlotWindow;
        auto* c = new PlotWindowNS;
        ASSERT_TRUE(c->initWithPlotWindow(w));
        const char* titles[] = {"optimize", "optimize h", "hand"};
        for (long tag : {2L, 3L, 4L}) {
            auto* b = qobject_cast<QAbstractButton*>(wincNS::childWithTag(c->widget(), tag));
            ASSERT_NE(b, nullptr) << tag;
            EXPECT_FALSE(b->icon().isNull()) << tag;
            EXPECT_TRUE(b->text().isEmpty()) << tag;
            EXPECT_EQ(b->toolTip(), titles[tag - 2]) << tag;
            luminance.push_back(kv::qt::testing::iconLuminance(b->icon()));
        }
        EXPECT_FALSE(c->button(1)->text().isEmpty());
        w->close();
    };
    std::vector<double> light, dark;
    seen(light);
    {
        // The dark appearance is confined to this block. The light window was built and measured
        // before it.
        kv::qt::testing::DarkAppearance appearance;
        seen(dark);
    }
    ASSERT_EQ(light.size(), 3u);
    ASSERT_EQ(dark.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // Text is dark on a light appearance and light on a dark one, so the luminance has to lie
        // near opposite ends. An icon of one fixed colour would fail one of the two checks.
        EXPECT_LT(light[i], 0.3) << i;
        EXPECT_GT(dark[i], 0.7) << i;
    }
}

} // namespace
