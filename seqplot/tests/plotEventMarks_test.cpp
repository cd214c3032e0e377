// The sequence's event marks on its time-course plots, seen in the plot window
// as the program shows it: the arrows in the grabbed plot view, the label of a
// hovered mark, reshaping every arrow by a mark's handle, and the context menu
// over a mark.
#include <gtest/gtest.h>

#include <QCursor>
#include <QImage>
#include <QMouseEvent>
#include <QTest>
#include <cmath>
#include <cstring>

#include "foundation/Pref.h"
#include "foundation/log.h"
#include "foundation/menuT.h"
#include "platform/qt/testing/qtTesting.h"
#include "seqplot/SeqPlotBaseNS.h"
#include "seqplot/SeqPlots.h"

namespace {

// Eleven frames one second apart shown over 0..10 s; two ROIs whose traces run
// low in the plot, below the arrows. Three marks: an event mark at 2.5 s in
// colour 1 (red), a skipped one at 5 s in colour 3 (blue) and a comment mark at
// 7.5 s (colour 0, grey). The arrows are 8 wide with barbs of 8 each side,
// hanging from 10 % of the view's height over 60 % of it, the last 30 % of that
// being the head.
class MarkedPlot : public ::testing::Test {
protected:
    void SetUp() override
    {
        PrefStore::setCurrent(&store);
        kv::qt::testing::host();
        installSeqPlots();
        installSeqPlotWindows();
        seq = std::make_unique<SeqImage>();
        ASSERT_EQ(seq->setupFormat({1, 1}, 2, 8, 8, 1, 11, 1), 0);
        seq->fixedInterval = 1000;
        seq->rois().plist.appendCopy(new Roi(rectT<double>(0, 0, 2, 2)));
        seq->rois().plist.appendCopy(new Roi(rectT<double>(4, 4, 2, 2)));
        plot = dynamic_cast<RawPlotCommon*>(seq->raw1Plot.get());
        ASSERT_NE(plot, nullptr);
        ASSERT_EQ(plot->allocateValues(true), 0);
        for (int f = 0; f < 11; ++f) {
            plot->setStoredValue(0, f, 0, 0.5f);
            plot->setStoredValue(1, f, 0, 1.0f);
        }
        seq->timeWindowStart = 0;
        seq->timeWindowEnd = 10;
        ASSERT_EQ(plot->openWindow(true), 0);
        ns = dynamic_cast<SeqPlotBaseNS*>(plot->controller());
        ASSERT_NE(ns, nullptr);
        core = ns->plotview()->plotCoreView();
        ASSERT_TRUE(kv::qt::testing::showAndWait(core->window()));
        kv::qt::testing::pumpEvents(20);
        plot->autoTimeRangePending = plot->autoValueRangePending = false;
        seq->timeWindowStart = 0;
        seq->timeWindowEnd = 10;
        plot->setDisplayedYRange(0, 10);
        W = core->width();
        H = core->height();
        ASSERT_GT(W, 150);
        ASSERT_GT(H, 80);
        Pref("ElOp_EventMarks_w").setValue(kv::Value(8.0 / W));
        Pref("ElOp_EventMarks_h").setValue(kv::Value(0.6));
        Pref("ElOp_EventMarks_ah").setValue(kv::Value(0.3));
        Pref("ElOp_EventMarks_aw").setValue(kv::Value(1.0));
        Pref("ElOp_EventMarks_yb").setValue(kv::Value(0.1));
        plain = grab();
        seq->eventMarks.append(ElOp::EventMark{2.5, 0, 1, false, -1});
        seq->eventMarks.append(ElOp::EventMark{5, 0, 3, true, -1});
        std::strcpy(seq->comment, "mark7.5sec");
        plot->invalidate(nullptr);
    }
    void TearDown() override
    {
        if (plot)
            plot->windowT::close();
        SeqPlotBase::windowMaker = nullptr;
        seq.reset();
        PrefStore::setCurrent(nullptr);
    }
    QImage grab()
    {
        kv::qt::testing::pumpEvents(5);
        return core->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    // The outline of the arrow at time t with the sizes now stored: x relative
    // to the view, y down from its top (P0 ... P6 as the marks' shape lists them).
    struct Outline {
        double x, w, aw, yb, top, headBase;
        QPoint at(double dx, double y) const { return QPoint(int(std::floor(x + dx)), int(std::floor(y))); }
    };
    Outline outline(double t)
    {
        const double w = std::max(W * Pref("ElOp_EventMarks_w").doubleForKey(0), 2.0);
        const double h = std::max(H * Pref("ElOp_EventMarks_h").doubleForKey(0), 10.0);
        const double ah = std::max(h * Pref("ElOp_EventMarks_ah").doubleForKey(0), 2.0);
        const double aw = std::max(w * Pref("ElOp_EventMarks_aw").doubleForKey(1), 1.0);
        const double yb = H * Pref("ElOp_EventMarks_yb").doubleForKey(0);
        return {plot->xOfTime(t, plot->plotRect()), w, aw, yb, yb + h, yb + h - ah};
    }
    // Sends a mouse event to the plot's view as the toolkit delivers it.
    void mouse(QEvent::Type type, QPoint p, Qt::MouseButtons buttons)
    {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, QPointF(p), core->mapToGlobal(QPointF(p)), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(core, &e);
    }
    static QColor blended(QColor over, double alpha, QColor under)
    {
        auto mix = [&](int a, int b) { return int(std::lround(alpha * a + (1 - alpha) * b)); };
        return QColor(mix(over.red(), under.red()), mix(over.green(), under.green()), mix(over.blue(), under.blue()));
    }
    static bool near(QColor a, QColor b, int tolerance = 2)
    {
        return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
               std::abs(a.blue() - b.blue()) <= tolerance;
    }

    PrefStore store;
    std::unique_ptr<SeqImage> seq;
    RawPlotCommon* plot = nullptr;
    SeqPlotBaseNS* ns = nullptr;
    QWidget* core = nullptr;
    int W = 0, H = 0;
    QImage plain;  // the view before the marks came
};

}  // namespace

TEST_F(MarkedPlot, ArrowsFillTheirOutlineInTheMarksColours)
{
    const QImage image = grab();
    const QColor grey(128, 128, 128);
    struct Case {
        double t;
        QColor colour;
        double alpha;
    };
    const Case cases[] = {{2.5, QColor(255, 0, 0), 1}, {5, QColor(0, 0, 255), 0.3}, {7.5, grey, 1}};
    for (const Case& c : cases) {
        const Outline o = outline(c.t);
        // Just inside the outline: the shaft's top corners (P0, P1), its sides
        // above the head (P6, P2), the barbs (P5, P3) and the tip (P4).
        const QPoint inside[] = {o.at(-o.w / 2 + 1, o.yb + 1),           o.at(o.w / 2 - 1, o.yb + 1),
                                 o.at(-o.w / 2 + 1, o.headBase - 2),     o.at(o.w / 2 - 1, o.headBase - 2),
                                 o.at(-o.w / 2 - o.aw + 2, o.headBase + 1), o.at(o.w / 2 + o.aw - 2, o.headBase + 1),
                                 o.at(0, o.top - 2)};
        for (const QPoint& p : inside)
            EXPECT_TRUE(near(QColor(image.pixel(p)), blended(c.colour, c.alpha, QColor(plain.pixel(p)))))
                << c.t << " s at " << p.x() << "," << p.y() << ": " << QColor(image.pixel(p)).name().toStdString();
        // Just outside: beside the shaft, beyond the barbs, above the base, below the tip.
        const QPoint outside[] = {o.at(-o.w / 2 - 2, o.yb + 3),         o.at(o.w / 2 + 2, o.yb + 3),
                                  o.at(-o.w / 2 - o.aw - 2, o.headBase + 1), o.at(o.w / 2 + o.aw + 2, o.headBase + 1),
                                  o.at(0, o.yb - 2),                    o.at(0, o.top + 2)};
        for (const QPoint& p : outside)
            EXPECT_EQ(image.pixel(p), plain.pixel(p)) << c.t << " s at " << p.x() << "," << p.y();
    }
}

TEST_F(MarkedPlot, HoveringAMarkShowsItsLabelAndDrawsItBrightenedWithItsHandles)
{
    const Outline o = outline(7.5);
    const QPoint shaft = o.at(0, (o.yb + o.headBase) / 2);
    mouse(QEvent::MouseMove, shaft, Qt::NoButton);
    EXPECT_EQ(plot->markLabel, "7.5s/0");
    const QImage image = grab();
    // The comment mark's grey times 1.5, opaque, with a handle circle round the tip.
    EXPECT_TRUE(near(QColor(image.pixel(shaft)), QColor(191, 191, 191))) << QColor(image.pixel(shaft)).name().toStdString();
    bool handle = false;
    for (int dx = -4; dx <= 4; ++dx)
        handle = handle || near(QColor(image.pixel(o.at(dx, o.top + 3))), QColor(191, 191, 191));
    EXPECT_TRUE(handle) << "the tip's handle below the tip";
    // The label's placard, 30 left of the tip and 10 below it.
    const QColor placard(image.pixel(o.at(-30 + 2, o.top + 10 + 2)));
    EXPECT_GT(placard.red(), 200);
    EXPECT_LT(placard.blue(), 180);

    // The event mark gives its time, colour and number, and the skipped one says so.
    mouse(QEvent::MouseMove, outline(2.5).at(0, (o.yb + o.headBase) / 2), Qt::NoButton);
    EXPECT_EQ(plot->markLabel, "2.5s/2/1 ");
    mouse(QEvent::MouseMove, outline(5).at(0, (o.yb + o.headBase) / 2), Qt::NoButton);
    EXPECT_EQ(plot->markLabel, "5.0s/4/2  (skip)");
    // Off the marks the label goes and nothing is highlighted.
    mouse(QEvent::MouseMove, QPoint(W / 2 + 20, int(o.yb) + 3), Qt::NoButton);
    EXPECT_EQ(plot->markLabel, "");
    EXPECT_EQ(seq->eventMarks.selectedIndex, -1);
}

TEST_F(MarkedPlot, DraggingATipLengthensEveryArrowAndStoresTheFractions)
{
    const Outline before = outline(2.5);
    const QPoint tip = before.at(0, before.top);
    mouse(QEvent::MouseButtonPress, tip, Qt::LeftButton);
    EXPECT_EQ(SeqPlotCurFrame::drag.mode, SeqPlotCurFrame::dragEventMarks);
    mouse(QEvent::MouseMove, tip + QPoint(0, 12), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, tip + QPoint(0, 12), Qt::NoButton);
    EXPECT_EQ(SeqPlotCurFrame::drag.mode, SeqPlotCurFrame::dragNone);
    const double h = before.top - before.yb, ah = before.top - before.headBase;
    EXPECT_NEAR(Pref("ElOp_EventMarks_h").doubleForKey(0), (h + 12) / H, 1e-9);
    EXPECT_NEAR(Pref("ElOp_EventMarks_ah").doubleForKey(0), (ah + 12) / (h + 12), 1e-9);
    EXPECT_NEAR(Pref("ElOp_EventMarks_w").doubleForKey(0), 8.0 / W, 1e-9);
    EXPECT_NEAR(Pref("ElOp_EventMarks_yb").doubleForKey(0), 0.1, 1e-9);
    // The head's base stays where it was; every arrow now reaches 12 further down.
    const Outline after = outline(7.5);
    EXPECT_NEAR(after.headBase, before.headBase, 1e-9);
    plot->invalidate(nullptr);
    const QImage image = grab();
    EXPECT_TRUE(near(QColor(image.pixel(after.at(0, before.top + 3))), QColor(128, 128, 128)));
    EXPECT_EQ(image.pixel(after.at(0, after.top + 2)), plain.pixel(after.at(0, after.top + 2)));
}

TEST_F(MarkedPlot, TheContextMenuOverAMarkHoldsItsColourAndTheListing)
{
    kv::host::Menu* m = plot->contextualMenu ? plot->contextualMenu->nsMenu : nullptr;
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->delegate(), nullptr);
    auto titles = [&] {
        m->delegate()->menuNeedsUpdate(m);
        std::vector<std::string> out;
        for (int i = 0; i < m->itemCount(); ++i)
            out.push_back(m->item(i)->title());
        return out;
    };
    const Outline o = outline(2.5);
    QCursor::setPos(core->mapToGlobal(o.at(0, (o.yb + o.headBase) / 2)));
    EXPECT_EQ(titles(), (std::vector<std::string>{"arrow color...", "log info"}));
    EXPECT_EQ(m->item(0)->tag(), 31026);
    EXPECT_EQ(m->item(1)->tag(), 31020);

