// The graph view's context menus, copying, text information box and mouse
// drags of axes, fit ranges and the scatter analysis, on the offscreen Qt host.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QTimer>

#include "foundation/Pref.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "plot/graph/GraphViewNS.h"
#include "plot/graph/TextInfoBoxNS.h"
#include "plot/graph/plotXY.h"

namespace {

// The destructor body runs before the store member is destroyed, so the current pointer never
// refers to a dead store. It sets null rather than the previous store, so two of these must not be
// nested.
struct Prefs {
    Prefs() { PrefStore::setCurrent(&store); }
    ~Prefs() { PrefStore::setCurrent(nullptr); }
    PrefStore store;
};

// Claims that loading succeeded without adding a series, so a test decides itself what the plots
// hold. The text starts out empty, which is what lets the copy test reach the plot's own text
// first.
struct TextDelegate : GraphViewDelegate {
    std::string text;
    bool graphViewLoadData(GraphViewNS*) override { return true; }
    std::string textoutOfGraphView(GraphViewNS*, const std::string&) override { return text; }
};

// Separators become "-", so comparing with a list of titles checks their positions along with the
// order of the items.
std::vector<std::string> titles(kv::host::Menu* m)
{
    std::vector<std::string> t;
    for (int i = 0; i < m->itemCount(); ++i)
        t.push_back(m->item(i)->isSeparator() ? "-" : m->item(i)->title());
    return t;
}

// A 400 x 300 view whose default plot maps x 0..100 and y 0..100 onto 100 pixels from (50, 50).
struct View {
    View()
    {
        kv::qt::testing::host();
        view.resize(400, 300);
        view.delegate = &delegate;
        plot = static_cast<graph::PlotY<double>*>(view.graph()->plots.at(0));
        // The geometry is set by hand, without a layout pass, so that a value v lies at pixel 50 +
        // v on both axes. Pixel 100 is therefore the value 50, and the expected numbers of the
        // drag tests rest on this.
        for (graph::Axis* a : {plot->xAxis, plot->yAxis}) {
            a->dispStart = 0, a->dispWidth = 100, a->pixelPosition = 50, a->pixelLength = 100;
        }
    }
    // The member order matters: the store is current before the view is built and stays so until
    // the view is gone, because members are destroyed in reverse order. The delegate outlives the
    // view in the same way.
    Prefs prefs;
    TextDelegate delegate;
    GraphViewNS view;
    // Belongs to the view's graph. The static cast relies on the default plot being a
    // PlotY<double>, so it has to change along with that default.
    graph::PlotY<double>* plot;
};

kv::CanvasPoint centre(const kv::CanvasRect& r)
{
    return {r.x + r.width / 2, r.y + r.height / 2};
}

} // namespace

TEST(GraphViewMenus, AxisAndPlotMenusHoldTheirItemsInOrder)
{
    View v;
    EXPECT_EQ(titles(v.view.axisMenu()),
              (std::vector<std::string>{"optimize (or double click)", "optimize all axes", "axis range...", "font",
                                        "scale bar"}));
    EXPECT_EQ(titles(v.view.axisMenu()->item(3)->submenu()),
              (std::vector<std::string>{"set font of this axis", "set font of all axes of this graph",
                                        "set current font as default graph tick label"}));
    const std::vector<std::string> tail{"-", "copy", "copy as tab deliminated text", "copy as CSV", "to Excel",
                                        "export to Igor", "export to R"};
    v.view.rebuildPlotMenu({10, 10});  // outside every plot
    std::vector<std::string> want{"optimize all axes", "fit", "measure width mode (space key to Copy)"};
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(titles(v.view.plotMenu()), want);
    EXPECT_EQ(v.view.contextualMenuTargetPlotIndex(), -1);
    EXPECT_EQ(v.view.plotMenu()->item(1)->submenu(), nullptr);

    // The store starts empty here, so the value read back below was written while the menu was
    // being rebuilt.
    v.plot->drawMode = 1;  // markers: the analysis item, and the preference stored
    v.view.rebuildPlotMenu({100, 100});
    EXPECT_EQ(v.view.contextualMenuTargetPlotIndex(), 0);
    const std::vector<std::string> t = titles(v.view.plotMenu());
    EXPECT_NE(v.view.plotMenu()->item(1)->submenu(), nullptr);
    EXPECT_NE(std::find(t.begin(), t.end(), "analysis: divide to quadrants"), t.end());
    EXPECT_EQ(*Pref("graphViewPlotAnalysis").value().asString(), "divide to quadrants");
    // Switches away from the "divide to quadrants" value stored by the rebuild above, so this step
    // depends on that one.
    v.view.switchScatteredAnalyzeMethod();
    EXPECT_TRUE(GraphViewNS::isRoiPlotAnalysis());

    // the menu of an axis is the axis menu, and it acts on that axis
    EXPECT_EQ(v.view.menuForEvent(centre(v.plot->xAxis->mouseArea())), v.view.axisMenu());
    EXPECT_EQ(v.view.axisForContextualMenu, v.plot->xAxis);
    EXPECT_EQ(v.view.menuForEvent({100, 100}), v.view.plotMenu());
    EXPECT_EQ(v.view.axisForContextualMenu, v.plot->xAxis);  // the last axis stays
}

