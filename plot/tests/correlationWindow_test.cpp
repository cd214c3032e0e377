// The correlation window on screen: its browser rows, the fit shown when the
// fit tab is chosen, the fitted curve, the two-colour fit of a cross curve and
// the bleach fits in its plot.
#include <gtest/gtest.h>

#include <cmath>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QTabWidget>
#include <QTreeWidget>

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
    // Reading the fit controls makes them the program's defaults: the other tests keep theirs.
    struct KeepDefaults {
        kv::corr::FitSettings saved = kv::corr::defaultFitSettings();
        ~KeepDefaults() { kv::corr::defaultFitSettings() = saved; }
    } keep;
    kv::CorrelationUIonline w;
    fillModelCurve(w);
    w.openWindow(false, false);
    CorrelationWindowNS* win = correlationWindowOf(w);
    ASSERT_NE(win, nullptr);
    EXPECT_TRUE(win->isVisible());
    EXPECT_EQ(win->windowTitle(), "autocorrelation");
    ASSERT_EQ(win->browser->topLevelItemCount(), 1);
    EXPECT_EQ(win->browser->topLevelItem(0)->text(1), "1");  // one position of one channel
    EXPECT_TRUE(win->browser->topLevelItem(0)->text(2).isEmpty());  // no fit outside the fit tab
    // The collapsed tab leaves the plot blank.
    const QImage before = win->plot->grab().toImage();
    EXPECT_EQ(countColour(before, kv::corr::kChannel2Colour), 0);

    win->tabs->setCurrentIndex(1);  // the fit tab: every curve is fitted and shown with its fit
    EXPECT_TRUE(w.isFitTabShown());
    const kv::corr::FcsUnit& u = *w.ownPoints[0]->units[0];
    ASSERT_TRUE(u.isFitted);
    EXPECT_NEAR(u.fitTauD[0], 0.3, 1e-3);
    const QString text = win->browser->topLevelItem(0)->text(2);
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
    EXPECT_TRUE(win->browser->topLevelItem(0)->text(2).contains("fit error"))
        << win->browser->topLevelItem(0)->text(2).toStdString();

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
    struct KeepDefaults {
        kv::corr::FitSettings saved = kv::corr::defaultFitSettings();
        ~KeepDefaults() { kv::corr::defaultFitSettings() = saved; }
    } keep;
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
    EXPECT_EQ(win->browser->topLevelItem(0)->text(1), "1fccs");
    EXPECT_EQ(win->browser->topLevelItem(1)->text(1), "1-1");
    const QString text = win->browser->topLevelItem(0)->text(2);
    EXPECT_TRUE(text.startsWith("C1:")) << text.toStdString();
    EXPECT_TRUE(text.contains("tauD1: 0.5")) << text.toStdString();
    EXPECT_GT(countColour(img, kv::corr::kCrossColour), 20);
    w.closeWindow();
}