    struct Collect : kv::log::Sink {
        void write(std::string_view t) override { text += t; }
        std::string text;
    } log;
    kv::log::Sink* before = kv::log::setSink(&log);
    m->delegate()->menuItemChosen(m->item(1));
    kv::log::setSink(before);
    EXPECT_EQ(log.text, seq->eventMarks.logText(seq->plotTimeUnit));
    EXPECT_NE(log.text.find("time marks ["), std::string::npos);

    // "arrow color..." recolours the mark's colour index with the picked colour.
    ElOp::EventMarks::colorPicker() = [](const kv::Color&) { return std::optional<kv::Color>(kv::Color{0, 1, 0, 1}); };
    m->delegate()->menuNeedsUpdate(m);
    m->delegate()->menuItemChosen(m->item(0));
    ElOp::EventMarks::colorPicker() = nullptr;
    EXPECT_EQ(ElOp::EventMarks::colors(1)[1], (kv::Color{0, 1, 0, 1}));

    // Elsewhere the plot's own menu.
    QCursor::setPos(core->mapToGlobal(QPoint(W / 2 + 20, int(o.yb) + 3)));
    const std::vector<std::string> others = titles();
    EXPECT_EQ(std::count(others.begin(), others.end(), "arrow color..."), 0);
    EXPECT_EQ(std::count(others.begin(), others.end(), "Analyze..."), 1);
}
