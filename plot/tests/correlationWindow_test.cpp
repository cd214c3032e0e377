// The correlation window on screen: its browser rows, the fit shown when the
// fit tab is chosen, the fitted curve, the two-colour fit of a cross curve and
// the bleach fits in its plot.
#include <gtest/gtest.h>

#include <cmath>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QTabWidget>

#include "foundation/SlideTextEditNS.h"
#include "foundation/wincNS.h"
#include "foundation/windowT.h"
#include "platform/qt/testing/qtTesting.h"
#include "plot/correlation/CorrelationWindowNS.h"
#include "plot/correlation/correlationDraw.h"
#include "plot/correlation/fccsModel.h"

namespace {

int countColour(const QImage& img, kv::corr::Rgb16 c, int tolerance = 12)
{
    int n = 0;
    const int r = c.r >> 8, g = c.g >> 8, b = c.b >> 8;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor p = img.pixelColor(x, y);
            if (std::abs(p.red() - r) <= tolerance && std::abs(p.green() - g) <= tolerance &&
                std::abs(p.blue() - b) <= tolerance)
                ++n;
        }
    return n;
}

// Reading the fit controls makes them the program's defaults: the other tests keep theirs.
struct KeepDefaults {
    kv::corr::FitSettings saved = kv::corr::defaultFitSettings();
    ~KeepDefaults() { kv::corr::defaultFitSettings() = saved; }
};

// A window whose one curve is the default model with G0 0.05, tauD 0.3 ms, Ginf 0.002.
void fillModelCurve(kv::CorrelationUI& w)
{
    std::vector<double> taus;
    for (std::int32_t l : kv::Correlation::lagGrid(0.001, 1000))
        taus.push_back(l * 0.001);
    w.setUpRun(1, 1, &taus, 0, nullptr, 0, 0, false);
    kv::corr::FitSettings s;
    kv::corr::copyDefaultFitSettings(s);
    s.S = 20;
    const double p[3] = {0.002, 0.05, 0.3};
    kv::corr::FcsUnit& u = *w.ownPoints[0]->units[0];
    for (std::size_t i = 0; i < taus.size(); ++i)
        u.G[i] = kv::corr::fcsModelValue(p, nullptr, s, taus[i]);
    u.maxG = u.G[0];
    w.refreshMeanAndBrowser();
}

} // namespace

TEST(CorrelationWindow, OpensWithBrowserAndShowsTheFitOnTheFitTab)
{
    KeepDefaults keep;
    kv::CorrelationUIonline w;
    fillModelCurve(w);
    w.openWindow(false, false);
    CorrelationWindowNS* win = correlationWindowOf(w);
    ASSERT_NE(win, nullptr);
    EXPECT_TRUE(win->isVisible());
    EXPECT_EQ(win->windowTitle(), "autocorrelation");
    ASSERT_EQ(win->browser->topLevelItemCount(), 1);
    EXPECT_EQ(win->browser->text({0}, 1), "1");  // one position of one channel
    EXPECT_TRUE(win->browser->text({0}, 2).isEmpty());  // no fit outside the fit tab
    // The collapsed tab leaves the plot blank.
    const QImage before = win->plot->grab().toImage();
    EXPECT_EQ(countColour(before, kv::corr::kChannel2Colour), 0);

    win->tabs->setCurrentIndex(1);  // the fit tab: every curve is fitted and shown with its fit
    EXPECT_TRUE(w.isFitTabShown());
    const kv::corr::FcsUnit& u = *w.ownPoints[0]->units[0];
    ASSERT_TRUE(u.isFitted);
    EXPECT_NEAR(u.fitTauD[0], 0.3, 1e-3);
    const QString text = win->browser->text({0}, 2);
    EXPECT_TRUE(text.contains("G0: 5.000e-02")) << text.toStdString();
    EXPECT_TRUE(text.contains("Ginf: 2.000e-03")) << text.toStdString();
    const QImage fitted = win->plot->grab().toImage();
    EXPECT_GT(countColour(fitted, {61440, 61440, 61440}, 2), 1000);  // the fit range's band
    EXPECT_GT(countColour(fitted, kv::corr::kFullFitColour), 20);

    // A changed fit range refits: too few lags, no fit.
    auto* from = qobject_cast<QLineEdit*>(win->tagged(1006));
    auto* to = qobject_cast<QLineEdit*>(win->tagged(1007));
    ASSERT_TRUE(from && to);
    for (auto [field, text] : {std::pair{from, "0.001"}, std::pair{to, "0.004"}}) {
        field->setText(text);
        field->setModified(true);
        Q_EMIT field->editingFinished();
    }
    EXPECT_FALSE(u.isFitted);
    EXPECT_TRUE(win->browser->text({0}, 2).contains("fit error"))
        << win->browser->text({0}, 2).toStdString();

    w.closeWindow();
    EXPECT_FALSE(win->isVisible());
    EXPECT_FALSE(w.visible);
}

