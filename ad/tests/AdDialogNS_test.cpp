// The record window on screen: an A/D data file opens in a window whose bitmap
// holds every shown channel's trace, and the vertical display control zooms by
// dragging and sets the range start when released over the sweep view.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QAbstractButton>
#include <QLineEdit>
#include <QSpinBox>
#include <QTimer>
#include <set>

#include "ad/AdDialogNS.h"
#include "ad/AdDialogOffline.h"
#include "platform/dialogHost.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"

namespace {

struct RecordWindow : ::testing::Test {
    void SetUp() override
    {
        kv::qt::testing::host();
        kv::qt::installDialogHost();
        wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
        wincNS::installAsDefaultController();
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
    void TearDown() override { delete w; }
    AdDialogOffline* w = nullptr;
    AdDialogNS* ns = nullptr;
};

void send(QWidget* target, QEvent::Type type, QPointF local, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, local, target->mapToGlobal(local), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                  buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &e);
}

TEST_F(RecordWindow, EveryChannelIsDrawnInTheWindowBitmap)
{
    EXPECT_EQ(w->window()->title(), "REC0000001");
    EXPECT_EQ(w->channelCount, 3);
    w->windowImage(false);
    const AdDialog::Bitmap& b = w->sweepBitmap;
    ASSERT_EQ(b.width, ns->mainSweep()->width());
    ASSERT_EQ(b.height, ns->mainSweep()->height());
    std::set<std::uint32_t> colours;
    for (std::size_t i = 0; i + 3 < b.rgba.size(); i += 4)
        colours.insert(std::uint32_t(b.rgba[i]) << 16 | std::uint32_t(b.rgba[i + 1]) << 8 | b.rgba[i + 2]);
    for (int c = 0; c < 3; ++c) {
        const kv::Color k = AdDialog::channelColor(c);
        const std::uint32_t rgb = std::uint32_t(std::lround(k.red * 255)) << 16 |
                                  std::uint32_t(std::lround(k.green * 255)) << 8 | std::uint32_t(std::lround(k.blue * 255));
        EXPECT_TRUE(colours.count(rgb)) << "channel " << c;
    }
    // Switching a channel off takes its colour out of the bitmap.
    w->channels[2].enabled = false;
    w->windowImage(false);
    colours.clear();
    for (std::size_t i = 0; i + 3 < b.rgba.size(); i += 4)
        colours.insert(std::uint32_t(b.rgba[i]) << 16 | std::uint32_t(b.rgba[i + 1]) << 8 | b.rgba[i + 2]);
    EXPECT_FALSE(colours.count(0x0000FF));
    // The texts of the window follow the record.
    EXPECT_EQ(w->itemText(63), "duration 0.50[sec]  interval  0.100 [msec]");
}

TEST_F(RecordWindow, VerticalControlZoomsCancelsOutsideAndSetsTheRangeStart)
{
    ADVertDispControlNS* control = ns->dispCntl(0);
    QWidget* sweep = ns->mainSweep();
    AdConv::Channel& ch = w->channels[0];
    ch.displaySpan = 1000;
    ch.displayBottom = 0;
    const QPointF down(control->width() / 2.0, 100);
    send(control, QEvent::MouseButtonPress, down, Qt::LeftButton);
    send(control, QEvent::MouseMove, down + QPointF(0, 20), Qt::LeftButton);
    EXPECT_EQ(ch.displaySpan, 500);
    send(control, QEvent::MouseMove, down - QPointF(0, 20), Qt::LeftButton);
    EXPECT_EQ(ch.displaySpan, 2000);
    // Out over the sweep view: the adjustment is undone.
    const QPointF over = control->mapFrom(control->window(), sweep->mapTo(sweep->window(), QPointF(sweep->width() * 0.3, 100)));
    send(control, QEvent::MouseMove, over, Qt::LeftButton);
    EXPECT_EQ(ch.displaySpan, 1000);
    EXPECT_EQ(ch.displayBottom, 0);
    send(control, QEvent::MouseButtonRelease, over, Qt::NoButton);
    EXPECT_NEAR(w->shownFrom, 0.5 * 0.3, 0.5 / sweep->width());
    EXPECT_DOUBLE_EQ(w->shownTo, 0.5);
}

TEST_F(RecordWindow, PasteboardItemNamesTheOpenWindowOnly)
{
    std::vector<std::uint8_t> handle;
    for (const auto& writer : ns->pasteboardWriters())
        for (const auto& [type, bytes] : writer.data)
            if (type == AdDialog::pasteboardType())
                handle = bytes;
    ASSERT_FALSE(handle.empty());
    EXPECT_EQ(AdDialog::fromPasteboardHandle(handle), w);
    std::vector<std::uint8_t> otherProcess = handle;
    otherProcess[0] ^= 1;
    EXPECT_EQ(AdDialog::fromPasteboardHandle(otherProcess), nullptr);
    EXPECT_EQ(AdDialog::fromPasteboardHandle({1, 2, 3}), nullptr);
    delete w;
    w = nullptr;
    EXPECT_EQ(AdDialog::fromPasteboardHandle(handle), nullptr);
}

TEST_F(RecordWindow, ControlsActOnTheRecord)
{
    kv::host::DialogHost* d = kv::host::dialogHost();
    ASSERT_NE(d, nullptr);
    kv::host::View* content = w->contentView();
    auto view = [&](long tag) {
        kv::host::View* v = content->viewWithTag(tag);
        EXPECT_NE(v, nullptr) << tag;
        return v;
    };
    // The record stepper shows another record of the file.
    EXPECT_EQ(d->integerValue(view(1)), 1);
    d->setIntegerValue(view(1), 2);
    EXPECT_TRUE(w->doCommand(1));
    EXPECT_EQ(w->dataId(), "REC0000002");
    // Time per division: 0 gives one sampling interval, too much ten times the duration.
    d->setStringValue(view(65), "0");
    EXPECT_TRUE(w->doCommand(65));
    EXPECT_NEAR(w->shownTo - w->shownFrom, 0.0001, 1e-12);
    w->setTimeRange(0, 0.1);
    d->setStringValue(view(65), "1000");
    w->timeInMsec = false;
    EXPECT_TRUE(w->doCommand(65));
    EXPECT_NEAR(w->shownTo, 5, 1e-12);
    // The whole record.
    EXPECT_TRUE(w->doCommand(50));
    EXPECT_EQ(w->shownFrom, 0);
    EXPECT_EQ(w->shownTo, 0.5);
    // Fit to data: the display spans the channel's extremes.
    EXPECT_TRUE(w->doCommand(25));
    EXPECT_EQ(w->channels[0].displayBottom, w->channels[0].minCount);
    EXPECT_EQ(int(w->channels[0].displaySpan), w->channels[0].maxCount - w->channels[0].minCount);
    // Panel 2 shows channel 3 (item 3 of the pop-up), then nothing.
    d->setIntegerValue(view(58), 4);
    EXPECT_TRUE(w->doCommand(58));
    EXPECT_EQ(w->dispChannel2, 2);
    d->setIntegerValue(view(58), 1);
    EXPECT_TRUE(w->doCommand(58));
    EXPECT_EQ(w->panelChannel(1), -1);
    EXPECT_TRUE(view(4)->isHidden());
    // The channel switch of panel 1.
    d->setState(view(3), 0);
    EXPECT_TRUE(w->doCommand(3));
    EXPECT_FALSE(w->channels[0].enabled);
    EXPECT_FALSE(w->doCommand(9999));
    // The print division box starts off (its preference is missing here).
    EXPECT_EQ(d->state(view(60)), 0);
    EXPECT_TRUE(w->doCommand(60));
}

TEST_F(RecordWindow, TimeRangeDialogSetsTheRangeOnOk)
{
    // The dialog's fields: a changed width counts from the start; OK applies them.
    auto field = [](long tag) -> QLineEdit* {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && top->objectName() == "dialogAdInputDispFromTo")
                for (QLineEdit* e : top->findChildren<QLineEdit*>())
                    if (e->property("tag").toLongLong() == tag)
                        return e;
        return nullptr;
    };
    auto button = [](long tag) -> QAbstractButton* {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && top->objectName() == "dialogAdInputDispFromTo")
                for (QAbstractButton* b : top->findChildren<QAbstractButton*>())
                    if (b->property("tag").toLongLong() == tag)
                        return b;
        return nullptr;
    };
    // Once the dialog shows the range: a new start and width, then OK.
    bool clicked = false;
    int ticks = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QLineEdit *from = field(5), *width = field(9);
        if (clicked || !from || !width)
            return;
        if (++ticks > 500) {  // a stuck dialog ends the test instead of hanging it
            button(2)->click();
            clicked = true;
        } else if (from->text() == "0.000" && width->text() == "0.500") {
            from->setText("0.1");
            width->setText("0.2");
            button(1)->click();
            clicked = true;
        }
    });
    poll.start(10);
    EXPECT_EQ(w->runTimeRangeDialog(), 0);
    EXPECT_TRUE(clicked);
    EXPECT_DOUBLE_EQ(w->shownFrom, 0.1);
    EXPECT_NEAR(w->shownTo, 0.3, 1e-12);
}

