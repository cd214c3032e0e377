// The FLIM histogram view: its texts, the lifetime fit, the fit-range drag and
// the copies it makes.
#include <QAction>
#include <QClipboard>
#include <QMenu>
#include <QGuiApplication>
#include <QMimeData>
#include <QPainter>
#include <QTest>

#include <cmath>
#include <cstring>
#include <functional>
#include <utility>

#include <gtest/gtest.h>

#include "bridges/excel.h"
#include "bridges/igor.h"
#include "foundation/Pref.h"
#include "image/document/BioImageUtilDlg.h"
#include "image/document/BioImageUtilDlgFlimView.h"
#include "image/document/BioImageUtilDlgFlimViewNS.h"
#include "image/document/FlimFitPlot.h"
#include "image/document/FlimHist.h"
#include "image/document/UtilPanelFlim.h"
#include "image/document/ImageOptions.h"
#include "image/tests/FlimTestSupport.h"
#include "platform/qt/qtCanvas.h"
#include "platform/alertHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"
#include "image/tests/KeptState.h"

namespace {

// A histogram of counts a1 exp(-t / tau1) + a2 exp(-t / tau2) + offset from the peak at bin 100.
FlimHist decay(double a1, double tau1, double a2, double tau2, double offset)
{
    FlimHist h;
    for (int b = 100; b < FlimHist::binCount; ++b) {
        const double t = (b - 100) * h.binWidth;
        h.counts[std::size_t(b)] = std::uint32_t(std::lround(a1 * std::exp(-t / tau1) + a2 * std::exp(-t / tau2) + offset));
    }
    return h;
}

class FlimTest : public ::testing::Test {
protected:
    PrefStore store;
    PrefStore* previous = nullptr;
    void SetUp() override
    {
        previous = PrefStore::current();
        store.setPref(kv::Value::dictionary());
        PrefStore::setCurrent(&store);
    }
    void TearDown() override { PrefStore::setCurrent(previous); }
};

// A one-frame image of 2 x 1 pixels holding 3 and 2 photons.
struct FlimImageFixture : BioImage {
    FlimImageFixture() : BioImage(1)
    {
        EXPECT_EQ(setupFormat({1, 1}, 1, 2, 1, 1, 1, 1), 0);
        setLoaded(true);
        auto* p = static_cast<std::uint8_t*>(frameData(0, 0, 0, 0));
        p[0] = 3;
        p[1] = 2;
        flimStore = flimtesting::storeOf({{10, 10, 20}, {30, 10}});
    }
};

} // namespace

TEST(FlimTexts, FormatWithThousands)
{
    const std::pair<std::int32_t, const char*> cases[] = {
        {0, "0"},          {7, "7"},           {999, "999"},           {1000, "1,000"},
        {1000000, "1,000,000"}, {-1234567, "-1,234,567"}, {-999, "-999"}, {-2147483647 - 1, "-2,147,483,648"},
    };
    for (const auto& [v, text] : cases)
        EXPECT_EQ(formatWithThousands(v), text) << v;
    FlimHist h;
    h.counts[5] = 1500;
    h.counts[9] = 700;
    EXPECT_EQ(flimPhotonCountText(h), "2,200 photons");
    EXPECT_EQ(flimPeakCountText(h), "1,500 ");
    EXPECT_EQ(flimPeakCountText(FlimHist{}), "0 ");
}

TEST(FlimTexts, LifetimeTextShowsOneOrTwoLifetimes)
{
    struct Case {
        bool ok;
        double a2;
        const char *text, *result;
    };
    const Case cases[] = {
        {false, 0, "fit error", "-"},
        {true, 0, "2.346 ns ", "2.3456"},
        {true, 1000.5, "2.346 ns ", "tau1\ttau2\ta2/a1\ta1\ta2\n2.3456\t0.5123\t100.05%\t1000\t1000.5\n"},  // within 1 %
        {true, 500, "2.35 / 0.512(50%) ns ", "tau1\ttau2\ta2/a1\ta1\ta2\n2.3456\t0.5123\t50%\t1000\t500\n"},
        {true, 333.9, "2.35 / 0.512(33%) ns ", "tau1\ttau2\ta2/a1\ta1\ta2\n2.3456\t0.5123\t33.39%\t1000\t333.9\n"},
    };
    for (const Case& c : cases) {
        FlimHist h;
        h.fitted = c.ok;
        h.a1 = 1000;
        h.tau1 = 2.3456;
        h.a2 = c.a2;
        h.tau2 = 0.5123;
        EXPECT_EQ(flim::textsOf(h).lifetime, c.text) << c.a2;
        EXPECT_EQ(flim::resultText(h), c.result) << c.a2;
    }
    // The header: file name, data id and time code of the acquisition.
    BioImage im(1);
    im.dataIdString("FLIM__0007", false);
    im.exp_time = 1700000000;
    im.exp_time_subsec = 0;
    EXPECT_EQ(flim::resultHeader(im), "\tFLIM__0007\t" + sequenceTimeCode(1700000000, 0) + "\n");
}