TEST(CorrelationWindow, BleachFitsAreDrawnBelowTheCurves)
{
    kv::CorrelationUI w;
    w.bleachOn = true;
    const std::int64_t n = 20000;
    std::vector<std::int16_t> x(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i)
        x[std::size_t(i)] = std::int16_t(std::lround(100 + 400 * std::exp(-double(i) / 4000) + (i * 7) % 5));
    w.setUpRun(1, 1, nullptr, 0, nullptr, 0.1, 10, false);
    w.computeScanningFCS(x.data(), n, 1, n, n, false);
    ASSERT_TRUE(w.ownPoints[0]->units[0]->bleachRecord.fitted);
    w.openWindow(true, false);
    CorrelationWindowNS* win = correlationWindowOf(w);
    ASSERT_NE(win, nullptr);
    const QImage img = win->plot->grab().toImage();
    // The lower strip holds the red decay from 1 down to about 0.2 of the start.
    const int strip = img.height() * 3 / 4;
    int red = 0;
    for (int y = strip; y < img.height(); ++y)
        for (int xx = 0; xx < img.width(); ++xx) {
            const QColor p = img.pixelColor(xx, y);
            if (p.red() > 200 && p.green() < 60 && p.blue() < 60)
                ++red;
        }
    EXPECT_GT(red, 50);
    EXPECT_NE(kv::corr::reportText(*w.ownPoints[0]->units[0], 0, " ", " ", " ", false).find("[bleach a:"),
              std::string::npos);
}

TEST(CorrelationWindow, ReportAndTable)
{
    kv::corr::FcsUnit u;
    u.tau = {0.5, 1, 2};
    u.G = {0.25, 0.125, 0.0625};
    EXPECT_EQ(kv::corr::curveTable(u), "tau [ms]\tG\n0.500000\t0.250000\n1.000000\t0.125000\n2.000000\t0.062500\n");
    u.isFitted = true;
    u.fitG0 = 0.05;
    u.fitGinf = 0.002;
    u.fitTauD[0] = 0.3;
    u.fitFrac[0] = 1;
    u.rms = 1e-4;
    // Lines layout with the header: model, Rxy and Rz with two decimals, then the results.
    const std::string t = kv::corr::reportText(u, 2, " ", " ", "\n", false);
    EXPECT_EQ(t.substr(0, 31), "3D model Rxy: 0.20 Rz: 4.00\nGin") << t;
    EXPECT_NE(t.find("\nG0: 5.000e-02 tauD: 0.3"), std::string::npos) << t;
    // D = 0.2^2 / 0.3 x 1000 x 0.125 um^2/s.
    EXPECT_NE(t.find("D: 1.667e+01 um2/s"), std::string::npos) << t;
    EXPECT_NE(t.find("\nrms: 1.000e-04"), std::string::npos) << t;
    // tauD 1 ms gives D 5 um^2/s; G0 0.1 in the two-photon focus of 0.315 um^3 gives 0.0527 uM.
    u.fitTauD[0] = 1;
    u.fitG0 = 0.1;
    const std::string c = kv::corr::reportText(u, 0, " ", " ", " ", false);
    EXPECT_NE(c.find("conc: 0.0527 uM"), std::string::npos) << c;
    EXPECT_NE(c.find("D: 5.000e+00 um2/s"), std::string::npos) << c;
}

