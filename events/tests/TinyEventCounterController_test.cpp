// The event counter window: a live run on a simulated input on a virtual
// clock (the button, the light, the count, the rate, the plots), and a
// recording opened off-line from its file (title, no live controls, plots,
// the graph's save item).
#include "events/TinyEventCounterController.h"

#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/tests/PrefTestSupport.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageView.h"
#include "image/tests/DialogTesting.h"
#include "platform/panels.h"
#include "platform/qt/qtCanvas.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"
#include "plot/graph/plotXY.h"

namespace {

using Curve = graph::PlotXY<double, double>;

template <class W>
W* in(TinyEventCounterController& c, const char* name)
{
    return c.root ? c.root->findChild<W*>(name) : nullptr;
}

std::vector<std::string> menuTitles(TinyEventCounterController& c)
{
    std::unique_ptr<kv::host::Menu> m = kv::host::host()->createMenu("");
    c.graphViewAddMenuItem(c.speedGraph, m.get());
    std::vector<std::string> t;
    for (int i = 0; i < m->itemCount(); ++i)
        t.push_back(m->item(i)->title() + (m->item(i)->isEnabled() ? "" : " (off)"));
    return t;
}

}  // namespace

TEST(TinyEventCounterWindow, ALiveRunCountsTheSimulatedInputAndARecordingOpensOffLine)
{
    dialogtesting::installDialogHosts();
    OwnPrefs prefs;
    double now = 50;
    auto clock = [&now] { return now; };
    // Pulses from 0.5 s, 1.5 s and 4.0 s, each 0.2 s long.
    std::vector<double> edges{50.5, 50.7, 51.5, 51.7, 54.0, 54.2};
    TinyEventCounterController* c =
        TinyEventCounterController::initWithDevice(std::make_unique<SimulatedEventCounterDevice>(edges, clock), clock);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->isOnline());
    ASSERT_NE(in<QGroupBox>(*c, "onlineBox"), nullptr);
    EXPECT_FALSE(in<QGroupBox>(*c, "onlineBox")->isHidden());
    EXPECT_EQ(menuTitles(*c), std::vector<std::string>{"save... (off)"});
    c->doCommand(1);
    EXPECT_EQ(in<QPushButton>(*c, "startStop")->text(), "Stop");
    for (int k = 0; k < 450; ++k) {
        now += 0.01;
        c->timerProc();
    }
    kv::qt::testing::pumpEvents(10);
    EXPECT_EQ(in<QLabel>(*c, "countText")->text(), "6");
    EXPECT_EQ(in<QLabel>(*c, "speedText")->text(), "0.7");  // 2 pulses over the 3 s window at 4.0 s
    auto* rate = dynamic_cast<Curve*>(c->speedGraph->graph()->plots.at(0));
    auto* level = dynamic_cast<Curve*>(c->speedGraph->graph()->plots.at(1));
    ASSERT_TRUE(rate && level);
    EXPECT_FALSE(rate->isEmpty());
    EXPECT_EQ(level->pointCount(0, 0), 7);  // six changes and the present
    c->doCommand(1);
    EXPECT_EQ(in<QPushButton>(*c, "startStop")->text(), "Start");
    EXPECT_EQ(menuTitles(*c), std::vector<std::string>{"save..."});

    // Saved as a name that ends in the extension in capitals: written under
    // that name, the one the panel asked about, and no file beside it is.
    kdtest::TempFolder folder;
    {
        kv::ScriptedPanelHost panels;
        kdtest::UseAsCurrent<kv::PanelHost> current(panels);
        kdtest::writeFileBytes(folder.path("run 0.COUNTER.counter"), {'o', 'l', 'd'});
        panels.choose(folder.path("run 0.COUNTER"));
        ASSERT_EQ(c->saveAs(), 0);
        EXPECT_EQ(c->url, folder.path("run 0.COUNTER"));
        EXPECT_TRUE(std::filesystem::is_regular_file(folder.path("run 0.COUNTER")));
        EXPECT_EQ(kdtest::readFileBytes(folder.path("run 0.COUNTER.counter")), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    }
    // Saved, and opened again off-line: titled by its file, without the live controls.
    c->url = folder.path("run 1.counter");
    ASSERT_EQ(c->save(), 0);
    c->requestClose();
    kv::qt::testing::pumpEvents(10);
    TinyEventCounterController* off = TinyEventCounterController::initWithURL(folder.path("run 1.counter"));
    ASSERT_NE(off, nullptr);
    EXPECT_FALSE(off->isOnline());
    EXPECT_TRUE(in<QGroupBox>(*off, "onlineBox")->isHidden());
    ASSERT_NE(off->window(), nullptr);
    EXPECT_EQ(off->window()->title(), "run 1");
    EXPECT_EQ(off->counter.eventsSec.size(), 6u);
    auto* offRate = dynamic_cast<Curve*>(off->speedGraph->graph()->plots.at(0));
    ASSERT_NE(offRate, nullptr);
    EXPECT_FALSE(offRate->isEmpty());
    off->requestClose();
    kv::qt::testing::pumpEvents(10);
}