TEST(FlimFit, RecoversTheLifetimeOfADecay)
{
    // Noiseless decays from the peak window at bin 100, fitted from 1 ns to
    // 30 ns after it by each method.
    const struct {
        int method;
        double a1, tau1, a2, tau2;
        double tolerance;
    } cases[] = {
        // the 1/e time of a 100-bin moving sum lies 50 bins past the lifetime
        {1, 2000, 2.5, 0, 1, 0.01},  {2, 2000, 2.5, 0, 1, 0.01}, {3, 2000, 2.5 + 50 * 0.01220703125, 0, 1, 0.005},
        {4, 1500, 3.0, 1000, 0.6, 0.02}, {1, 300, 0.8, 0, 1, 0.01},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "method " << c.method << " tau " << c.tau1);
        FlimHist h = decay(c.a1, c.method == 3 ? 2.5 : c.tau1, c.a2, c.tau2, 0);
        h.fit(0, 4095, FlimHist::Options{1, 30, c.method}, nullptr);
        ASSERT_TRUE(h.fitted);
        EXPECT_EQ(h.fitStart, 100 + int(1 / h.binWidth));
        EXPECT_EQ(h.fitEnd, std::min(4095, 100 + int(30 / h.binWidth)));
        EXPECT_NEAR(h.tau1, c.tau1, c.tau1 * c.tolerance);
        EXPECT_EQ(h.offset, 0);
        if (c.method == 4) {
            EXPECT_NEAR(h.tau2, c.tau2, c.tau2 * c.tolerance);
            EXPECT_GE(h.a1, h.a2);  // the larger component first
        } else {
            EXPECT_EQ(h.a2, 0);
            EXPECT_EQ(h.tau2, 0);
        }
        if (c.method <= 2)  // amplitudes at the window start
            EXPECT_NEAR(h.a1, c.a1 * std::exp(-(h.fitStart - 100) * h.binWidth / c.tau1), c.a1 * 0.01);
    }
    FlimHist none;
    none.fit(0, 4095, FlimHist::Options{1, 30, 1}, nullptr);
    EXPECT_FALSE(none.fitted);  // no photons
}

TEST(FlimFit, TheWindowFollowsThePeakTheOptionsAndTheFitRange)
{
    FlimHist h = decay(2000, 2.5, 0, 1, 0);
    // Both options 0: the window is the peak bin, too short for a fit.
    for (int method : {1, 2, 4}) {
        h.fit(0, 4095, FlimHist::Options{0, 0, method}, nullptr);
        EXPECT_FALSE(h.fitted) << method;
        EXPECT_EQ(h.fitStart, 100);
        EXPECT_EQ(h.fitEnd, 100);
    }
    // The fit range cuts the window at both ends; the window ends at the last bin.
    h.fit(300, 1000, FlimHist::Options{1, 30, 1}, nullptr);
    EXPECT_EQ(h.fitStart, 300);
    EXPECT_EQ(h.fitEnd, 1000);
    EXPECT_TRUE(h.fitted);
    h.fit(0, 5000, FlimHist::Options{1, 100, 1}, nullptr);
    EXPECT_EQ(h.fitEnd, 4095);
    // Another method clears the result but keeps the window.
    h.fit(0, 4095, FlimHist::Options{1, 30, 5}, nullptr);
    EXPECT_FALSE(h.fitted);
    EXPECT_EQ(h.tau1, 0);
    EXPECT_EQ(h.fitStart, 100 + int(1 / h.binWidth));
    // The 1/e estimate needs more than 100 bins after the peak inside the window.
    h.fit(0, 190, FlimHist::Options{0, 30, 3}, nullptr);
    EXPECT_FALSE(h.fitted);

    // Two 9-bin windows of the same largest sum: the later gives the peak.
    FlimHist ties;
    ties.counts[20] = 50;
    ties.counts[40] = 50;
    std::uint64_t best = 0;
    EXPECT_EQ(ties.peakBin(&best), 40);
    EXPECT_EQ(best, 50u);
}