TEST(CorrelationWindow, TwoChannelPointShowsItsTwoColourFit)
{
    // Applying the fit controls makes them the program's defaults: the other tests keep theirs.
    KeepDefaults keep;
    kv::CorrelationUIonline w;
    w.openWindow();
    CorrelationWindowNS* win = correlationWindowOf(w);
    ASSERT_NE(win, nullptr);
    win->tabs->setCurrentIndex(1);  // on the fit tab a two-channel point gets its cross curve
    std::vector<double> taus;
    for (int i = 0; i < 60; ++i)
        taus.push_back(0.001 * std::pow(10.0, i * 0.1));
    w.setUpRun(1, 2, &taus, 0, nullptr, 0, 0, false);
    kv::corr::Point& p = *w.ownPoints[0];
    ASSERT_TRUE(p.cross.present());
    kv::corr::FitSettings s;
    kv::corr::copyDefaultFitSettings(s);
    kv::corr::FccsModel_CrosstalkGtoR m;
    m.initFromSettings(s, nullptr, nullptr);
    m.tauD.value = 0.5;
    m.tauD2.value = 2;
    m.tauD3.value = 5;
    m.C1.value = 30;
    m.C2.value = 40;
    m.C3.value = 15;
    for (std::size_t i = 0; i < taus.size(); ++i) {
        m.evaluate(taus[i]);
        p.units[0]->G[i] = m.Gg;
        p.units[1]->G[i] = m.Gr;
        p.cross.G[i] = m.Gx;
    }
    w.refreshMeanAndBrowser();
    w.applyFitSettings();
    const QImage img = win->plot->grab().toImage();
    ASSERT_TRUE(p.cross.model);
    EXPECT_TRUE(p.cross.isFitted);
    // The FCCS row first, then the two channels.
    ASSERT_EQ(win->browser->topLevelItemCount(), 3);
    EXPECT_EQ(win->browser->text({0}, 1), "1fccs");
    EXPECT_EQ(win->browser->text({1}, 1), "1-1");
    const QString text = win->browser->text({0}, 2);
    EXPECT_TRUE(text.startsWith("C1:")) << text.toStdString();
    EXPECT_TRUE(text.contains("tauD1: 0.5")) << text.toStdString();
    EXPECT_GT(countColour(img, kv::corr::kCrossColour), 20);
    w.closeWindow();
}

namespace {

// A window with a spike-timing data set of its own (a stand-in pointer).
struct SpikeWindow : kv::CorrelationUIonline {
    SpikeTimingBrowser* dataSet = nullptr;
    SpikeTimingBrowser* spikeTimingDataSet() override { return dataSet; }
    std::vector<std::pair<std::int32_t, std::int32_t>> trains;
    std::vector<std::pair<std::int32_t, std::int32_t>> spikeItems() const override { return trains; }
};

std::vector<std::pair<QString, bool>> menuOf(CorrelationBrowserNS& b)
{
    QMenu menu;
    b.fillContextMenu(menu);
    std::vector<std::pair<QString, bool>> out;
    for (QAction* a : menu.actions())
        out.emplace_back(a->text(), a->isEnabled());
    return out;
}

} // namespace

