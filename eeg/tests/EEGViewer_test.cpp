#include "eeg/EEGPlotView.h"
#include "eeg/EEGReader.h"
#include "eeg/EEGReaderNS.h"
#include "eeg/EEGVideoView.h"
#include "eeg/EDFReader.h"
#include "eeg/edfFile.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "eeg/tests/edfFixture.h"
#include "foundation/Pref.h"
#include "foundation/movieAsset.h"
#include "platform/alertHost.h"
#include "platform/jobProgress.h"
#include "platform/panels.h"
#include "platform/qt/qtCanvas.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"
#include "platform/url.h"

namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

// n channels of `seconds` 1-s records at 100 Hz; channel c holds the value
// values[c] throughout, with an annotation at 1.5 s ("spike") and 2.5 s ("").
std::vector<std::uint8_t> recording(const std::vector<int>& values, int seconds = 4)
{
    edffix::File f;
    f.reserved = "EDF+C";
    f.records = std::to_string(seconds);
    f.signals.assign(values.size(), edffix::Signal{});
    for (std::size_t c = 0; c < values.size(); ++c) {
        f.signals[c].label = "ch" + std::to_string(c);
        f.signals[c].samples = 100;
    }
    f.signals.push_back(edffix::annotationSignal(false, 30));
    f.data = [values](int r, int s) {
        if (std::size_t(s) == values.size())
            return edffix::tal("+" + std::to_string(r) + "\x14\x14\x00"s +
                                   (r == 1 ? "+1.5\x14spike\x14\x00"s : r == 2 ? "+2.5\x14\x14\x00"s : ""s) +
                                   (r == 1 ? "+1.9\x14late\x14"s : ""s),
                               60);
        return edffix::samples(std::vector<int>(100, values[std::size_t(s)]));
    };
    return edffix::build(f);
}

class EEGViewer : public kdtest::TempFolderTest {
protected:
    std::unique_ptr<EEGReader> open(const std::vector<int>& values, const std::string& name = "rec.edf")
    {
        kdtest::writeFileBytes(path(name), recording(values));
        std::unique_ptr<EEGReader> r;
        EXPECT_EQ(EEGReader::openRecording(path(name), r), 0) << lastErrorMessage();
        return r;
    }
    void SetUp() override { PrefStore::setCurrent(&prefs); }
    void TearDown() override
    {
        // The windows the test closed go now, with the recordings they hold,
        // while the settings they read are still there.
        kv::qt::testing::pumpEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        PrefStore::setCurrent(nullptr);
    }
    PrefStore prefs;
};

struct Recorder : kv::QtImageCanvas {
    using QtImageCanvas::QtImageCanvas;
    struct Stroke {
        kv::CanvasRect bounds;
        kv::Color color;
        std::size_t elements;
    };
    struct Text {
        kv::CanvasPoint at;
        std::string text;
        kv::Color color;
    };
    void strokePath(const kv::CanvasPath& p) override
    {
        strokes.push_back({p.bounds(), strokeColor(), p.elements().size()});
        QtImageCanvas::strokePath(p);
    }
    void drawText(kv::CanvasPoint at, std::string_view text) override
    {
        texts.push_back({at, std::string(text), fillColor()});
        QtImageCanvas::drawText(at, text);
    }
    std::vector<Stroke> strokes;
    std::vector<Text> texts;
};

TEST_F(EEGViewer, ControllerAnswersTheDrawingParameters)
{
    std::unique_ptr<EEGReader> r;
    kdtest::writeFileBytes(path("notes.txt"), {'x'});
    EXPECT_EQ(EEGReader::openRecording(path("notes.txt"), r), 270);
    r = open({0, 0});
    EXPECT_EQ(r->chan(-1), nullptr);
    EXPECT_EQ(r->chan(2), nullptr);
    EXPECT_NE(r->chan(1), nullptr);
    r->xRangeValue = 0.01;
    r->yIntervalValue = 30;
    r->yRangeValue = 2;
    EXPECT_EQ(r->frameSize(), (vec2<double>{400, 90}));
    EXPECT_EQ(r->yrange(), (vec2<double>{-32767 / 2.0, 32767 / 2.0}));
    const kv::Color fg = kv::Color::rgb(0.2, 0.2, 0.2);
    EXPECT_EQ(r->colorOfChan(11, fg), fg);
    r->colorState = 1;
    EXPECT_EQ(r->colorOfChan(10, fg), fg);
    EXPECT_EQ(r->colorOfChan(11, fg), kv::Color::rgb(1, 0, 0));
    EXPECT_EQ(r->colorOfChan(0, fg), fg);
    EXPECT_EQ(EEGReader::keptOrigin(rectT<double>(100, 50, 200, 40), {400, 90}, {800, 180}),
              (vec2<double>{200, 140}));
}

TEST_F(EEGViewer, PreferencesStartAtZeroAndCarryToTheNextViewer)
{
    std::unique_ptr<EEGReader> a = open({0});
    a->restorePreferences();
    for (const char* key : {EEGReader::kXRangeKey, EEGReader::kYRangeKey, EEGReader::kYIntervalKey,
                            EEGReader::kColorSwKey})
        EXPECT_EQ(Pref(key).doubleForKey(-1), 0) << key;
    EXPECT_EQ(a->xRangeValue, 0.004);  // the window's own value
    EXPECT_EQ(a->colorState, 0);
    a->xRangeValue = 0.02;
    a->yIntervalValue = 55;
    a->colorState = 1;
    a->storePreferences();
    std::unique_ptr<EEGReader> b = open({0}, "second.edf");
    b->restorePreferences();
    EXPECT_EQ(b->xRangeValue, 0.02);
    EXPECT_EQ(b->yIntervalValue, 55);
    EXPECT_TRUE(b->colorSw());
}

