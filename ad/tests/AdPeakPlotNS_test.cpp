// The peak plot's window on the offscreen host: the dots of the peaks over
// time, the toolbar's autoscale, the eight value axes and the context menu's
// export to Igor Pro.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>

#include "ad/AdPeak.h"
#include "ad/AdPeakPlotIgor.h"
#include "ad/AdPeakPlotNS.h"
#include "bridges/igor.h"
#include "foundation/menuT.h"
#include "foundation/messageT.h"
#include "foundation/wincNS.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"
#include "plot/graph/PlotWindowNS.h"
#include "plot/graph/graph.h"

namespace {

struct Recorder : igor::CommandChannel {
    std::vector<std::string> commands, waves;
    bool available() const override { return true; }
    int doScript(const std::string& c) override
    {
        commands.push_back(c);
        return 0;
    }
    int loadWave(const igor::Wave& w, bool) override
    {
        waves.push_back(w.name);
        return 0;
    }
};

TEST(AdPeakPlotWindow, DrawsThePeaksOverTimeAutoscalesAndExportsFromItsMenu)
{
    kv::qt::testing::host();
    kv::qt::installDialogHost();
    installAdPeakPlotWindows();
    AdPeak rec(7);
    rec.setChannelCount(1);
    rec.channels[0].scale = 1;
    rec.setFilePath("/tmp/cell3.dta");
    AdPeak::Peak& p = rec.peak(0);
    p.channel = 0;
    p.type = AdPeak::positivePeak;
    auto* plot = new AdPeakPlotIgor(&rec);
    plot->enabled = 1;
    for (int i = 0; i < 10; ++i) {
        rec.exp_time = 1000 + 60 * i;
        p.baseLevel = 0;
        p.peakLevel = std::int16_t(100 + 10 * i);
        p.measuredOk = true;
        ASSERT_EQ(plot->addUnit(rec), 0);
    }
    plot->timeEnd = 600;
    ASSERT_EQ(plot->openWindow(true), 0);
    ASSERT_TRUE(plot->hasController());
    auto* c = dynamic_cast<PlotWindowNS*>(plot->controller());
    ASSERT_TRUE(c);
    c->widget()->resize(500, 300);
    ASSERT_TRUE(kv::qt::testing::showAndWait(c->widget()));
    kv::qt::testing::pumpEvents(50);
    // The dots in peak 1's colour stand in the core view.
    const QImage shot = kv::qt::testing::grabWindow(c->widget());
    const PeakColour& colour = sharedPeakColours()[0];
    const QColor want(colour.red >> 8, colour.green >> 8, colour.blue >> 8);
    int dots = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor got = shot.pixelColor(x, y);
            if (std::abs(got.red() - want.red()) < 8 && std::abs(got.green() - want.green()) < 8 &&
                std::abs(got.blue() - want.blue()) < 8)
                ++dots;
        }
    EXPECT_GT(dots, 20);
    // The marker of the sweep on display (lapse 540 of 600 s) offers itself to
    // the mouse: the open hand within 3 points, the closed hand while dragged,
    // the arrow elsewhere and after the release.
    {
        QWidget* core = c->plotview()->plotCoreView();
        ASSERT_TRUE(core);
        const double mx = plot->markerX(plot->plotFrame());
        auto send = [&](QEvent::Type type, double x, Qt::MouseButtons buttons) {
            const QPointF at(x, core->height() / 2.0);
            QMouseEvent e(type, at, core->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          buttons, Qt::NoModifier);
            QApplication::sendEvent(core, &e);
        };
        auto shape = [&] { return core->cursor().shape(); };
        send(QEvent::MouseMove, mx + 2, Qt::NoButton);
        EXPECT_EQ(shape(), Qt::OpenHandCursor);
        send(QEvent::MouseMove, mx - 20, Qt::NoButton);
        EXPECT_EQ(shape(), Qt::ArrowCursor);
        send(QEvent::MouseButtonPress, mx + 1, Qt::LeftButton);
        EXPECT_TRUE(AdPeakPlot::markerDragging);
        EXPECT_EQ(shape(), Qt::ClosedHandCursor);
        send(QEvent::MouseMove, mx - 1, Qt::LeftButton);
        EXPECT_EQ(shape(), Qt::ClosedHandCursor);
        send(QEvent::MouseButtonRelease, mx - 1, Qt::NoButton);
        EXPECT_FALSE(AdPeakPlot::markerDragging);
        EXPECT_EQ(shape(), Qt::ArrowCursor);
    }
    // Eight value axes, the first labelled and scaled for peak 1.
    graph::Graph* g = c->plotview()->graph();
    ASSERT_EQ(g->yaxes.count(), 8);
    EXPECT_EQ(g->yaxes.at(0)->label.text, "peak1");
    EXPECT_EQ(g->yaxes.at(0)->unit.text, "mV");
    // The toolbar's autoscale (button 2) fits peak 1's axis to its values.
    EXPECT_TRUE(plot->doCommand(2));
    EXPECT_DOUBLE_EQ(plot->ranges[0].peakMax, 190);
    EXPECT_DOUBLE_EQ(plot->ranges[0].peakMin, 100 - 9);
    // The context menu offers the export, and choosing it runs the dialog and the export.
    ASSERT_TRUE(plot->contextualMenu && plot->contextualMenu->nsMenu);
    kv::host::Menu* menu = plot->contextualMenu->nsMenu;
    plot->menuNeedsUpdate(menu);
    kv::host::MenuItem* item = nullptr;
    for (int i = 0; i < menu->itemCount(); ++i)
        if (menu->item(i)->title() == "Export to Igor")
            item = menu->item(i);
    ASSERT_TRUE(item);
    Recorder igor;
    igor::setChannel(&igor);
    kdtest::KeptValue keepDialog(AdPeakPlotIgor::exportSettingsDialog);
    AdPeakPlotIgor::exportSettingsDialog = [](AdPeakPlotIgor&, PeakPlotExportSettings& s) {
        s.timeZeroMode = 0;
        return true;
    };
    plot->controller()->performMenuItem(item);
    EXPECT_FALSE(igor.waves.empty());
    EXPECT_EQ(igor.waves.front(), "cell3RawLapse1");
    igor::setChannel(nullptr);
    sharedPeakPlotExportSettings() = PeakPlotExportSettings();
    // Closing only hides the window.
    plot->requestClose();
    kv::qt::testing::pumpEvents(20);
    EXPECT_FALSE(c->widget()->isVisible());
    plot->close();
}

} // namespace