TEST(CorrelationWindow, TheBrowserMenuOffersTheCommandsOfTheTabShown)
{
    SpikeWindow w;
    fillModelCurve(w);
    w.openWindow(false, false);
    CorrelationWindowNS* win = correlationWindowOf(w);
    ASSERT_NE(win, nullptr);
    using Menu = std::vector<std::pair<QString, bool>>;
    const Menu selecting{{"deselect all", true}, {"select all", true}};
    EXPECT_EQ(menuOf(*win->browser), selecting);  // the collapsed tab

    w.openWindow(true, false);
    Menu fit = selecting;
    for (const char* t : {"copy fit results", "copy G values as text", "export G values to Excel",
                          "create a correlation viewer"})
        fit.emplace_back(t, true);
    EXPECT_EQ(menuOf(*win->browser), fit);

    // The spike tab: one row in question (the curve alone), then two (a spike train besides it).
    int dataSet = 0;
    struct Case {
        std::vector<std::pair<std::int32_t, std::int32_t>> trains;
        SpikeTimingBrowser* set;
        Menu spike;
    } const cases[] = {
        {{}, nullptr, {{"export event peak time...", true}, {"export raw spike timing data set to Igor", false}}},
        {{{0, 1}},
         reinterpret_cast<SpikeTimingBrowser*>(&dataSet),
         {{"export event peak time... (A SINGLE ITEM MUST BE CHOSEN!", false},
          {"export raw spike timing data set to Igor", true}}},
    };
    for (const Case& c : cases) {
        w.trains = c.trains;
        w.dataSet = c.set;
        w.openWindow(false, true);
        Menu expected = selecting;
        expected.insert(expected.end(), c.spike.begin(), c.spike.end());
        EXPECT_EQ(menuOf(*win->browser), expected) << c.trains.size();
    }
    // With the spike train selected alone the export works on it.
    w.setSelection({1});
    win->reloadRows();
    EXPECT_EQ(menuOf(*win->browser)[2], (std::pair<QString, bool>{"export event peak time...", true}));
    EXPECT_EQ(w.spikeTrainOfRow(1), (std::pair<std::int64_t, int>{0, 1}));
    w.dataSet = nullptr;
    w.closeWindow();
}

TEST(CorrelationWindow, DraggingAFieldRefitsAndRedrawsBeforeTheMouseGoesUp)
{
    KeepDefaults keep;
    kv::CorrelationUIonline w;
    fillModelCurve(w);
    w.openWindow(true, false);
    CorrelationWindowNS* win = correlationWindowOf(w);
    ASSERT_NE(win, nullptr);
    auto* rxy = dynamic_cast<SlideTextEditNS*>(win->tagged(1003));
    ASSERT_NE(rxy, nullptr);
    const double before = w.ownPoints[0]->units[0]->settingsCopy().Rxy;
    // A drag upward steps the field; each step reaches the curves at once.
    const QPointF mid(rxy->width() / 2.0, rxy->height() / 2.0);
    rxy->slideMouseDown(mid);
    rxy->slideMouseDragged(mid - QPointF(0, 30));
    const double dragged = w.ownPoints[0]->units[0]->settingsCopy().Rxy;
    EXPECT_GT(dragged, before);
    EXPECT_NEAR(rxy->text().toDouble(), dragged, 1e-6);
    EXPECT_GT(w.lastRedrawMs, 0);  // the plot was drawn at once
    rxy->slideMouseUp();
    EXPECT_NEAR(w.ownPoints[0]->units[0]->settingsCopy().Rxy, dragged, 1e-6);

    // The amplitude scale redraws without refitting; a scanning setting is only taken.
    const double ms = w.lastRedrawMs;
    w.controlDragged(1030, 0.5);
    EXPECT_EQ(w.lastRedrawMs, ms);
    w.controlDragged(1048, 250);
    EXPECT_EQ(w.scanning.lineN, 250);
    w.closeWindow();
}

