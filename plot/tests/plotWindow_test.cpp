// The plot window: the exchange of ranges with the graph's axes, the toolbar
// commands, the message that collects visible plot windows, and the hand tool.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>

#include "platform/qt/testing/qtTesting.h"
#include "plot/graph/PlotWindowNS.h"

namespace {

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
    const PlotWindowT::Ranges r = PlotWindowT::handToolPan({0, 10, 0, 1}, {50, 50}, {70, 60}, 200, 100);
    EXPECT_DOUBLE_EQ(r.xStart, -1);
    EXPECT_DOUBLE_EQ(r.xEnd, 9);
    EXPECT_DOUBLE_EQ(r.yLow, -0.1);
    EXPECT_DOUBLE_EQ(r.yHigh, 0.9);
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
    ASSERT_TRUE(c->initWithPlotWindow(w));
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
    m.objectRef = &visible;
    w->message(&m); // hidden: passes on to the window framework
    EXPECT_TRUE(visible.empty());
    c->widget()->resize(300, 200);
    ASSERT_TRUE(kv::qt::testing::showAndWait(c->widget()));
    EXPECT_EQ(w->message(&m), 0);
    ASSERT_EQ(visible.size(), 1u);
    EXPECT_EQ(visible[0], w->nsWindowController);

    // The hand tool dragged 20 points right and 10 down over a 200 x 100 core view.
    kv::qt::testing::pumpEvents(50);
    PlotWindowCoreView* core = c->plotview()->plotCoreView();
    core->setGeometry(40, 20, 200, 100);
    PlotWindow_ClickButton* hand = c->button(4);
    const QPointF start = hand->rect().center();
    auto send = [&](QEvent::Type type, QPointF local, Qt::MouseButtons buttons) {
        QMouseEvent e(type, local, hand->mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(hand, &e);
    };
    send(QEvent::MouseButtonPress, start, Qt::LeftButton);
    send(QEvent::MouseMove, start + QPointF(20, 10), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, start + QPointF(20, 10), Qt::NoButton);
    EXPECT_DOUBLE_EQ(w->x.x, -1);
    EXPECT_DOUBLE_EQ(w->x.y, 9);
    EXPECT_DOUBLE_EQ(w->y.x, -0.1);
    EXPECT_DOUBLE_EQ(w->y.y, 0.9);
    w->close();
}

} // namespace