TEST(StepSlider, AddsTheStepperAndActsOnce)
{
    kv::qt::testing::app();
    StepSliderNS slider;
    slider.setRange(0, 100);
    slider.setValue(10);
    QSpinBox stepper;
    stepper.setRange(-10, 10);
    stepper.setValue(3);
    int acted = 0;
    QObject::connect(&slider, &QSlider::valueChanged, [&] { ++acted; });
    slider.takeIntValueFrom(&stepper);
    EXPECT_EQ(slider.value(), 13);
    EXPECT_EQ(stepper.value(), 0);
    EXPECT_EQ(acted, 1);
}

}  // namespace

namespace {

TEST_F(RecordWindow, OptionCheckBoxesShowTheirWholeLabels)
{
    int boxes = 0;
    for (QAbstractButton* b : ns->widget()->findChildren<QAbstractButton*>()) {
        const long tag = b->property("tag").toLongLong();
        if (tag < 301 || tag > 305)
            continue;
        ++boxes;
        EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
        for (QAbstractButton* other : ns->widget()->findChildren<QAbstractButton*>())
            if (other != b && other->isVisible() && b->isVisible())
                EXPECT_FALSE(b->geometry().intersects(other->geometry()))
                    << b->text().toStdString() << " / " << other->text().toStdString();
    }
    EXPECT_EQ(boxes, 5);
}

}  // namespace