namespace {

struct PathRecorder : kv::QtImageCanvas {
    using QtImageCanvas::QtImageCanvas;
    void strokePath(const kv::CanvasPath& p) override
    {
        paths.push_back(p);
        QtImageCanvas::strokePath(p);
    }
    std::vector<kv::CanvasPath> paths;
};

}  // namespace

// A sequence plot draws the counter's rate over its own time range.
TEST(TinyEventCounterWindow, TheRateCurveIsDrawnIntoARectangleForATimeRange)
{
    TinyEventCounter c;
    c.speedWindowSec = 3;
    c.eventsSec = {0.5, 0.6, 1.5, 1.6, 4.0, 4.1};
    c.catchup();  // 2 Hz at 0.5 s, 1.33 at 1.5 s, 0.33 as the first leaves at 3.5 s, 0.67 at 4 s
    ASSERT_EQ(c.speedHzMax, 2.0);
    QImage image(200, 100, QImage::Format_ARGB32_Premultiplied);
    PathRecorder canvas(image);
    c.drawSpeedSecRange(canvas, {0, 0, 200, 100}, 0, 4, kv::Color::black());
    ASSERT_EQ(canvas.paths.size(), 1u);
    const auto& e = canvas.paths[0].elements();
    ASSERT_EQ(e.size(), 1 + c.speedsSec.size());
    EXPECT_EQ(e[0].p[0].x, 0);
    EXPECT_EQ(e[0].p[0].y, 100);  // 0 Hz at the larger-y edge
    EXPECT_EQ(e[1].p[0].x, 25);   // 0.5 s of 0..4 s over 200 points
    EXPECT_EQ(e[1].p[0].y, 0);    // the highest rate at the smaller-y edge
    // One point is no curve.
    TinyEventCounter one;
    one.speedsSec = {1};
    one.speedsHz = {1};
    PathRecorder none(image);
    one.drawSpeedSecRange(none, {0, 0, 200, 100}, 0, 4, kv::Color::black());
    EXPECT_TRUE(none.paths.empty());
}

// A recording dropped on an image view: the image keeps it (its window opens),
// a second drop replaces it and leaves the first window open, closing the kept
// window lets the image go; a file that cannot be read changes nothing.
TEST(TinyEventCounterWindow, ARecordingDroppedOnAnImageIsKeptUntilItsWindowCloses)
{
    dialogtesting::installDialogHosts();
    OwnPrefs prefs;
    kdtest::TempFolder folder;
    TinyEventCounter rec;
    rec.eventsSec = {0.5, 0.6, 1.5, 1.6};
    const std::string one = folder.path("one.counter"), two = folder.path("two.counter");
    ASSERT_EQ(rec.save(one), 0);
    ASSERT_EQ(rec.save(two), 0);
    installEventCounterDrops();
    auto held = std::make_unique<BioImage>(1);
    BioImage& image = *held;
    ASSERT_TRUE(attachEventCounterFile);
    dropFilePaths(image, {folder.path("missing.counter")});
    EXPECT_EQ(image.eventCounter, nullptr);
    dropFilePaths(image, {one});
    ASSERT_NE(image.eventCounter, nullptr);
    auto openCounters = [] {
        std::vector<TinyEventCounterController*> v;
        const listT<windowT*> all = windowT::allWindows();
        for (std::int64_t i = 0; i < all.count(); ++i)
            if (auto* c = dynamic_cast<TinyEventCounterController*>(*all.at(i)))
                v.push_back(c);
        return v;
    };
    ASSERT_EQ(openCounters().size(), 1u);
    TinyEventCounterController* first = openCounters()[0];
    EXPECT_EQ(first->ownerOfMe, &image);
    EXPECT_DOUBLE_EQ(image.eventCounter->expTimeSec(), first->counter.expTimeSec());
    dropFilePaths(image, {two});
    ASSERT_EQ(openCounters().size(), 2u);
    EXPECT_EQ(first->ownerOfMe, nullptr);
    const BioImage::EventCounterLink* second = image.eventCounter.get();
    ASSERT_NE(second, nullptr);
    first->requestClose();
    kv::qt::testing::pumpEvents(10);
    EXPECT_EQ(image.eventCounter.get(), second);  // the first window's close leaves the kept one
    ASSERT_EQ(openCounters().size(), 1u);
    openCounters()[0]->requestClose();
    kv::qt::testing::pumpEvents(10);
    EXPECT_EQ(image.eventCounter, nullptr);
    // An image that goes first leaves the window open and on its own.
    dropFilePaths(image, {one});
    ASSERT_EQ(openCounters().size(), 1u);
    held.reset();
    EXPECT_EQ(openCounters()[0]->ownerOfMe, nullptr);
    openCounters()[0]->requestClose();
    kv::qt::testing::pumpEvents(10);
    EXPECT_TRUE(openCounters().empty());
    attachEventCounterFile = nullptr;
}