TEST_F(FlimTest, OptionsNeverSetTakeTheOptionDialogsDefaults)
{
    const FlimHist::Options o = FlimHist::currentOptions();
    EXPECT_EQ(o.offsetFromPeakNs, 1);
    EXPECT_EQ(o.fitRangeFromPeakNs, 10);
    EXPECT_EQ(Pref(kv::Value("FlimOptionOffsetFromPeakNs")).doubleForKey(-1), 1);
    EXPECT_EQ(Pref(kv::Value("FlimOptionFitRangeFromPeakNs")).doubleForKey(-1), 10);
    // A fresh image's histogram therefore fits.
    const std::int32_t method = ImageOptions::flimFitMethod;
    ImageOptions::flimFitMethod = 1;
    FlimHist h = decay(2000, 2.5, 0, 1, 0);
    h.fit(0, 4095);
    EXPECT_TRUE(h.fitted);
    Pref(kv::Value("FlimOptionFitRangeFromPeakNs")).setValue(kv::Value(0.0));
    h.fit(0, 4095);
    EXPECT_FALSE(h.fitted);  // a window set to end before it starts
    ImageOptions::flimFitMethod = method;
}

TEST(FlimFit, TheBinWidthComesFromTheConverterOfPhotonCountingScanners)
{
    BioImage im(1);
    EXPECT_EQ(flim::flimBinWidth(im), 0.01220703125);
    for (bool intel : {true, false}) {
        im.isIntel = intel;
        im.sourceType = 16;
        const float range = 25;
        std::uint32_t bits;
        std::memcpy(&bits, &range, 4);
        for (int i = 0; i < 4; ++i)
            im.acqParams[20 + i] = std::uint8_t(bits >> (intel ? 8 * i : 24 - 8 * i));
        im.acqParams[intel ? 56 : 57] = 2;
        im.acqParams[intel ? 57 : 56] = 0;
        EXPECT_EQ(flim::flimBinWidth(im), 25.0 / 8192) << intel;
        im.sourceType = 22;
        EXPECT_EQ(flim::flimBinWidth(im), 25.0 / 8192) << intel;
        FlimHist h(&im);
        h.fit(0, 4095, FlimHist::Options{}, nullptr);
        EXPECT_EQ(h.binWidth, 25.0 / 8192);
        im.sourceType = 21;
        EXPECT_EQ(flim::flimBinWidth(im), 0.01220703125);
    }
}

TEST(FlimDraw, SparseHistogramsAreShownInFewerBins)
{
    const std::pair<std::uint64_t, int> cases[] = {{0, 8},       {150, 8},     {199, 8},      {200, 16},
                                                   {399, 16},    {400, 32},    {25599, 1024}, {25600, 2048},
                                                   {51199, 2048}, {51200, 4096}, {60000, 4096}};
    for (const auto& [total, bins] : cases)
        EXPECT_EQ(FlimHist::displayBinCount(total), bins) << total;

    // 150 photons in bin 2000 and the fit range 1000-3000 highlighted, drawn
    // growing upward over a 420 x 100 image: 8 display bins of 512, so the
    // photons fill display bin 3, one seventh of the width at 2 + 3 x 418 / 7.
    QImage picture(420, 100, QImage::Format_ARGB32);
    picture.fill(Qt::white);
    {
        QPainter p(&picture);
        kv::QtCanvas canvas(p, true, 100);
        FlimHist h;
        h.counts[2000] = 150;
        const kv::Color blue{0, 0, 1, 1};
        h.draw(canvas, {0, 0, 420, 100}, 1000, 3000, true, &blue);
    }
    auto at = [&](int x, int y) { return QColor(picture.pixel(x, y)); };
    EXPECT_EQ(at(211, 50), QColor(Qt::blue));  // inside the bar
    EXPECT_EQ(at(211, 2), QColor(Qt::blue));   // the bar is the highest: it reaches the top
    EXPECT_EQ(at(100, 50), QColor(255, 153, 255));  // before the fit range: highlighted
    EXPECT_EQ(at(300, 50), QColor(Qt::white));      // inside the fit range, no photons
    EXPECT_EQ(at(415, 50), QColor(255, 153, 255));  // after it
}