TEST_F(EEGViewer, RowsToDraw)
{
    std::unique_ptr<EEGReader> r = open({0, 0, 0, 0});
    r->yIntervalValue = 20;
    const kv::CanvasRect bounds{0, 0, 400, 100};  // 4 rows and two margins of 10
    // a dirty rectangle wholly below the last row still draws the last channel
    const EEGPlotView::ChannelSpan below = EEGPlotView::channelsToDraw(*r, bounds, {0, 0, 400, 5});
    EXPECT_EQ(below.first + below.count - 1, 3);
    EXPECT_EQ(EEGPlotView::channelsToDraw(*r, bounds, {0, -50, 400, 5}).first, 3);
    EXPECT_EQ(EEGPlotView::channelsToDraw(*r, bounds, {0, -50, 400, 5}).count, 1);
    EXPECT_EQ(EEGPlotView::channelsToDraw(*r, bounds, {0, 0, 400, 100}).first, 0);
    EXPECT_EQ(EEGPlotView::channelsToDraw(*r, bounds, {0, 0, 400, 100}).count, 4);
    EXPECT_EQ(EEGPlotView::labelStep(100), 1);
    EXPECT_EQ(EEGPlotView::labelStep(10), 5);
    EXPECT_EQ(EEGPlotView::labelStep(1), 50);
}

TEST_F(EEGViewer, ZeroChannelsDrawNothing)
{
    edffix::File f;
    f.reserved = "EDF+C";
    f.duration = "0";
    f.records = "1";
    f.signals = {edffix::annotationSignal(false, 30)};
    f.data = [](int, int) { return edffix::tal("+0\x14\x14\x00"s, 60); };
    kdtest::writeFileBytes(path("empty.edf"), edffix::build(f));
    std::unique_ptr<EEGReader> r;
    ASSERT_EQ(EEGReader::openRecording(path("empty.edf"), r), 0);
    EXPECT_EQ(r->frameSize().y, r->vInterval());
    EXPECT_EQ(EEGPlotView::channelsToDraw(*r, {0, 0, 10, 40}, {0, 0, 10, 40}).count, 0);
    QImage image(50, 50, QImage::Format_ARGB32_Premultiplied);
    Recorder c(image, true);
    EEGPlotView::drawRect(c, *r, {0, 0, 10, 40}, {0, 0, 10, 40}, kv::Color::black());
    EEGPlotViewAxisY::drawRect(c, *r, 50, 20, kv::Color::black());
    EXPECT_TRUE(c.strokes.empty());
    EXPECT_TRUE(c.texts.empty());
}

TEST_F(EEGViewer, TracesLieInTheirRowsWithAtMostTwoPointsAColumn)
{
    // values at lo, 0 and a sine-like spread
    std::unique_ptr<EEGReader> r = open({-32767, 0, 0});
    r->yIntervalValue = 20;
    r->yRangeValue = 1;
    r->xRangeValue = 0.04;  // 4 s over 100 points: 4 samples a column
    r->colorState = 1;
    const vec2<double> size = r->frameSize();
    ASSERT_EQ(size, (vec2<double>{100, 80}));
    QImage image(100, 80, QImage::Format_ARGB32_Premultiplied);
    Recorder c(image, true);
    EEGPlotView::drawRect(c, *r, {0, 0, size.x, size.y}, {0, 0, size.x, size.y}, kv::Color::black());
    ASSERT_EQ(c.strokes.size(), 3u);
    // every channel centred on its row: channel 0, flat at lo, in the middle of
    // its row (80 - 10 - 10), and channel 1 in the middle of its own
    EXPECT_EQ(c.strokes[0].bounds.minY(), 60);
    EXPECT_EQ(c.strokes[0].bounds.maxY(), 60);
    EXPECT_EQ(c.strokes[1].bounds.minY(), 40);  // 80 - 10 - 20 - 10
    EXPECT_EQ(c.strokes[1].color, kv::Color::rgb(1, 0, 0));
    for (const auto& s : c.strokes)
        EXPECT_LE(s.elements, 2 * 100u + 2);
}