TEST(CorrelationWindow, TheScanningGraphShadesTheAnalysedPartAndDrawsTheBleachDecay)
{
    kv::CorrelationUIonline w;
    fillModelCurve(w);
    // 100 line counts over 10 s, falling; the first curve's bleach fit.
    w.scanning.on = true;
    w.scanning.lineN = 100;
    w.scanSampleInterval = 1;
    w.scanCounter = 10000;
    for (int i = 0; i < 100; ++i)
        w.scanGraph.push_back(1000 - 2.0 * i);
    w.openWindow(false, false);
    CorrelationWindowNS* win = correlationWindowOf(w);
    ASSERT_NE(win, nullptr);
    ScanGraphViewNS& g = *win->scanGraph;
    g.resize(456, 130);
    // The plot area runs from x 46 for width - 56 points: 40 points a second.
    auto xAt = [&](double s) { return int(46 + 40 * s); };
    struct Case {
        double skip, segment;
        std::vector<std::pair<double, bool>> shaded;  // (seconds, grey)
    } const cases[] = {
        {0, 0, {{1, false}, {5, false}}},
        {2, 0, {{1, false}, {3, true}, {8, true}}},
        {2, 3, {{1, false}, {3, true}, {4.5, true}, {6, false}}},
    };
    for (const Case& c : cases) {
        w.skipTime = c.skip;
        w.segmentDuration = c.segment;
        const QImage img = g.grab().toImage();
        for (const auto& [s, grey] : c.shaded)
            EXPECT_EQ(img.pixelColor(xAt(s), 95), grey ? QColor(240, 240, 240) : QColor(Qt::white))
                << c.skip << " " << c.segment << " at " << s;
    }
    auto red = [](const QImage& img) { return countColour(img, {65535, 0, 0}, 40); };
    EXPECT_EQ(red(g.grab().toImage()), 0);
    kv::corr::BleachRecord& b = w.ownPoints[0]->units[0]->bleachRecord;
    b = {true, 800, 200, -0.02, 0, 0, 0, 0};
    EXPECT_GT(red(g.grab().toImage()), 300);  // one vertex a column over the width
    w.closeWindow();
}

