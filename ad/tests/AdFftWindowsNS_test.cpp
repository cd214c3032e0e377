// The record window's Option menu on screen: its mirror check boxes, and the
// FFT window and frequency chart it opens on a record of a data file.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDoubleSpinBox>
#include <QImage>
#include <QPointer>
#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>

#include "ad/AdDialogNS.h"
#include "ad/AdDialogOffline.h"
#include "ad/AdFftWindows.h"
#include "ad/AdFftWindowsNS.h"
#include "plot/graph/plotXY.h"
#include "foundation/Pref.h"
#include "foundation/nalvoExtension.h"
#include "platform/dialogHost.h"
#include "platform/panels.h"
#include "platform/url.h"
#include "platform/qt/qtCanvas.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"

namespace {

struct OptionMenu : ::testing::Test {
    void SetUp() override
    {
        kv::qt::testing::host();
        kv::qt::installDialogHost();
        wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
        wincNS::installAsDefaultController();
        PrefStore::setCurrent(&store);
        AdDialog::options() = AdOptions{};
        // A copy: the window writes its display settings back into the file.
        const std::string file = kdtest::testPath("recording.dta");
        ASSERT_TRUE(kdtest::writeFileBytes(file, kdtest::readFileBytes(KD_TEST_DATA_DIR "/recording.dta")));
        int st = -1;
        w = AdDialogOffline::openItem(file, -1, st);
        ASSERT_EQ(st, 0);
        ASSERT_NE(w, nullptr);
        ns = dynamic_cast<AdDialogNS*>(w->controller());
        ASSERT_NE(ns, nullptr);
        kv::qt::testing::pumpEvents();
    }
    void TearDown() override
    {
        delete w;
        kv::qt::testing::pumpEvents();
        AdDialog::options() = AdOptions{};
        PrefStore::setCurrent(nullptr);
    }
    QAbstractButton* box(int tag) const
    {
        for (QAbstractButton* b : ns->widget()->findChildren<QAbstractButton*>())
            if (b->property("tag").toInt() == tag)
                return b;
        return nullptr;
    }
    int send(std::int64_t code, std::int64_t param1 = 0)
    {
        messageT m;
        m.code = code;
        m.param1 = param1;
        return w->message(&m);
    }
    PrefStore store;
    AdDialogOffline* w = nullptr;
    AdDialogNS* ns = nullptr;
};

// The colours in a grab of a widget.
std::set<QRgb> coloursOf(QWidget* widget)
{
    const QImage img = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    std::set<QRgb> out;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            out.insert(img.pixel(x, y) & 0xFFFFFF);
    return out;
}

QRgb rgbOf(const kv::Color& c)
{
    return qRgb(int(std::lround(c.red * 255)), int(std::lround(c.green * 255)), int(std::lround(c.blue * 255))) &
           0xFFFFFF;
}

// Whether the colours hold one within a few levels of c: a spectrum's bars are
// narrower than a pixel, so where they fall on the pixel grid their colour is
// blended by a level or two.
bool holdsColourNear(const std::set<QRgb>& colours, const kv::Color& c)
{
    const QRgb want = rgbOf(c);
    for (QRgb got : colours)
        if (std::abs(qRed(got) - qRed(want)) <= 4 && std::abs(qGreen(got) - qGreen(want)) <= 4 &&
            std::abs(qBlue(got) - qBlue(want)) <= 4)
            return true;
    return false;
}

// The FFT window on screen, none when it is not shown.
AdFFTWindowNS* shownFftWindow()
{
    AdFFTWindowNS* view = nullptr;
    for (QWidget* t : QApplication::topLevelWidgets())
        if (auto* v = dynamic_cast<AdFFTWindowNS*>(t); v && v->isVisible())
            view = v;
    return view;
}

TEST_F(OptionMenu, TheCheckBoxesMirrorTheOptionsBothWays)
{
    struct Case {
        int tag;
        std::int64_t item;
        bool AdOptions::*option;
    };
    const Case cases[] = {{301, 31028, &AdOptions::saveBackParameters},
                          {302, 31198, &AdOptions::keepPreviousDispRange},
                          {303, 31003, &AdOptions::autoGotoNextPacket},
                          {304, 31205, &AdOptions::keepPreviousPeakCondition},
                          {305, 31072, &AdOptions::useIndependentPeakParam}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        QAbstractButton* b = box(c.tag);
        ASSERT_NE(b, nullptr);
        const bool before = AdDialog::options().*c.option;
        EXPECT_EQ(b->isChecked(), before);
        // The check box toggles the option ...
        b->click();
        EXPECT_EQ(AdDialog::options().*c.option, !before);
        EXPECT_EQ(b->isChecked(), !before);
        // ... and the menu item toggles it back and the check box follows.
        EXPECT_EQ(send(c.item), 0);
        EXPECT_EQ(AdDialog::options().*c.option, before);
        EXPECT_EQ(b->isChecked(), before);
    }
    // "keep previous peak condition" is disabled while the independent parameters are used.
    EXPECT_EQ(send(msgMenuQuery, 31205), 0);
    box(305)->click();
    EXPECT_NE(send(msgMenuQuery, 31205), 0);
    EXPECT_EQ(send(msgMenuQuery, 31028), 0);
}

TEST_F(OptionMenu, TheFftWindowDrawsTheSpectrumOfEveryChannel)
{
    EXPECT_EQ(send(31009), 0);
    AdFFTWindowController* fft = w->fftWindow;
    ASSERT_NE(fft, nullptr);
    EXPECT_EQ(send(31009), 0);
    EXPECT_EQ(w->fftWindow, fft);  // one per record
    ASSERT_EQ(fft->magnitude.size(), 3u);
    // 5000 points per channel: the largest power of two is 4096, half of it the bins.
    for (const auto& s : fft->magnitude)
        EXPECT_EQ(s.count(), 2048);
    kv::qt::testing::pumpEvents();
    AdFFTWindowNS* view = shownFftWindow();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->windowTitle(), "FFT: REC0000001");
    const std::set<QRgb> colours = coloursOf(view);
    for (int c = 0; c < 3; ++c)
        EXPECT_TRUE(holdsColourNear(colours, AdDialog::channelColor(c))) << "channel " << c;
    if (const char* dir = std::getenv("KD_SCREENSHOT_DIR"))
        view->grab().save(QString(dir) + "/AdFFT.png");
    // The graph: a plot per channel on a value axis of its own, the second on
    // the right, each holding its spectrum over the bin index.
    graph::Graph* g = view->graphView()->graph();
    ASSERT_EQ(g->plots.count(), 3);
    ASSERT_EQ(g->yaxes.count(), 3);
    EXPECT_EQ(g->yaxes.at(1)->location, 1.0);
    EXPECT_FALSE(g->yaxes.at(1)->outerSide);
    {
        // Laid out as the view draws, texts measured on a canvas: every value axis
        // lies outside the plot area on its side (the second's labels right of it,
        // not over the bars), and none reaches the line of another.
        QImage image(view->graphView()->size(), QImage::Format_ARGB32_Premultiplied);
        kv::QtImageCanvas canvas(image, true);
        kv::CurrentCanvasScope current(canvas);
        g->adjustAxesLocation();
        const graph::Rect area = g->plotAreaRect();
        for (int i = 0; i < 3; ++i) {
            const graph::Rect b = g->yaxes.at(i)->draw(true);
            SCOPED_TRACE(i);
            if (i == 1)
                EXPECT_GE(b.minX(), area.maxX());
            else
                EXPECT_LE(b.maxX(), area.minX());
            for (int j = 0; j < 3; ++j) {
                const double line = g->yaxes.at(j)->linePosition(), half = g->yaxes.at(j)->lineWidth / 2;
                if (j != i)
                    EXPECT_FALSE(line + half > b.minX() && line - half < b.maxX()) << "the line of axis " << j;
            }
        }
    }
    for (int c = 0; c < 3; ++c) {
        auto* p = dynamic_cast<graph::PlotY<double>*>(g->plots.at(c));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->yAxis, g->yaxes.at(c));
        ASSERT_EQ(p->seriesCount(), 1);
        EXPECT_EQ(p->pointCount(0, 0), 2048);
        EXPECT_EQ(p->seriesValues.at(0)->data()[7], double(fft->magnitude[std::size_t(c)].data()[7]));
        EXPECT_EQ(p->yAxis->allowedLimits[0], 0);
    }
    // Its copies name the record.
    const auto extra = view->graphViewExtraPasteboardItems(view->graphView());
    ASSERT_EQ(extra.size(), 1u);
    EXPECT_EQ(AdDialog::fromPasteboardHandle(extra[0].data.at(0).second), static_cast<AdDialog*>(w));
    // Switching to another record recomputes; closing the window clears the record window's reference.
    fft->magnitude.clear();
    send(AdDialog::msgRecordSwitched, std::int64_t(reinterpret_cast<std::intptr_t>(static_cast<AdDialog*>(w))));
    EXPECT_EQ(fft->magnitude.size(), 3u);
    view->close();
    EXPECT_EQ(w->fftWindow, nullptr);
    kv::qt::testing::pumpEvents();
}