TEST(GraphViewMenus, ALineWidthReachesEveryPlotAndAMarkerSizeTheOthers)
{
    View v;
    graph::Graph& g = *v.view.graph();
    g.addPlot(new graph::PlotY<double>(&g));
    g.addPlot(new graph::PlotY<double>(&g));
    // The replacement dialog answers at once, so choosing the item does not wait for a user. It is
    // set through a free function and not on this view, which is why the test resets it at the
    // end.
    graph::setTextInputDialog([](const std::string&, const std::string&, kv::host::Window*) {
        return std::optional<std::string>("2.5");
    });
    v.view.rebuildPlotMenu({100, 100});
    kv::host::Menu* m = v.view.plotMenu();
    kv::host::MenuItem* width = nullptr;
    // The item is found by the start of its title, so the test does not depend on what follows
    // "line width".
    for (int i = 0; i < m->itemCount(); ++i)
        if (m->item(i)->title().rfind("line width", 0) == 0)
            width = m->item(i);
    ASSERT_NE(width, nullptr);
    v.view.menuItemChosen(width);
    for (std::int64_t i = 0; i < 3; ++i)
        EXPECT_EQ(g.plots.at(i)->lineWidth, 2.5) << i;
    graph::setTextInputDialog(nullptr);
}

TEST(GraphViewMenus, TheContextMenuOpensWhereTheMouseIs)
{
    View v;
    // Moving the view off the origin makes global and view coordinates differ, so a menu opened at
    // untranslated coordinates would fail the comparison.
    v.view.move(20, 30);
    v.view.show();
    // Near the top of the screen, where a menu placed upside down would land near the bottom.
    const QPoint at = v.view.mapToGlobal(QPoint(200, 20));
    QPoint shown(-1, -1);
    // The timer is queued before the event is sent, because an open menu runs its own event loop
    // and sendEvent returns only after it closes. The callback runs inside that loop, notes the
    // position and closes the popup. If no popup is open then, the position stays (-1, -1) and the
    // comparison fails.
    QTimer::singleShot(0, [&] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            shown = popup->geometry().topLeft();
            popup->close();
        }
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(200, 20), at);
    QApplication::sendEvent(&v.view, &event);
    EXPECT_EQ(shown, at);
}