TEST(FlimDraw, TheDarkAppearanceDimsTheShading)
{
    // The Qt host with a palette whose window is darker than its text.
    kv::qt::testing::host();
    const QPalette light = QGuiApplication::palette();
    QPalette dark = light;
    dark.setColor(QPalette::Window, Qt::black);
    dark.setColor(QPalette::WindowText, Qt::white);
    QGuiApplication::setPalette(dark);
    QImage picture(420, 100, QImage::Format_ARGB32);
    picture.fill(Qt::white);
    {
        QPainter p(&picture);
        kv::QtCanvas canvas(p, true, 100);
        FlimHist h;
        h.counts[2000] = 150;
        h.draw(canvas, {0, 0, 420, 100}, 1000, 3000, true);
        h.draw(canvas, {0, 0, 420, 50}, 1000, 3000, false);
    }
    QGuiApplication::setPalette(light);
    auto at = [&](int x, int y) { return QColor(picture.pixel(x, y)); };
    // The canvas grows upward: the lower half of the picture is the second drawing.
    EXPECT_EQ(at(100, 25), QColor(153, 92, 153));   // light magenta x 0.6
    EXPECT_EQ(at(100, 75), QColor(112, 112, 112));  // grey 0xBB x 0.6
}

TEST(FlimDraw, AFittedDecayIsDrawnInRedOverItsBins)
{
    // 60000 photons and more: every bin shown, as dots on a narrow area, and the
    // fitted curve in red through them.
    FlimHist h;
    for (int b = 100; b < FlimHist::binCount; ++b)
        h.counts[std::size_t(b)] = std::uint32_t(std::lround(400 * std::exp(-(b - 100) * h.binWidth / 2.0)));
    ASSERT_GE(h.photonCount(), 51200u);
    QImage picture(420, 100, QImage::Format_ARGB32);
    picture.fill(Qt::white);
    {
        QPainter p(&picture);
        kv::QtCanvas canvas(p, true, 100);
        flimtesting::FitWindowPreferences prefs;
        h.draw(canvas, {0, 0, 420, 100}, 0, 4095, false);
    }
    ASSERT_TRUE(h.fitted);
    int red = 0, black = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 420; ++x) {
            const QColor c(picture.pixel(x, y));
            red += c.red() > 200 && c.green() < 80 && c.blue() < 80;
            black += c.red() < 60 && c.green() < 60 && c.blue() < 60;
        }
    EXPECT_GT(red, 50);
    EXPECT_GT(black, 50);
}

TEST_F(FlimTest, FitRangeDragAndItsPreferences)
{
    struct Case {
        int start, end;
        double dx, dy, w;
        int wantStart, wantEnd;
    };
    const Case cases[] = {
        {1000, 2000, 100, 0, 409.5, 2000, 3000},  // right: later
        {1000, 2000, 0, 20, 409.5, 1100, 1900},   // down: narrower
        {1000, 2000, -1e6, 0, 400, 0, 0},         // far left: the start stops at 0
        {1000, 2000, 1e6, 0, 400, 4094, 4095},    // far right: at most 4094 and 4095
        {1, 4, 50, 50, 0, 1, 3},                  // a zero-wide view keeps centre and half-width
        {1000, 2000, 0, -1e6, 400, 0, 4095},      // up far: as wide as it goes
    };
    for (const Case& c : cases) {
        const auto [s, e] = flimview::draggedFitRange(c.start, c.end, c.dx, c.dy, c.w);
        EXPECT_EQ(s, c.wantStart) << c.dx << " " << c.dy;
        EXPECT_EQ(e, c.wantEnd) << c.dx << " " << c.dy;
    }

    FlimImageFixture im;
    EXPECT_FALSE(im.flimStore->fitRangeEdited);
    EXPECT_EQ(flimview::setFitRangeMin(im, 12), 12);
    EXPECT_EQ(flimview::setFitRangeMax(im, 345), 345);
    EXPECT_EQ(im.flimStore->fitRangeMin, 12);
    EXPECT_EQ(im.flimStore->fitRangeMax, 345);
    EXPECT_TRUE(im.flimStore->fitRangeEdited);
    EXPECT_EQ(Pref(kv::Value("FlimFitRangeMin")).intValue(0), 12);
    EXPECT_EQ(Pref(kv::Value("FlimFitRangeMax")).intValue(0), 345);
    FlimImageFixture next;  // a new image starts from the stored range
    EXPECT_EQ(next.flimStore->fitRangeMax, 345);
}