// The FFT window takes the menus' commands: Copy and every File > Export item
// are enabled and give its spectra, and File > Close closes it.
TEST_F(OptionMenu, TheFftWindowCopiesExportsAndCloses)
{
    kv::ScriptedPanelHost panels;
    kv::PanelHost* previousPanels = kv::PanelHost::setCurrent(&panels);
    EXPECT_EQ(send(31009), 0);
    AdFFTWindowController* fft = w->fftWindow;
    ASSERT_NE(fft, nullptr);
    kv::qt::testing::pumpEvents();
    AdFFTWindowNS* view = shownFftWindow();
    ASSERT_NE(view, nullptr);
    windowT* core = view->core();
    ASSERT_NE(core, nullptr);
    windowControllerT* controller = core->controller();
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->windowt(), core);
    auto ask = [&](std::int64_t code, std::int64_t param1 = 0, kv::Value object = {}) {
        messageT m;
        m.code = code;
        m.param1 = param1;
        m.object = std::move(object);
        return core->message(&m);
    };
    for (std::int64_t code : {msgCopy, msgCopyAsText, msgExportTextFile, msgExportToIgor, msgExportToR,
                              msgExportToExcel, msgWritePdf})
        EXPECT_EQ(ask(msgMenuQuery, code), 0) << code;
    EXPECT_TRUE(core->canClose());

    // "text to Clipboard": a line per channel with its spectrum's 2048 bins.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    EXPECT_EQ(ask(msgCopyAsText), 0);
    const std::string text = QGuiApplication::clipboard()->text().toStdString();
    std::vector<std::vector<double>> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        rows.emplace_back();
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');)
            rows.back().push_back(std::strtod(cell.c_str(), nullptr));
    }
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        ASSERT_EQ(rows[c].size(), 2048u);
        for (int bin : {0, 7, 2047}) {
            const double want = fft->magnitude[c].data()[bin];
            EXPECT_NEAR(rows[c][std::size_t(bin)], want, 1e-5 + 1e-6 * std::abs(want)) << "bin " << bin;
        }
    }

    // "text file..." and "a PDF file" write their files.
    kdtest::TempFolder temp;
    panels.choose(temp.path("fft.txt"));
    EXPECT_EQ(ask(msgExportTextFile), 0);
    EXPECT_EQ(kdtest::readFileBytes(temp.path("fft.txt")).size(), text.size());
    EXPECT_EQ(ask(msgWritePdf, 0, kv::Value(kv::fileUrl(temp.path("fft.pdf")))), 0);
    const std::vector<std::uint8_t> pdf = kdtest::readFileBytes(temp.path("fft.pdf"));
    ASSERT_GE(pdf.size(), 4u);
    EXPECT_EQ(std::string(pdf.begin(), pdf.begin() + 4), "%PDF");

    // Close.
    QPointer<AdFFTWindowNS> shown = view;
    core->requestClose();
    EXPECT_EQ(w->fftWindow, nullptr);
    kv::qt::testing::pumpEvents();
    EXPECT_FALSE(shown && shown->isVisible());
    kv::PanelHost::setCurrent(previousPanels);
}