namespace {

TEST_F(RecordWindow, APeaksWindowAndLevelFollowTheMouse)
{
    w->setTimeRange(0, 0.5);  // 5000 samples of 0.1 ms
    AdPeak::Peak& p = w->peak(0);
    p.channel = 0;
    p.type = AdPeak::positivePeak;
    p.measureWindow = {w, 100, 50};
    p.baseWindow = {w, 0, 10};
    w->currentPeak = 0;
    w->showPeaks = true;
    const double W = ns->mainSweep()->width(), H = ns->mainSweep()->height();
    // Grabbed inside the measure window (100 .. 150 ms of 500: x from 0.2 W to 0.3 W).
    w->sweepMouseDown(0.25 * W, H / 2, 0);
    ASSERT_TRUE(w->peakTracking.active);
    EXPECT_TRUE(w->peakTracking.dragsPeak);
    // A tenth of the view to the right moves the window by 50 ms; down widens it.
    w->sweepMouseDragged(0.35 * W, H / 2, W, H);
    EXPECT_NEAR(p.measureWindow.start, 150, 0.1 + 500 / W);
    EXPECT_NEAR(p.measureWindow.width, 50, 1e-9);
    w->sweepMouseDragged(0.35 * W, H / 2 + 0.01 * W, W, H);
    EXPECT_NEAR(p.measureWindow.width, 55, 0.2);
    EXPECT_DOUBLE_EQ(w->shownFrom, 0);  // no panning meanwhile
    w->sweepMouseUp();
    EXPECT_FALSE(w->peakTracking.active);
    // Outside both windows the drag pans as before.
    w->sweepMouseDown(0.8 * W, H / 2, 0);
    EXPECT_FALSE(w->peakTracking.active);
    w->sweepMouseUp();

    // A manual peak's level is grabbed within 3 points and follows the mouse.
    p.manual = true;
    const auto [low, high] = AdConv::shownCounts(w->channels[0]);
    p.peakLevel = std::int16_t((low + high) / 2);
    p.baseLevel = std::int16_t(low + (high - low) / 8);
    const double peakY = H - H * (p.peakLevel - low) / double(high - low);
    w->sweepMouseDown(0.5 * W, peakY + 2, 0);
    ASSERT_TRUE(w->peakTracking.active);
    EXPECT_TRUE(w->peakTracking.dragsPeak);
    w->sweepMouseDragged(0.5 * W, peakY + 2 - H / 4, W, H);
    EXPECT_NEAR(p.peakLevel, (low + high) / 2 + (high - low) / 4, 2 + (high - low) / H);
    w->sweepMouseUp();
    w->sweepMouseDown(0.5 * W, 5, 0);  // far from both levels
    EXPECT_FALSE(w->peakTracking.active);
    w->sweepMouseUp();
}

}  // namespace