TEST_F(FlimTest, ImageHistogramCountsEveryPhotonOfTheFrame)
{
    FlimImageFixture im;
    const FlimHist h = flim::imageHistogram(im);
    EXPECT_EQ(h.photonCount(), 5u);
    EXPECT_EQ(h.counts[10], 3u);
    EXPECT_EQ(h.counts[20], 1u);
    EXPECT_EQ(h.counts[30], 1u);
    BioImage plain(1);
    flim::HistTexts texts;
    EXPECT_EQ(flim::flimHistogram(plain, nullptr, {}, &texts, nullptr, 0), 270);  // no FLIM data
    EXPECT_NE(flim::flimHistogram(im, nullptr, {}, nullptr, nullptr, 1), 0);      // no Igor Pro here
}

TEST_F(FlimTest, ViewDrawsDragsAndCopies)
{
    keptstate::KeptUserInterface keptUi;
    kv::qt::testing::host();
    FlimImageFixture im;
    BioImage* subject = &im;
    BioImageUtilDlgFlimView view(nullptr, [&] { return subject; });
    view.resize(400, 100);
    view.show();
    view.grab();
    EXPECT_EQ(view.shownTexts().photons, "5 photons");
    EXPECT_EQ(view.shownTexts().peak, "3 ");

    // the image window reports the pixel under the mouse, then leaves it
    ASSERT_TRUE(BioImage::utilityPanelFlimHistogram);
    std::vector<std::uint32_t> bins(4096, 0);
    bins[7] = 1234;
    BioImage::utilityPanelFlimHistogram(im, &bins);
    ASSERT_NE(view.flimHistDuringMouseMoved(), nullptr);
    view.grab();
    EXPECT_EQ(view.shownTexts().photons, "1,234 photons");
    BioImage::utilityPanelFlimHistogram(im, nullptr);
    EXPECT_EQ(view.flimHistDuringMouseMoved(), nullptr);

    // a drag of 100 points to the right in 400 moves the range by 1023 bins
    flimview::setFitRangeMin(im, 1000);
    flimview::setFitRangeMax(im, 2000);
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(50, 50));
    QMouseEvent move(QEvent::MouseMove, QPointF(150, 50), view.mapToGlobal(QPointF(150, 50)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &move);
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(150, 50));
    EXPECT_EQ(im.flimStore->fitRangeMin, 2023);
    EXPECT_EQ(im.flimStore->fitRangeMax, 3023);

    ASSERT_EQ(view.flimCopy(), 0);
    const QMimeData* pdf = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(pdf, nullptr);
    EXPECT_TRUE(pdf->data("application/pdf").startsWith("%PDF"));
    ASSERT_EQ(view.flimTauCopy(), 0);
    // the header line, then the single lifetime
    const QStringList copied = QGuiApplication::clipboard()->text().split('\n');
    ASSERT_EQ(copied.size(), 2);
    EXPECT_TRUE(copied[0].startsWith("\t\t")) << copied[0].toStdString();  // no file, no data id
    EXPECT_TRUE(copied[1] == "-" || copied[1].toDouble() > 0) << copied[1].toStdString();
    EXPECT_EQ(view.flimTauToExcel(), 270);

    // without FLIM data the view draws nothing and copies nothing
    BioImage plain(1);
    subject = &plain;
    QGuiApplication::clipboard()->setText("kept");
    EXPECT_EQ(view.flimTauCopy(), 0);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");
}