// The Window menu asks every window for its entry: the FFT window gives
// itself, listed by its title.
TEST_F(OptionMenu, TheFftWindowGivesItsWindowMenuEntry)
{
    EXPECT_EQ(send(31009), 0);
    kv::qt::testing::pumpEvents();
    AdFFTWindowNS* view = shownFftWindow();
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->core(), nullptr);
    kv::host::Window* own = view->core()->window();
    ASSERT_NE(own, nullptr);
    messageT m;
    m.code = msgWindowMenuEntry;
    EXPECT_EQ(windowMessage(own, &m), 0);
    EXPECT_EQ(m.object, kv::Value(std::int64_t(reinterpret_cast<std::intptr_t>(own))));
}

TEST_F(OptionMenu, TheFrequencyChartShowsItsSegmentsAndStoresItsSettings)
{
    Pref("AdFrequencyChart_dispRangeSec").setValue(kv::Value(std::string("{0, 0.5}")));
    Pref("AdFrequencyChart_dispRangeFreq").setValue(kv::Value(std::string("{0, 2000}")));
    Pref("AdFrequencyChart_timeWidthSec").setValue(kv::Value(0.2));
    EXPECT_EQ(send(31069), 0);
    AdFrequencyChart* chart = w->frequencyChart;
    ASSERT_NE(chart, nullptr);
    AdFrequencyChartNS* view = nullptr;
    for (QWidget* t : QApplication::topLevelWidgets())
        if (auto* v = dynamic_cast<AdFrequencyChartNS*>(t); v && v->isVisible())
            view = v;
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->windowTitle(), "frequency chart: REC0000001");
    EXPECT_EQ(view->timeWidthField()->text(), "0.2");
    chart->loadIfNeeded();
    EXPECT_EQ(chart->plot().segmentCount, 1);  // trunc((0.5 - 0.2) / 0.2)
    // The width field (one decimal) recomputes the segments: 0.5 s in pieces of 0.1 s.
    view->timeWidthField()->setValue(0.1);
    chart->optimizeLUT();
    EXPECT_EQ(chart->plot().segmentCount, 4);
    EXPECT_GT(chart->plot().lutHigh, 0);
    // The image holds more than the lowest colour, and the grey lines mark the shown range.
    w->setTimeRange(0.1, 0.3);
    kv::qt::testing::pumpEvents();
    const QImage img = view->graph()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRectF area = view->graph()->plotArea();
    std::set<QRgb> inside;
    for (int y = int(area.top()) + 2; y < int(area.bottom()) - 2; ++y)
        for (int x = int(area.left()) + 2; x < int(area.right()) - 2; ++x)
            inside.insert(img.pixel(x, y) & 0xFFFFFF);
    EXPECT_GT(inside.size(), 5u);
    const int greyX = int(std::lround(area.left() + 0.1 / 0.5 * area.width()));
    int grey = 0;
    for (int dx = -1; dx <= 1; ++dx)
        grey += (img.pixel(greyX + dx, int(area.center().y())) & 0xFFFFFF) == (QColor(Qt::gray).rgb() & 0xFFFFFF);
    EXPECT_GE(grey, 1);
    if (const char* dir = std::getenv("KD_SCREENSHOT_DIR"))
        view->grab().save(QString(dir) + "/AdFrequencyChart.png");
    // Switching records asks for a reload.
    send(AdDialog::msgRecordSwitched, std::int64_t(reinterpret_cast<std::intptr_t>(static_cast<AdDialog*>(w))));
    EXPECT_TRUE(chart->plot().needsReload);
    // Closing stores the settings and leaves the record's attached windows.
    view->freqWidthField()->setValue(12.5);
    view->close();
    EXPECT_EQ(w->frequencyChart, nullptr);
    for (void* c : w->messenger.clients)
        EXPECT_NE(c, static_cast<void*>(static_cast<messageReceiverT*>(chart)));
    EXPECT_DOUBLE_EQ(Pref("AdFrequencyChart_timeWidthSec").doubleForKey(0), 0.1);
    EXPECT_DOUBLE_EQ(Pref("AdFrequencyChart_freqWidthSec").doubleForKey(0), 12.5);
    EXPECT_EQ(Pref("AdFrequencyChart_dispRangeSec").pointForKey({}), (vec2<double>{0, 0.5}));
    kv::qt::testing::pumpEvents();
}

}  // namespace