TEST(CorrelationWindow, TheHandleMakesTheBrowserAndTheWindowTallerAndTheTabViewKeepsItsPlace)
{
    kv::CorrelationUIonline w;
    fillModelCurve(w);
    w.openWindow(true, false);
    CorrelationWindowNS* win = correlationWindowOf(w);
    ASSERT_NE(win, nullptr);
    QApplication::processEvents();
    const QRect frame = win->geometry();
    const int browser = win->browser->height();
    QWidget* handle = win->handle;
    ASSERT_NE(handle, nullptr);
    const QPointF at(handle->width() / 2.0, handle->height() / 2.0);
    auto send = [&](QEvent::Type type, QPointF local, Qt::MouseButtons held) {
        QMouseEvent e(type, local, handle->mapToGlobal(local), Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(handle, &e);
    };
    send(QEvent::MouseButtonPress, at, Qt::LeftButton);
    send(QEvent::MouseMove, at + QPointF(0, 40), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, at + QPointF(0, 40), Qt::NoButton);
    QApplication::processEvents();
    EXPECT_EQ(win->height(), frame.height() + 40);
    EXPECT_EQ(win->geometry().top(), frame.top());
    EXPECT_EQ(win->browser->height(), browser + 40);
    // Resizing the window afterwards leaves the tab view where it is.
    const int tabTop = win->tabs->mapTo(win, QPoint(0, 0)).y();
    win->resize(win->width(), win->height() + 30);
    QApplication::processEvents();
    EXPECT_EQ(win->tabs->mapTo(win, QPoint(0, 0)).y(), tabTop);
    EXPECT_EQ(win->browser->height(), browser + 40);
    w.closeWindow();
}

TEST(CorrelationWindow, TheRawSpikeTimingGoesToEveryWindowForItsOwnerToExport)
{
    struct Listener : windowT {
        std::vector<void*> asked;
        int message(messageT* m) override
        {
            if (m->code == 31267)
                asked.push_back(m->objectRef);
            return windowT::message(m);
        }
    } listener;
    kv::qt::testing::host();
    wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
    wincNS::installAsDefaultController();
    ASSERT_EQ(listener.loadNibWindow("kv_correlationExportSpikeEventListNS"), 0);
    listener.setVisible(true);
    SpikeWindow w;
    messageT m;
    m.code = 31289;
    EXPECT_EQ(w.message(&m), 0);  // no data set: nothing is sent
    EXPECT_TRUE(listener.asked.empty());
    int dataSet = 0;
    w.dataSet = reinterpret_cast<SpikeTimingBrowser*>(&dataSet);
    EXPECT_EQ(w.message(&m), 0);
    EXPECT_EQ(listener.asked, std::vector<void*>{&dataSet});
    w.dataSet = nullptr;
    listener.close();
}

TEST(CorrelationWindow, AWindowGrownByItsFitTabStaysOnTheScreen)
{
    KeepDefaults keep;
    kv::CorrelationUIonline w;
    fillModelCurve(w);
    w.openWindow(false, false);
    CorrelationWindowNS* win = correlationWindowOf(w);
    ASSERT_NE(win, nullptr);
    QApplication::processEvents();
    const QRect screen = win->screen()->availableGeometry();
    // Low on the screen, 2 points above its bottom.
    win->move(win->x(), screen.bottom() - win->frameGeometry().height() - 2);
    QApplication::processEvents();
    const int collapsed = win->height();
    win->tabs->setCurrentIndex(1);
    kv::qt::testing::pumpEvents(20);
    ASSERT_GT(win->height(), collapsed + 2);  // the fit tab made it taller
    ASSERT_LE(win->frameGeometry().height(), screen.height());
    EXPECT_LE(win->frameGeometry().bottom(), screen.bottom());
    EXPECT_GE(win->frameGeometry().top(), screen.top());
    w.closeWindow();
}

TEST(CorrelationWindow, TheFitRangeFieldsShowTheirWholeValues)
{
    KeepDefaults keep;
    kv::CorrelationUIonline w;
    fillModelCurve(w);
    w.openWindow(true, false);
    CorrelationWindowNS* win = correlationWindowOf(w);
    ASSERT_NE(win, nullptr);
    kv::qt::testing::pumpEvents(20);
    for (long tag : {1006L, 1007L}) {
        auto* field = qobject_cast<QLineEdit*>(win->tagged(tag));
        ASSERT_NE(field, nullptr) << tag;
        field->setText("1000.000");  // a fit range to a second
        EXPECT_GE(field->width(), field->fontMetrics().horizontalAdvance(field->text()) + 8) << tag;
    }
    w.closeWindow();
}

TEST(CorrelationWindow, TheStartValueFieldsShowTheirWholeNumbers)
{
    KeepDefaults keep;
    kv::CorrelationUIonline w;
    fillModelCurve(w);
    w.openWindow(true, false);
    CorrelationWindowNS* win = correlationWindowOf(w);
    ASSERT_NE(win, nullptr);
    win->tabs->setCurrentIndex(1);
    kv::qt::testing::pumpEvents(20);
    // The default start values, and the widest a user types: a G0 of "0.001", a tau "2000".
    QWidget* box = win->findChild<QWidget*>("box75");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(kv::qt::testing::textLayoutFaults(box), std::vector<std::string>{});
    for (QLineEdit* field : box->findChildren<QLineEdit*>()) {
        SCOPED_TRACE(field->objectName().toStdString());
        for (const char* typed : {"0.001", "2000", "0.0001"}) {
            field->setText(typed);
            EXPECT_GE(field->width(), field->fontMetrics().horizontalAdvance(field->text()) + 8) << typed;
        }
    }
    EXPECT_EQ(kv::qt::testing::textLayoutFaults(win), std::vector<std::string>{});
    w.closeWindow();
}