TEST_F(FlimTest, TheContextMenuRunsTheFiveExports)
{
    keptstate::KeptUserInterface keptUi;
    kv::qt::testing::host();
    kv::AlertHost* keptAlerts = kv::AlertHost::setCurrent(&kv::HeadlessAlertHost::shared());
    kv::HeadlessAlertHost::shared().setEcho(false);
    kv::HeadlessAlertHost::shared().clear();
    FlimImageFixture im;
    BioImage* subject = &im;
    BioImageUtilDlgFlimView view(nullptr, [&] { return subject; });
    view.resize(300, 90);
    view.show();
    view.grab();

    igor::RecordingChannel igorPro;
    igor::setChannel(&igorPro);
    excel::RecordingChannel excelApp;
    excel::setChannel(&excelApp);
    kv::host::ImageRef laidOut;
    BioImage* laidOutImage = nullptr;
    kdtest::KeptValue<std::function<int(const kv::host::ImageRef&, BioImage*)>> keptLayout{
        BioImageUtilDlg::addPictureToFrontLayout()};
    BioImageUtilDlg::addPictureToFrontLayout() = [&](const kv::host::ImageRef& picture, BioImage* image) {
        laidOut = picture;
        laidOutImage = image;
        return 0;
    };
    auto choose = [&](const char* title) {
        for (QAction* a : view.contextMenu()->actions())
            if (a->text() == QLatin1String(title)) {
                EXPECT_TRUE(a->isEnabled()) << title;
                QGuiApplication::clipboard()->setText("before");
                a->trigger();
                return true;
            }
        return false;
    };
    auto clipboardLines = [] { return QGuiApplication::clipboard()->text().split('\n').size(); };
    const std::pair<const char*, std::function<bool()>> cases[] = {
        // The PDF with the pixels of the same picture, which layouts paste.
        {"copy",
         [] {
             const QMimeData* m = QGuiApplication::clipboard()->mimeData();
             return m->data("application/pdf").startsWith("%PDF") && m->hasImage();
         }},
        {"export to Igor", [&] { return !igorPro.traffic.empty(); }},
        {"append to Layout", [&] { return laidOut && laidOut->hasPdf() && laidOut->width > 0 && laidOutImage == &im; }},
        {"copy lifetime table", [&] { return clipboardLines() == 2; }},
        {"lifetime table to Excel",
         [&] { return excelApp.pastes.size() == 1 && excelApp.pastes[0].find('\t') != std::string::npos; }},
    };
    for (const auto& [title, done] : cases) {
        SCOPED_TRACE(title);
        ASSERT_TRUE(choose(title));
        EXPECT_TRUE(done());
    }
    EXPECT_TRUE(kv::HeadlessAlertHost::shared().records().empty());

    // Without Excel the table waits on the clipboard and the program says so.
    excel::setChannel(nullptr);
    igor::setChannel(nullptr);
    ASSERT_TRUE(choose("lifetime table to Excel"));
    EXPECT_EQ(clipboardLines(), 2);
    ASSERT_TRUE(choose("export to Igor"));
    const auto records = kv::HeadlessAlertHost::shared().records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].request.message, "This feature is not supported!");
    EXPECT_EQ(records[1].request.message, "Igor Pro is not found in this computer.");

    // Without FLIM data every item is grey.
    BioImage plain(1);
    subject = &plain;
    for (QAction* a : view.contextMenu()->actions())
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    kv::AlertHost::setCurrent(keptAlerts);
}

TEST_F(FlimTest, TheExternalViewShowsTheDrawnHistogramsAsFitPlotsAndFollowsTheFlimBox)
{
    keptstate::KeptUserInterface keptUi;
    kv::qt::testing::host();
    FlimImageFixture im;
    // The process's own graph, which takes the plots while no view has put its
    // own in. An earlier test may have left the utility panel's view with its
    // graph put in: that one is taken out for the test and put back after it.
    struct OwnGraph {
        graph::Graph* before = &flim::externalFlimGraph();
        const graph::Graph* own = (flim::setExternalFlimGraph(nullptr), &flim::externalFlimGraph());
        ~OwnGraph() { flim::setExternalFlimGraph(before == own ? nullptr : before); }
    } graphs;
    const graph::Graph* own = graphs.own;
    {
        BioImageUtilDlgFlimView view(nullptr, [&] { return &im; });
        GraphViewNS* external = view.externalFlimView();
        ASSERT_NE(external, nullptr);
        EXPECT_EQ(&flim::externalFlimGraph(), external->graph());
        EXPECT_NE(external->window(), view.window());  // a window of its own

        // The panel shows and hides it with the FLIM box.
        ASSERT_TRUE(UtilPanelFlim::showFlimView);
        UtilPanelFlim::showFlimView(true);
        EXPECT_TRUE(external->window()->isVisible());

        // Drawing the histogram makes its fit plot there, and the photon count its text.
        view.resize(400, 100);
        view.show();
        view.grab();
        ASSERT_EQ(external->graph()->plots.count(), 1);
        EXPECT_EQ(external->graph()->xaxes.at(0)->unit.text, "ns");
        kv::qt::testing::pumpEvents();
        EXPECT_EQ(external->infotextAttributed, "5 photons");
        external->grab();

        UtilPanelFlim::showFlimView(false);
        EXPECT_FALSE(external->window()->isVisible());
    }
    // Without the view the process's own graph takes the plots again.
    EXPECT_EQ(&flim::externalFlimGraph(), own);
    EXPECT_FALSE(UtilPanelFlim::showFlimView);
}