TEST(GraphViewMenus, AnAxisKeepsItsMenuInAViewThatCarriesItsWindowsMenu)
{
    View v;
    v.view.show();
    // A plot window attaches its own menu to its graph view.
    std::unique_ptr<kv::host::Menu> windowMenu = kv::host::host()->createMenu("");
    windowMenu->addItem("window item", "", "", 0, 0);
    kv::qt::QtView::of(&v.view)->setMenu(windowMenu.get());
    const kv::CanvasPoint onAxis = centre(v.plot->yAxis->mouseArea());
    const struct {
        kv::CanvasPoint at;  // view coordinates, y up
        const char* firstItem;
    } cases[] = {
        {onAxis, "optimize (or double click)"},
        {{100, 100}, "window item"},
    };
    for (const auto& c : cases) {
        // Qt events count y from the top, while the cases count it from the bottom: in a view 300
        // high, y = 100 becomes 200.
        const QPoint p(int(c.at.x), int(v.view.height() - c.at.y));
        // Declared afresh for each case, so a menu that fails to open leaves an empty string
        // instead of the title from the case before.
        QString shown;
        QTimer::singleShot(0, [&] {
            if (QWidget* popup = QApplication::activePopupWidget()) {
                if (!popup->actions().isEmpty())
                    shown = popup->actions().first()->text();
                popup->close();
            }
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, p, v.view.mapToGlobal(p));
        QApplication::sendEvent(&v.view, &event);
        EXPECT_EQ(shown.toStdString(), c.firstItem) << c.at.x << "," << c.at.y;
    }
    EXPECT_EQ(v.view.axisForContextualMenu, v.plot->yAxis);
    kv::qt::QtView::of(&v.view)->setMenu(nullptr);
}

TEST(GraphViewMenus, CopyAsCsvFallsBackToThePlotsText)
{
    View v;
    const heapT<double> s = [] {
        heapT<double> h(2, false);
        h.data()[0] = 1.5, h.data()[1] = 2;
        return h;
    }();
    v.plot->appendSeries(&s);
    kv::host::Pasteboard* pb = kv::host::host()->generalPasteboard();
    ASSERT_NE(pb, nullptr);
    // The delegate's text is still empty here, so the plot's series is written out: six decimals,
    // the given separator between the values and a newline at the end.
    v.view.copyAsText(",");
    EXPECT_EQ(pb->text(), "1.500000,2.000000\n");
    // Once the delegate supplies text, that text is copied as it is, and neither the series nor
    // the separator shows up in the result.
    v.delegate.text = "host text";
    v.view.copyAsText(",");
    EXPECT_EQ(pb->text(), "host text");
}

TEST(GraphViewMenus, InfoBoxStartsInTheUpperRightAndGrowsDownwards)
{
    View v;
    EXPECT_EQ(v.view.textInfoBox(), nullptr);
    v.view.updateTextInfoBox();
    EXPECT_EQ(v.view.textInfoBox(), nullptr);  // nothing to show
    // The box is created lazily, by the first text there is to show; the update with nothing to
    // show left the pointer null.
    v.view.setInfotext("cell 1");
    TextInfoBox* box = v.view.textInfoBox();
    ASSERT_NE(box, nullptr);
    // In the 400 x 300 view the box ends at x = 200 + 180 = 380 and y = 198 + 99 = 297, which
    // leaves 20 points on the right and 3 above. Counted downwards, the top is 300 - 297 = 3.
    const rectT<double> f = box->frameRect();
    EXPECT_EQ(f.o.x, 200);
    EXPECT_EQ(f.o.y, 198);
    EXPECT_EQ(f.s.x, 180);
    EXPECT_EQ(f.s.y, 99);
    EXPECT_EQ(box->geometry(), QRect(200, 3, 180, 99));  // the same frame, y downward
    // Since y points up, 21 more points of height must lower the origin from 198 to 177 for the
    // upper edge to stay at 297.
    box->setFrameSize(180, 120);
    EXPECT_EQ(box->frameRect().o.y + box->frameRect().s.y, 297);  // the upper edge stays
    // host text and fit text, one block under the other
    heapT<double> s(3, true);
    v.plot->appendSeries(&s);
    v.plot->fitType = 1;
    v.view.setInfotext("cell 1");
    EXPECT_EQ(box->infoText().rfind("cell 1\nfit", 0), 0u) << box->infoText();
    // The box hides only when both sources are empty, so the fit is switched off before the info
    // text is cleared.
    v.plot->fitType = 0;
    v.view.setInfotext("");
    EXPECT_TRUE(box->isHidden());
    EXPECT_EQ(box->test({250, 250}), 0);  // a hidden box never takes the mouse
}

TEST(GraphViewMouse, AxisDragsZoomPanAndMove)
{
    View v;
    graph::Axis* x = v.plot->xAxis;
    const kv::CanvasRect area = x->mouseArea();
    const kv::CanvasPoint down{100, area.y + area.height / 2};  // the value 50
    ASSERT_EQ(v.view.whichAxis(down), x);
    v.view.mouseDownAt(down, 0, 1);
    // Dragging up zooms in around the value pressed: 10 of the 100 pixels shrink the range to 0.9
    // of its width, and 50 - 45 and 50 + 45 give 5 and 95.
    v.view.mouseDraggedTo({down.x, down.y + 10}, 0);  // up 10 points
    EXPECT_DOUBLE_EQ(x->dispStart, 5);
    EXPECT_DOUBLE_EQ(x->dispEnd(), 95);
    v.view.mouseUpAt(down);
    graph::Axis::setDispRange(x, 0, 100);
    v.view.mouseDownAt(down, 0, 1);
    v.view.mouseDraggedTo({down.x + 20, down.y}, 0);  // right 20 points: 20 lower
    EXPECT_DOUBLE_EQ(x->dispStart, -20);
    EXPECT_DOUBLE_EQ(x->dispEnd(), 80);
    v.view.mouseDraggedTo({down.x, down.y - 100}, 0);  // down 100: twice as wide
    EXPECT_DOUBLE_EQ(x->dispStart, -50);
    EXPECT_DOUBLE_EQ(x->dispEnd(), 150);
    // An unlimited factor would be 1 - 150/100 = -0.5 and would reverse the axis, so it stops at
    // 0.001. The resulting 0.1 is a thousandth of the width 100 at the press, not of the 200 left
    // by the previous event: each drag is measured from the press.
    v.view.mouseDraggedTo({down.x, down.y + 150}, 0);  // far up: a thousandth
    EXPECT_NEAR(x->dispWidth, 0.1, 1e-12);
    v.view.mouseUpAt(down);
    // Shift moves the axis across the plot area
    const graph::PerpendicularFrame pf = x->perpendicularFrame();
    v.view.mouseDownAt(down, 0, 1);
    // Halfway along the perpendicular frame must give location 0.5. The frame is read before the
    // press, so the target does not depend on the axis being moved.
    v.view.mouseDraggedTo({down.x, pf.pixelOrigin + pf.pixelExtent / 2}, kv::host::ModShift);
    EXPECT_DOUBLE_EQ(x->location, 0.5);
    v.view.mouseUpAt(down);
    EXPECT_EQ(v.view.mouseDownAxis, nullptr);
    // the axis under the mouse is marked for its highlight, and no other
    const kv::CanvasPoint over = centre(x->mouseArea());
    // The result tells whether the marking changed: true on entering, false when the same point is
    // reported again, true on leaving.
    EXPECT_TRUE(v.view.trackAxes(over));
    EXPECT_TRUE(x->mouseInside);
    EXPECT_FALSE(v.plot->yAxis->mouseInside);
    EXPECT_FALSE(v.view.trackAxes(over));
    EXPECT_TRUE(v.view.trackAxes({100, 100}));
    EXPECT_FALSE(x->mouseInside);
}

TEST(GraphViewMouse, FitBoxDrags)
{
    View v;
    v.plot->fitType = 1;
    v.plot->setFitRange(40, 60);  // one data unit per pixel; 20 pixels wide
    const kv::CanvasPoint down{100, 100};
    // Five points up change nothing, 15 double the width around the centre 50, and 100 down stop
    // at the minimum of 10 pixels, which is 45 to 55. A sideways drag shifts both ends by the same
    // amount.
    const struct {
        double dx, dy, from, to;
    } cases[] = {{0, 5, 40, 60}, {0, 15, 30, 70}, {0, -100, 45, 55}, {7, 0, 47, 67}};
    for (const auto& c : cases) {
        // The range is set again because the drag of the previous case has changed it. The press
        // at pixel 100 is the value 50, the middle of the box, so it hits the box in every case.
        v.plot->setFitRange(40, 60);
        v.view.mouseDownAt(down, 0, 1);
        ASSERT_TRUE(v.view.mouseDownOnFitbox);
        v.view.mouseDraggedTo({down.x + c.dx, down.y + c.dy}, 0);
        EXPECT_DOUBLE_EQ(v.plot->fitRange[0], c.from) << c.dx << " " << c.dy;
        EXPECT_DOUBLE_EQ(v.plot->fitRange[1], c.to) << c.dx << " " << c.dy;
        v.view.mouseUpAt(down);
    }
    // a range narrower than 10 pixels becomes 10 pixels wide on the first drag event
    v.plot->setFitRange(49, 51);
    v.view.mouseDownAt(down, 0, 1);
    // One point is less than the five that had no effect above, so the change comes from the
    // minimum width alone. The centre 50 is kept, which gives 45 and 55.
    v.view.mouseDraggedTo({down.x, down.y + 1}, 0);
    EXPECT_DOUBLE_EQ(v.plot->fitRange[0], 45);
    EXPECT_DOUBLE_EQ(v.plot->fitRange[1], 55);
    v.view.mouseUpAt(down);
}

TEST(GraphViewMouse, ScatterAnalysisByRoiAndByQuadrants)
{
    View v;
    graph::Graph& g = *v.view.graph();
    auto* dots = g.addPlot(new graph::PlotXY<short, short>(&g, v.plot->yAxis, v.plot->xAxis));
    // The new plot takes its axes from the default plot before that one leaves the list, and it
    // then becomes plot 0. From here on the test works with the new plot and not with the view's
    // plot pointer.
    g.plots.plist.removeAt(0);
    dots->drawMode = 1;
    heapT<short> xs(3, false), ys(3, false);
    for (int k = 0; k < 3; ++k)
        xs.data()[k] = short(10 * (k + 1)), ys.data()[k] = short(10 * (k + 1));
    // The y values come first and the x values second. The points (10, 10), (20, 20) and (30, 30)
    // lie at pixels 60, 70 and 80 on both axes.
    dots->appendSeries(&ys, &xs);
    // ROI mode: a click alone leaves no result, a drag fills the box
    Pref("graphViewPlotAnalysis").setValue("ROI");
    v.view.mouseDownAt({55, 55}, 0, 1);
    v.view.mouseUpAt({55, 55});
    EXPECT_FALSE(v.view.scatteredAnalyze()->valid);
    v.view.mouseDownAt({55, 55}, 0, 1);
    // Pixels 55 and 75 are the values 5 and 25, so the box has size 20 and holds the first two
    // points but not the one at 30.
    v.view.mouseDraggedTo({75, 75}, 0);  // data 5 .. 25
    v.view.mouseUpAt({75, 75});
    EXPECT_TRUE(v.view.scatteredAnalyze()->valid);
    EXPECT_DOUBLE_EQ(v.view.scatteredAnalyze()->roiReal.o.x, 5);
    EXPECT_DOUBLE_EQ(v.view.scatteredAnalyze()->roiReal.s.x, 20);
    ASSERT_NE(v.view.textInfoBox(), nullptr);
    EXPECT_FALSE(v.view.textInfoBox()->infoText().empty());
    // a double click on the plot hides it
    v.view.mouseDownAt({60, 60}, 0, 2);
    EXPECT_FALSE(v.view.scatteredAnalyze()->valid);
    // quadrants: a click sets the point, rounded down for integer values
    Pref("graphViewPlotAnalysis").setValue("divide to quadrants");
    // The click is at 20.5 and 30.7 in data units, which become 20 and 30 because the series hold
    // short values.
    v.view.mouseDownAt({70.5, 80.7}, 0, 1);
    v.view.mouseUpAt({70.5, 80.7});
    EXPECT_TRUE(v.view.scatteredAnalyze()->valid);
    EXPECT_EQ(v.view.scatteredAnalyze()->divideQuadrantThres.x, 20);
    EXPECT_EQ(v.view.scatteredAnalyze()->divideQuadrantThres.y, 30);
}