// A redraw into the rows' buffers of the redraw before (as the trace view keeps
// them) reads its own samples into the same memory: scrolled to a later part
// of the same length, it draws what a redraw into new buffers draws.
TEST_F(EEGViewer, ARedrawIntoTheKeptRowBuffersDrawsItsOwnSamples)
{
    edffix::File f;
    f.records = "8";
    f.signals.assign(3, edffix::Signal{});
    for (auto& sig : f.signals)
        sig.samples = 100;
    f.data = [](int r, int sig) {
        std::vector<int> v(100);
        for (int j = 0; j < 100; ++j)  // a ramp whose slope and height change every record
            v[std::size_t(j)] = (r * 7 + sig * 3 + 1) * ((j * (r + 1)) % 50) - 4000 * r;
        return edffix::samples(v);
    };
    kdtest::writeFileBytes(path("ramps.edf"), edffix::build(f));
    std::unique_ptr<EEGReader> r;
    ASSERT_EQ(EEGReader::openRecording(path("ramps.edf"), r), 0) << lastErrorMessage();
    r->yIntervalValue = 30;
    r->xRangeValue = 0.02;  // 8 s over 400 points
    const vec2<double> size = r->frameSize();
    const kv::CanvasRect bounds{0, 0, size.x, size.y};
    auto draw = [&](const kv::CanvasRect& part, EEGPlotView::RowBuffers* rows) {
        QImage image(int(size.x), int(size.y), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        Recorder c(image, true);
        EEGPlotView::drawRect(c, *r, bounds, part, kv::Color::black(), &part, rows);
        return std::pair{image, c.strokes.size()};
    };
    // as many samples each: seconds 0 to 2 and 4 to 6
    const kv::CanvasRect early{0, 0, 99, size.y}, late{200, 0, 99, size.y};
    EEGPlotView::RowBuffers rows;
    const auto first = draw(early, &rows);
    ASSERT_EQ(first.second, 3u);
    ASSERT_EQ(rows.size(), 3u);
    std::vector<const double*> memory;
    for (const heapT<double>& b : rows)
        memory.push_back(b.data());
    const auto kept = draw(late, &rows);
    const auto fresh = draw(late, nullptr);
    EXPECT_EQ(kept.second, 3u);
    EXPECT_TRUE(kept.first == fresh.first);
    EXPECT_FALSE(kept.first == first.first);
    for (std::size_t a = 0; a < rows.size(); ++a)
        EXPECT_EQ(rows[a].data(), memory[a]) << "row " << a << " was read into new memory";
}

// Channels far from zero (thousands of units of offset, as BDF amplifiers
// deliver) each draw inside their own row, at any amplitude setting.
TEST_F(EEGViewer, ChannelsWithLargeOffsetsDrawInsideTheirOwnRows)
{
    const std::vector<int> offsets{9000, -12000, 20000, 0};
    edffix::File f;
    f.reserved = "EDF+C";
    f.records = "2";
    f.signals.assign(offsets.size(), edffix::Signal{});
    for (std::size_t ch = 0; ch < offsets.size(); ++ch) {
        f.signals[ch].label = "ch" + std::to_string(ch);
        f.signals[ch].samples = 100;
    }
    f.signals.push_back(edffix::annotationSignal(false, 30));
    f.data = [&offsets](int r, int sig) {
        if (std::size_t(sig) == offsets.size())
            return edffix::tal("+" + std::to_string(r) + "\x14\x14\x00"s, 60);
        std::vector<int> v(100);
        for (int j = 0; j < 100; ++j)
            v[std::size_t(j)] = offsets[std::size_t(sig)] + (j % 10 < 5 ? 300 : -300);
        return edffix::samples(v);
    };
    kdtest::writeFileBytes(path("offsets.edf"), edffix::build(f));
    std::unique_ptr<EEGReader> r;
    ASSERT_EQ(EEGReader::openRecording(path("offsets.edf"), r), 0) << lastErrorMessage();
    r->yIntervalValue = 40;
    r->xRangeValue = 0.02;
    r->colorState = 1;
    const vec2<double> size = r->frameSize();
    for (double amplitude : {1.0, 20.0}) {
        r->yRangeValue = amplitude;
        QImage image(int(size.x), int(size.y), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        Recorder c(image, true);
        const kv::CanvasRect all{0, 0, size.x, size.y};
        EEGPlotView::drawRect(c, *r, all, all, kv::Color::black(), &all);
        ASSERT_EQ(c.strokes.size(), offsets.size()) << amplitude;
        const double vM = r->vMargin(), vI = r->vInterval();
        for (std::size_t ch = 0; ch < offsets.size(); ++ch) {
            const double top = size.y - vM - double(ch) * vI;
            EXPECT_GE(c.strokes[ch].bounds.minY(), top - vI) << "channel " << ch << " amplitude " << amplitude;
            EXPECT_LE(c.strokes[ch].bounds.maxY(), top) << "channel " << ch << " amplitude " << amplitude;
            // centred: as far above its row's middle as below it
            EXPECT_NEAR(c.strokes[ch].bounds.minY() + c.strokes[ch].bounds.maxY(), 2 * (top - vI / 2), 2);
        }
        // The pixels agree: each row holds ink, none lies in the margins.
        auto inkInRows = [&](int y0, int y1) {
            for (int y = std::max(y0, 0); y < std::min(y1, image.height()); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (qGray(image.pixel(x, y)) < 200)
                        return true;
            return false;
        };
        for (std::size_t ch = 0; ch < offsets.size(); ++ch) {
            const int rowTop = int(vM + double(ch) * vI); // from the image's top
            EXPECT_TRUE(inkInRows(rowTop, rowTop + int(vI))) << ch;
        }
        EXPECT_FALSE(inkInRows(0, int(vM) - 1));
    }
    // The label column says that values go down.
    QImage labels(80, int(size.y), QImage::Format_ARGB32_Premultiplied);
    Recorder l(labels, true);
    EEGPlotViewAxisY::drawRect(l, *r, 80, size.y - r->vMargin(), kv::Color::black());
    ASSERT_FALSE(l.texts.empty());
    EXPECT_EQ(l.texts.front().text, EEGPlotView::polarityLabel);
}

// The BDF recording of the outside test files: every channel inside its row.
TEST_F(EEGViewer, TheBdfTestRecordingDrawsEachChannelInItsRow)
{
    KD_REQUIRE_TESTDATA(testdata);
    const std::string file = testdata + "/edf/test_bdf_stim_channel.bdf";
    std::unique_ptr<EEGReader> r;
    ASSERT_EQ(EEGReader::openRecording(file, r), 0) << lastErrorMessage();
    r->yIntervalValue = 60;
    r->xRangeValue = 0.05;
    const vec2<double> size = r->frameSize();
    QImage image(int(std::min(size.x, 4000.0)), int(size.y), QImage::Format_ARGB32_Premultiplied);
    Recorder c(image, true);
    const kv::CanvasRect shown{0, 0, std::min(size.x, 4000.0), size.y};
    EEGPlotView::drawRect(c, *r, {0, 0, size.x, size.y}, shown, kv::Color::black(), &shown);
    ASSERT_EQ(std::int64_t(c.strokes.size()), r->chanN());
    for (std::size_t ch = 0; ch < c.strokes.size(); ++ch) {
        const double top = size.y - r->vMargin() - double(ch) * r->vInterval();
        const double mid = (c.strokes[ch].bounds.minY() + c.strokes[ch].bounds.maxY()) / 2;
        EXPECT_GT(mid, top - r->vInterval()) << ch;
        EXPECT_LT(mid, top) << ch;
    }
}

// A first viewer of the outside recordings (a BDF with thousands of microvolts
// of offset, an EDF whose channels use their whole digital range) draws every
// channel inside its own row: no ink on the lines between rows, ink in each row.
TEST_F(EEGViewer, AFirstViewerDrawsEveryChannelOfTheOutsideRecordingsInItsOwnRow)
{
    KD_REQUIRE_TESTDATA(testdata);
    kv::qt::testing::host();
    for (const char* name : {"test_bdf_stim_channel.bdf", "test_edf_stim_channel.edf"}) {
        PrefStore fresh;
        PrefStore::setCurrent(&fresh);
        EEGReaderNS* v = EEGReaderNS::initWithURL(testdata + "/edf/" + name);
        ASSERT_NE(v, nullptr) << name;
        ASSERT_TRUE(kv::qt::testing::showAndWait(v->root()));
        const EEGReader& r = v->model();
        // The strokes of the rows shown lie in their rows.
        const vec2<double> size = v->traceArea()->documentSize();
        const rectT<double> visible = v->traceArea()->visibleRect();
        const kv::CanvasRect shown{visible.o.x, visible.o.y, visible.s.x, visible.s.y};
        QImage scratch(int(visible.s.x), int(visible.s.y), QImage::Format_ARGB32_Premultiplied);
        Recorder c(scratch, true);
        EEGPlotView::drawRect(c, r, {0, 0, size.x, size.y}, shown, kv::Color::black(), &shown);
        const EEGPlotView::ChannelSpan span = EEGPlotView::channelsToDraw(r, {0, 0, size.x, size.y}, shown);
        ASSERT_EQ(std::int64_t(c.strokes.size()), span.count) << name;
        for (std::int64_t a = 0; a < span.count; ++a) {
            const double top = size.y - r.vMargin() - double(span.first + a) * r.vInterval();
            EXPECT_GE(c.strokes[std::size_t(a)].bounds.minY(), top - r.vInterval()) << name << " channel " << a;
            EXPECT_LE(c.strokes[std::size_t(a)].bounds.maxY(), top) << name << " channel " << a;
        }
        // The window's pixels: row k's top edge lies at the document's height
        // (y upward) H - vMargin - k x vInterval.
        const QImage shot = v->traceArea()->viewport()->grab().toImage();
        const int vI = int(r.vInterval());
        const int firstTop = int(std::lround(visible.o.y + visible.s.y - size.y + r.vMargin()));
        auto ink = [&](int y) {
            for (int x = 0; y >= 0 && y < shot.height() && x < shot.width(); ++x)
                if (qGray(shot.pixel(x, y)) < 200)
                    return true;
            return false;
        };
        int rowsSeen = 0;
        for (int row = 0; firstTop + (row + 1) * vI < shot.height() && row < r.chanN(); ++row, ++rowsSeen) {
            const int top = firstTop + row * vI;
            bool any = false;
            for (int y = top + 1; y < top + vI && !any; ++y)
                any = ink(y);
            EXPECT_TRUE(any) << name << " row " << row;
            EXPECT_FALSE(ink(top)) << name << " ink on the line above row " << row;
            EXPECT_FALSE(ink(top + vI)) << name << " ink on the line below row " << row;
        }
        EXPECT_GE(rowsSeen, 3) << name;
        // The note that values go down stays in view above the first row shown.
        const QImage column = v->axisY()->grab().toImage();
        bool note = false;
        for (int y = 0; y < 12 && !note; ++y)
            for (int x = 0; x < column.width() && !note; ++x)
                note = qGray(column.pixel(x, y)) < 128;
        EXPECT_TRUE(note) << name;
        v->requestClose();
        PrefStore::setCurrent(&prefs);
    }
    EXPECT_TRUE(kv::qt::testing::pumpUntil([] { return edf_open_file_count() == 0; }));
}

TEST_F(EEGViewer, TimeAxisTicksLabelsAndAnnotations)
{
    std::unique_ptr<EEGReader> r = open({0});
    QImage image(400, 30, QImage::Format_ARGB32_Premultiplied);
    Recorder c(image, true);
    // 100 points a second; the visible part runs from 1.6 s to 3.6 s: the annotation at
    // 1.5 s is before it, the one at 1.9 s is drawn, the empty one is not
    EEGPlotViewAxisX::drawRect(c, *r, 200, 30, 400, {160, 0, 199, 50}, EEGPlotViewAxisX::Mouse{250, 90},
                               kv::Color::black());
    std::vector<std::string> texts;
    for (const auto& t : c.texts)
        texts.push_back(t.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"1", "2", "3", "late", "2.50 sec"}));
    EXPECT_EQ(c.texts[3].color, kv::Color::rgb(1, 0, 0));
    EXPECT_DOUBLE_EQ(c.texts[3].at.x, 190 - 160);
    // the visible part ending exactly at the annotation leaves it out
    Recorder d(image, true);
    EEGPlotViewAxisX::drawRect(d, *r, 200, 30, 400, {0, 0, 189, 50}, std::nullopt, kv::Color::black());
    for (const auto& t : d.texts)
        EXPECT_NE(t.text, "late");
}

TEST_F(EEGViewer, TheMouseTimeOnTheTimeAxisStandsClearOfTheSecondNumbers)
{
    kdtest::writeFileBytes(path("rec.edf"), recording({0, 100}, 60));
    EEGReaderNS* v = EEGReaderNS::initWithURL(path("rec.edf"));
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(kv::qt::testing::showAndWait(v->root()));
    // The mouse just left of the 2-s tick, so that its time text runs over the number 2.
    QWidget* port = v->traceArea()->viewport();
    const double second = v->traceArea()->documentSize().x / v->model().totalDurationSec();
    const int xm = int(2 * second - v->traceArea()->visibleRect().o.x) - 10;
    QMouseEvent move(QEvent::MouseMove, QPointF(xm, 50), port->mapToGlobal(QPointF(xm, 50)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(port, &move);
    const QImage axis = v->axisX()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Rows holding the blue time text (right of the marker) and rows holding the black
    // second numbers (below the 3-point ticks at the top edge).
    int blueLow = -1, blackHigh = axis.height();
    for (int y = 0; y < axis.height(); ++y)
        for (int x = 0; x < axis.width(); ++x) {
            const QColor c = axis.pixelColor(x, y);
            if (x > xm + 6 && c.blue() > 150 && c.red() < 110 && c.green() < 110)
                blueLow = std::max(blueLow, y);
            if (y > 3 && c.red() < 90 && c.green() < 90 && c.blue() < 90)
                blackHigh = std::min(blackHigh, y);
        }
    ASSERT_GE(blueLow, 0) << "no time text";
    ASSERT_LT(blackHigh, axis.height()) << "no second numbers";
    EXPECT_LT(blueLow, blackHigh) << "the time text runs into the second numbers";
    v->requestClose();
}

// The export proposes the recording's name with ".edf" beside it, another
// name where that is the recording itself, and never writes over the
// recording's own file, whatever the path that names it.
TEST_F(EEGViewer, TheExportProposesAnEdfNameAndNeverReplacesTheRecording)
{
    edffix::File bdf;
    bdf.bdf = true;
    bdf.signals[0].digMin = "-8388608";
    bdf.signals[0].digMax = "8388607";
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* proposed;
    } cases[] = {
        {"x.edf", recording({0, 100}), "x export.edf"},
        {"y.bdf", edffix::build(bdf), "y.edf"},
        {"z.EDF", recording({5}), "z.edf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kdtest::writeFileBytes(path(c.name), c.bytes);
        std::unique_ptr<EEGReader> r;
        ASSERT_EQ(EEGReader::openRecording(path(c.name), r), 0) << lastErrorMessage();
        EXPECT_EQ(r->exportFileName(), c.proposed);
        for (const std::string& own : {path(c.name), dir.string() + "/./" + c.name}) {
            EXPECT_EQ(r->exportEDF(own), 266) << own;
            EXPECT_EQ(lastErrorMessage(), "The EDF file would replace the recording \"" + std::string(c.name) +
                                              "\" it is exported from: choose another name.");
        }
        EXPECT_EQ(kdtest::readFileBytes(path(c.name)), c.bytes);
        ASSERT_EQ(r->exportEDF(path(c.proposed)), 0) << lastErrorMessage();
        EDFReader back;
        EXPECT_EQ(back.openFile(path(c.proposed)), 0);
    }
}

TEST_F(EEGViewer, WindowOpensScalesAndRefusesOtherFiles)
{
    kv::HeadlessAlertHost::shared().clear();
    kdtest::writeFileBytes(path("notes.txt"), {'x'});
    EXPECT_EQ(EEGReaderNS::initWithURL(path("notes.txt")), nullptr);
    auto alerts = kv::HeadlessAlertHost::shared().records();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].request.message, "This feature is not supported!");
    std::vector<std::uint8_t> bad = recording({0});
    bad.pop_back();
    kdtest::writeFileBytes(path("bad.edf"), bad);
    EXPECT_EQ(EEGReaderNS::initWithURL(path("bad.edf")), nullptr);
    alerts = kv::HeadlessAlertHost::shared().records();
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[1].request.message, "the file is not EDF(+) or BDF(+) compliant (it contains format errors)");

    // a cut text export opens, and says that it is cut
    const std::string cut = "TimePoints=60 Channels=1 BeginSweep[ms]=0 SamplingInterval[ms]=2 Bins/uV=1 Time=0:0:0\n"
                            "A\n1\n2\n";
    kdtest::writeFileBytes(path("cut.m00"), std::vector<std::uint8_t>(cut.begin(), cut.end()));
    EEGReaderNS* m = EEGReaderNS::initWithURL(path("cut.m00"));
    ASSERT_NE(m, nullptr);
    alerts = kv::HeadlessAlertHost::shared().records();
    ASSERT_EQ(alerts.size(), 3u);
    EXPECT_EQ(alerts[2].request.message,
              "The .m00 file \"cut.m00\" is cut: it holds 2 of its 60 time points; the missing ones are shown as 0.");
    m->requestClose();

    kdtest::writeFileBytes(path("rec.EDF"), recording({0, 100, -100}, 60));
    EEGReaderNS* v = EEGReaderNS::initWithURL(path("rec.EDF"));
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(kv::qt::testing::showAndWait(v->root()));
    EXPECT_EQ(v->window()->title(), "rec.EDF");
    // Export EDF: a save panel for an "edf" file named as the recording, then
    // the file written where the user chose.
    ASSERT_TRUE(v->exportButton()->isEnabled());
    {
        kv::ScriptedPanelHost panels;
        kv::PanelHost* previous = kv::PanelHost::setCurrent(&panels);
        panels.choose(path("exported.edf"));
        v->exportButton()->click();
        panels.cancel();
        v->exportButton()->click();  // cancelled: nothing written
        kv::PanelHost::setCurrent(previous);
        ASSERT_EQ(panels.seen().size(), 2u);
        EXPECT_EQ(panels.seen()[0].defaultName, "rec.edf");
        ASSERT_EQ(panels.seen()[0].allowedTypes.size(), 1u);
        EXPECT_EQ(panels.seen()[0].allowedTypes[0].extension, "edf");
        EDFReader back;
        ASSERT_EQ(back.openFile(path("exported.edf")), 0);
        EXPECT_EQ(back.channels.size(), 3u);
        EXPECT_DOUBLE_EQ(back.totalDurationSec(), 60);
    }
    const vec2<double> size = v->traceArea()->documentSize();
    EXPECT_NEAR(size.x, 60 / v->model().xgain(), 1e-6);
    // the first channel at the top of the visible part
    const rectT<double> visible = v->traceArea()->visibleRect();
    EXPECT_GE(visible.o.y + visible.s.y, size.y - v->model().vMargin() - 1);
    EXPECT_LE(visible.o.y + visible.s.y, size.y);
    // a slower time scale shrinks the view and is kept for the next viewer
    v->xRangeSlider()->setValue(v->xRangeSlider()->value() + 200);
    EXPECT_LT(v->traceArea()->documentSize().x, size.x);
    const double kept = v->model().xgain();
    EXPECT_DOUBLE_EQ(Pref(EEGReader::kXRangeKey).doubleForKey(0), kept);
    v->colorSwitch()->setChecked(true);
    EXPECT_EQ(Pref(EEGReader::kColorSwKey).intValue(0), 1);
    // dragging to the left moves the traces with the mouse: later times come into view
    {
        QWidget* port = v->traceArea()->viewport();
        const double before = v->traceArea()->visibleRect().o.x;
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(300, 100), port->mapToGlobal(QPointF(300, 100)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(port, &press);
        QMouseEvent move(QEvent::MouseMove, QPointF(200, 100), port->mapToGlobal(QPointF(200, 100)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(port, &move);
        EXPECT_DOUBLE_EQ(v->traceArea()->visibleRect().o.x, before + 100);
        ASSERT_TRUE(v->traceArea()->mouseX());
        EXPECT_DOUBLE_EQ(*v->traceArea()->mouseX(), before + 100 + 200);
    }
    QImage shot = kv::qt::testing::grabWindow(v->root());
    EXPECT_FALSE(shot.isNull());
    kdtest::writeFileBytes(path("two.edf"), recording({0}));
    EEGReaderNS* w = EEGReaderNS::initWithURL(path("two.edf"));
    ASSERT_NE(w, nullptr);
    EXPECT_DOUBLE_EQ(w->model().xgain(), kept);
    EXPECT_TRUE(w->colorSwitch()->isChecked());
    EXPECT_EQ(EEGReaderNS::allViewers().count(), 2);
    v->requestClose();
    w->requestClose();
    // closed windows release their recordings
    EXPECT_EQ(EEGReaderNS::allViewers().count(), 0);
    EXPECT_TRUE(kv::qt::testing::pumpUntil([] { return edf_open_file_count() == 0; }));
}

// The host of the progress windows as a user meets it in an export from the
// viewer: what the program waits for, what the user does meanwhile, and an
// abort pressed before the export's first step.
class WatchingHost : public kv::JobProgressHost {
public:
    std::vector<std::string> messages;
    std::function<void()> meanwhile;  // while the job is under way, before its work runs
    bool abortAtOnce = false;
    int runWaiting(const std::string& message, const std::function<int(kv::JobProgress&)>& work) override
    {
        messages.push_back(message);
        kv::JobProgress job(message);
        if (meanwhile) {
            const std::function<void()> once = std::move(meanwhile);
            meanwhile = nullptr;
            once();
        }
        if (abortAtOnce)
            job.abort();
        const int st = work(job);
        job.finish();
        return st;
    }
};

// Export EDF runs as a job the program waits for, serving it meanwhile, with
// the progress window of such a job: meanwhile the window stays open when
// asked to close and a second export is refused with a sentence; the abort
// ends the export with no alarming message and no file where there was none,
// an earlier file at the name whole. Left alone the file is written.
TEST_F(EEGViewer, ExportEdfIsAJobTheProgramWaitsForAndItsAbortLeavesNoFile)
{
    kdtest::writeFileBytes(path("rec.edf"), recording({0, 100, -100}, 60));
    EEGReaderNS* v = EEGReaderNS::initWithURL(path("rec.edf"));
    ASSERT_NE(v, nullptr);
    WatchingHost host;
    kv::JobProgressHost* before = kv::JobProgressHost::setCurrent(&host);
    const std::string earlierText = "0       an earlier export, kept whole";
    const std::vector<std::uint8_t> earlier(earlierText.begin(), earlierText.end());
    for (const bool earlierFile : {false, true}) {
        SCOPED_TRACE(earlierFile ? "an earlier file at the name" : "no file at the name");
        fs::remove_all(path("out"));
        fs::create_directories(path("out"));
        if (earlierFile)
            ASSERT_TRUE(kdtest::writeFileBytes(path("out/exported.edf"), earlier));
        host.messages.clear();
        host.abortAtOnce = true;
        kvStatus second = 0;
        std::size_t alertsBefore = 0, alertsAfter = 0;
        std::string refusal;
        host.meanwhile = [&] {
            v->requestClose();
            alertsBefore = kv::HeadlessAlertHost::shared().records().size();
            second = v->exportEDF(path("out/other.edf"));
            const auto alerts = kv::HeadlessAlertHost::shared().records();
            alertsAfter = alerts.size();
            if (!alerts.empty())
                refusal = alerts.back().request.message;
        };
        EXPECT_EQ(v->exportEDF(path("out/exported.edf")), 257);
        EXPECT_EQ(host.messages, std::vector<std::string>{"Exporting to exported.edf..."});
        EXPECT_EQ(EEGReaderNS::allViewers().count(), 1);
        EXPECT_TRUE(v->root() && v->root()->isVisible());
        EXPECT_NE(second, 0);
        EXPECT_EQ(alertsAfter, alertsBefore + 1);
        EXPECT_EQ(refusal, "The recording is being exported as EDF: export it again when that export has ended.");
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(path("out")))
            left.push_back(e.path().filename().string());
        EXPECT_EQ(left, earlierFile ? std::vector<std::string>{"exported.edf"} : std::vector<std::string>{});
        if (earlierFile)
            EXPECT_EQ(kdtest::readFileBytes(path("out/exported.edf")), earlier);
    }
    // Left alone, the same job writes the file.
    host.abortAtOnce = false;
    host.messages.clear();
    EXPECT_EQ(v->exportEDF(path("out/exported.edf")), 0);
    EXPECT_EQ(host.messages.size(), 1u);
    kv::JobProgressHost::setCurrent(before);
    EDFReader back;
    ASSERT_EQ(back.openFile(path("out/exported.edf")), 0);
    EXPECT_EQ(back.channels.size(), 3u);
    EXPECT_DOUBLE_EQ(back.totalDurationSec(), 60);
    v->requestClose();
    EXPECT_EQ(EEGReaderNS::allViewers().count(), 0);
}

TEST_F(EEGViewer, TracesTakeTheWindowsWidthUnlessTheRecordingHasAVideo)
{
    // without a video index the picture column is not there
    kdtest::writeFileBytes(path("plain.edf"), recording({0, 100}, 600));
    EEGReaderNS* v = EEGReaderNS::initWithURL(path("plain.edf"));
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(kv::qt::testing::showAndWait(v->root()));
    EXPECT_EQ(v->traceArea()->geometry().right() + 1, v->root()->width());
    EXPECT_FALSE(v->videoPicture()->isVisible());
    v->root()->resize(v->root()->width() + 200, v->root()->height());
    EXPECT_EQ(v->traceArea()->geometry().right() + 1, v->root()->width());
    // a recording whose index lists a video keeps the column beside its traces
    kdtest::writeFileBytes(path("filmed.edf"), recording({0, 100}, 600));
    std::ofstream(path("clip.mp4")) << "movie";
    std::ofstream(path("filmed.VF2.xml")) << "<i><VideoElement><VideoFile>clip.mp4</VideoFile></VideoElement></i>";
    EEGReaderNS* f = EEGReaderNS::initWithURL(path("filmed.edf"));
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(kv::qt::testing::showAndWait(f->root()));
    EXPECT_TRUE(f->videoPicture()->isVisible());
    EXPECT_LE(f->traceArea()->geometry().right(), f->videoPicture()->geometry().left());
    EXPECT_LT(f->videoPicture()->geometry().right(), f->root()->width());
    v->requestClose();
    f->requestClose();
}

// ---- the video index ----

class EEGVideo : public kdtest::TempFolderTest {};

TEST_F(EEGVideo, IndexTimesAndStamps)
{
    EXPECT_EQ(videoIndexPathFor("/data/rec1.EEG"), "/data/rec1.VF2.xml");
    const std::tm t = videoTimeFromText("230415093000");
    EXPECT_EQ(t.tm_year, 123);
    EXPECT_EQ(t.tm_mon, 3);
    EXPECT_EQ(t.tm_mday, 15);
    EXPECT_EQ(t.tm_hour, 9);
    EXPECT_EQ(t.tm_min, 30);
    EXPECT_EQ(t.tm_sec, 0);
    EXPECT_EQ(videoTimeFromText("").tm_mon, -1);
    CN3Info a, b;
    a.datetime = videoTimeFromText("230415093001");
    b.datetime = videoTimeFromText("230415093000");
    a.usec = 5000000;
    EXPECT_DOUBLE_EQ(a.diffSec(b), 1.5);
}

TEST_F(EEGVideo, VideoFilesStayInsideTheRecordingsFolder)
{
    fs::create_directories(dir / "video");
    fs::create_directories(dir / "rec");
    kdtest::writeFileBytes(path("video/clip1.mp4"), {1});
    kdtest::writeFileBytes(path("outside.mp4"), {1});
    fs::create_symlink(dir / "outside.mp4", dir / "rec" / "link.mp4");
    const std::string folder = path("rec");
    fs::create_directories(dir / "rec" / "video");
    kdtest::writeFileBytes(path("rec/video/clip1.mp4"), {1});
    EXPECT_EQ(confinedVideoPath(folder, "video\\clip1.mp4"), fs::canonical(path("rec/video/clip1.mp4")).string());
    EXPECT_EQ(confinedVideoPath(folder, "..\\outside.mp4"), std::nullopt);
    EXPECT_EQ(confinedVideoPath(folder, "link.mp4"), std::nullopt);
    EXPECT_EQ(confinedVideoPath(folder, path("outside.mp4")), std::nullopt);
    EXPECT_EQ(confinedVideoPath(folder, "video"), std::nullopt);
    EXPECT_EQ(confinedVideoPath(folder, ""), std::nullopt);
    EXPECT_EQ(confinedVideoPath(folder, "missing.mp4"), std::nullopt);
    {
        kdtest::NamedPipe pipe(path("rec/pipe.mp4"), 2);
        if (pipe.made())
            EXPECT_EQ(confinedVideoPath(folder, "pipe.mp4"), std::nullopt);
    }

    std::ofstream(path("rec/r.VF2.xml"))
        << "<?xml version=\"1.0\"?>\n<Index>\n  <VideoElement>\n    <VideoFile>video\\clip1.mp4</VideoFile>\n"
           "    <StartTime>230415093000</StartTime>\n  </VideoElement>\n  <VideoElement>\n"
           "    <VideoFile>..\\outside.mp4</VideoFile>\n  </VideoElement>\n</Index>\n";
    const auto index = readVideoIndex(path("rec/r.EEG"));
    ASSERT_TRUE(index);
    ASSERT_EQ(index->size(), 2u);
    EXPECT_EQ((*index)[0].url, fs::canonical(path("rec/video/clip1.mp4")).string());
    EXPECT_EQ((*index)[0].startTime.tm_mday, 15);
    EXPECT_EQ((*index)[1].url, std::nullopt);
    EXPECT_FALSE(readVideoIndex(path("rec/none.EEG")));
}

TEST_F(EEGVideo, PictureOfTheFirstVideoAsALocalMovieFileOnly)
{
    const std::string dir0 = kdtest::testdataDir();
    const std::string movie = dir0 + "/movies/cockatoo.mp4";
    if (dir0.empty() || !fs::exists(movie))
        GTEST_SKIP() << kdtest::noTestdataMessage;
    fs::copy_file(movie, dir / "clip.mp4");
    // a concat script named like a movie: the decoder would follow it to the
    // movie it lists unless it is held to the movie containers
    std::ofstream(path("trick.mp4")) << "ffconcat version 1.0\nfile 'clip.mp4'\n";
    ASSERT_TRUE(MovieAsset::assetWithURL(kv::fileUrl(path("clip.mp4")), MovieAsset::OpenLimits::localMovieFiles));
    EXPECT_FALSE(MovieAsset::assetWithURL(kv::fileUrl(path("trick.mp4")), MovieAsset::OpenLimits::localMovieFiles));

    for (const char* listed : {"clip.mp4", "trick.mp4"}) {
        std::ofstream(path("r.VF2.xml")) << "<i><VideoElement><VideoFile>" << listed
                                         << "</VideoFile></VideoElement><VideoElement><VideoFile>clip.mp4"
                                            "</VideoFile></VideoElement></i>";
        EEGVideoView view;
        view.setupWithEEGfile(path("r.edf"));
        const kv::host::Image* p = view.picture();
        if (std::string(listed) == "clip.mp4") {
            ASSERT_NE(p, nullptr);
            EXPECT_GT(p->width, 0);
            EXPECT_EQ(view.picture(), p);  // decoded once and kept
        } else {
            EXPECT_EQ(p, nullptr);  // the first listed video decides
        }
    }
}

TEST_F(EEGVideo, FrameAtTheRecordingsTime)
{
    const std::string dir0 = kdtest::testdataDir();
    const std::string movie = dir0 + "/movies/cockatoo.mp4";
    if (dir0.empty() || !fs::exists(movie))
        GTEST_SKIP() << kdtest::noTestdataMessage;
    fs::copy_file(movie, dir / "clip.mp4");
    // the video starts 1 s after the recording
    std::ofstream(path("r.VF2.xml")) << "<i><VideoElement><VideoFile>clip.mp4</VideoFile>"
                                        "<StartTime>200101100001</StartTime></VideoElement></i>";
    EEGVideoView view;
    view.setupWithEEGfile(path("r.edf"));
    std::tm start = videoTimeFromText("200101100000");
    ASSERT_NE(view.picture(), nullptr);
    EXPECT_DOUBLE_EQ(view.videoSecondsAt(1.5, start), 0.5);
    EXPECT_DOUBLE_EQ(view.videoSecondsAt(0.5, start), 0);
    EXPECT_DOUBLE_EQ(view.videoSecondsAt(0.5, std::nullopt), 0.5);
    const kv::host::Image* early = view.pictureAt(1.0, start);
    ASSERT_NE(early, nullptr);
    const std::vector<std::uint8_t> first = early->rgba;
    const kv::host::Image* later = view.pictureAt(3.0, start);
    ASSERT_NE(later, nullptr);
    EXPECT_NE(later->rgba, first);
}

} // namespace
