// The record window on screen: an A/D data file opens in a window whose bitmap
// holds every shown channel's trace, and the vertical display control zooms by
// dragging and sets the range start when released over the sweep view.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QMouseEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QAbstractButton>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <set>

#include "ad/AdDialogCorrelation.h"
#include "ad/AdDialogNS.h"
#include "ad/AdDialogOffline.h"
#include "ad/AdFftWindowsNS.h"
#include "element/ElOpRecords.h"
#include "foundation/Pref.h"
#include "foundation/SlideTextEdit.h"
#include "foundation/stringf.h"
#include "foundation/messageT.h"
#include "foundation/windowT.h"
#include "ad/AdPeakDialog.h"
#include "ad/AdPeakPlotIgor.h"
#include "ad/EventDetectAD.h"
#include "ad/AdSoundNS.h"
#include "platform/byteOrder.h"
#include "platform/dialogHost.h"
#include "platform/qt/qtCanvas.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/qtHost.h"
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

// Counts the paint events of the views it filters.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        paints += e->type() == QEvent::Paint;
        return false;
    }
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
    // The texts of the window follow the record, and the window stands for its file.
    EXPECT_EQ(w->itemText(63), "duration 0.50[sec]  interval  0.100 [msec]");
    EXPECT_EQ(ns->widget()->windowFilePath().toStdString(), w->datafile.path());
}

// The application delegate's count of one message code (every unhandled message ends there).
struct CountingDelegate : applicationDelegateT {
    explicit CountingDelegate(std::int64_t c) : code(c), kept(applicationDelegate()) { setApplicationDelegate(this); }
    ~CountingDelegate() override { setApplicationDelegate(kept); }
    int message(messageT* m) override
    {
        count += m && m->code == code;
        return kept ? kept->message(m) : 270;
    }
    const std::int64_t code;
    applicationDelegateT* kept;
    int count = 0;
};

// Under a window manager (openbox on a virtual X server, the drag made with
// xdotool): while the window's size is dragged the sweep view shows its bitmap
// of the size before, and the window hears no 30002; when the button comes up
// it hears 30002 once and the bitmap is rebuilt at the view's new size.
TEST_F(RecordWindow, TheSweepBitmapIsRebuiltAtTheNewSizeWhenALiveResizeEnds)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X server (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "needs openbox and xdotool";
    auto xdotool = [](const QStringList& args) { return QProcess::execute(QStringLiteral("xdotool"), args); };
    QProcess wm;
    wm.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    ASSERT_TRUE(wm.waitForStarted(5000));
    QTest::qWait(1500);
    QWidget* window = ns->widget();
    AdGraphViewNS* sweep = ns->mainSweep();
    ASSERT_NE(sweep, nullptr);
    // Shown again under the window manager, on top of the program's other windows.
    window->hide();
    QTest::qWait(200);
    window->move(150, 150);
    window->show();
    window->raise();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 5000));
    QTest::qWait(800);
    const int w0 = sweep->width();
    EXPECT_EQ(w->sweepBitmap.width, w0);
    CountingDelegate ended(msgLiveResizeEnded);
    // Openbox resizes a window dragged with Alt and the right button, here by
    // its lower left corner (the peak plot may cover the lower right one).
    const QRect f = window->frameGeometry();
    ASSERT_EQ(xdotool({"mousemove", QString::number(f.left() + 40), QString::number(f.bottom() - 40)}), 0);
    ASSERT_EQ(xdotool({"keydown", "alt", "mousedown", "3"}), 0);
    for (int step = 0; step < 6; ++step) {
        ASSERT_EQ(xdotool({"mousemove_relative", "--", "-20", "12"}), 0);
        QTest::qWait(100);
    }
    QTest::qWait(300);
    const int during = sweep->width();
    EXPECT_GT(during, w0) << "the window manager did not resize the window";
    EXPECT_TRUE(sweep->inLiveResize);
    EXPECT_EQ(w->sweepBitmap.width, w0) << "the bitmap of the size before, stretched";
    EXPECT_EQ(ended.count, 0) << "no 30002 while the button is held";
    ASSERT_EQ(xdotool({"mouseup", "3", "keyup", "alt"}), 0);
    kv::qt::testing::pumpUntil([&] { return ended.count > 0; }, 2000);
    QTest::qWait(300);
    EXPECT_EQ(ended.count, 1);
    EXPECT_FALSE(sweep->inLiveResize);
    EXPECT_EQ(w->sweepBitmap.width, sweep->width()) << "rebuilt at the new size";
    EXPECT_EQ(w->sweepBitmap.height, sweep->height());
    window->hide();
    wm.terminate();
    wm.waitForFinished(3000);
}

TEST_F(RecordWindow, RefreshingTheControlsRefillsThePeakPanelForThisWindowOrHidesIt)
{
    ASSERT_TRUE(kv::qt::testing::showAndWait(ns->widget()));
    AdPeakDialog& panel = AdPeakDialog::shared();
    ASSERT_NE(panel.controls, nullptr);
    panel.setVisible(false);
    panel.record = nullptr;
    w->showPeaks = true;
    w->peakControls().peakDialogOn = true;
    w->updateWindowControls(false);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.record, &w->peakControls());
    // Peaks switched off for this window: the panel goes.
    w->showPeaks = false;
    w->peakControls().peakDialogOn = false;
    w->updateWindowControls(false);
    EXPECT_FALSE(panel.isVisible());
}

TEST_F(RecordWindow, AnOpenPeakPlotTakesTheRecordsIdAndIsRedrawnWhenARecordIsShown)
{
    AdPeakPlotIgor& plot = w->peakPlot();
    ASSERT_EQ(plot.openWindow(true, "old title"), 0);
    ASSERT_TRUE(plot.hasController());
    auto* view = dynamic_cast<kv::qt::QtView*>(plot.mainView());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(kv::qt::testing::showAndWait(view->widget()->window()));
    PaintCounter counter;
    view->widget()->installEventFilter(&counter);
    kv::qt::testing::pumpEvents();
    counter.paints = 0;
    ASSERT_EQ(w->showRecord(1, 0, false), 0);
    kv::qt::testing::pumpEvents();
    EXPECT_EQ(plot.window()->title(), "REC0000001");
    EXPECT_GT(counter.paints, 0);
    view->widget()->removeEventFilter(&counter);
}

TEST_F(RecordWindow, OpeningMakesThePeakPanelAndShowsAnEnabledPlotOnlyBesideAVisiblePanel)
{
    AdPeakDialog& panel = AdPeakDialog::shared();
    ASSERT_NE(panel.controls, nullptr) << "the panel is made when the record window opens";
    AdPeakPlotIgor& plot = w->peakPlot();
    plot.enabled = 1;
    struct Case {
        bool panelShown, showPeaks, plotShown;
    };
    for (const Case& c : {Case{true, true, true}, Case{false, true, false}, Case{true, false, false}}) {
        // The panel stays as the record's peak state leaves it: a panel its
        // user closed is off for the record.
        panel.setVisible(c.panelShown);
        w->peakControls().peakDialogOn = c.panelShown;
        w->showPeaks = c.showPeaks;
        ASSERT_EQ(w->openWindow(), 0);
        ASSERT_TRUE(plot.hasController());
        EXPECT_EQ(plot.window()->isVisible(), c.plotShown) << c.panelShown << c.showPeaks;
        EXPECT_EQ(plot.window()->title(), "recording peak plot");
    }
    panel.setVisible(false);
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
    // The time under the cursor line, with three decimals over a span of 0.5 s.
    kv::host::View* cursorTime = w->contentView()->viewWithTag(61);
    ASSERT_NE(cursorTime, nullptr);
    EXPECT_FALSE(cursorTime->isHidden());
    EXPECT_EQ(kv::host::dialogHost()->stringValue(cursorTime), "0.150");
    send(control, QEvent::MouseButtonRelease, over, Qt::NoButton);
    EXPECT_TRUE(cursorTime->isHidden());
    EXPECT_NEAR(w->shownFrom, 0.5 * 0.3, 0.5 / sweep->width());
    EXPECT_DOUBLE_EQ(w->shownTo, 0.5);

    // A span of 2 dragged down by 60 units becomes 1, not less and not 2.
    ch.displaySpan = 2;
    send(control, QEvent::MouseButtonPress, down, Qt::LeftButton);
    send(control, QEvent::MouseMove, down + QPointF(0, 60), Qt::LeftButton);
    EXPECT_EQ(ch.displaySpan, 1);
    send(control, QEvent::MouseMove, over, Qt::LeftButton);
    EXPECT_EQ(ch.displaySpan, 2) << "undone outside the control";
    send(control, QEvent::MouseButtonRelease, over, Qt::NoButton);
}

// The second panel's control sets the range's end; released at a time before
// the range's start (a record whose shown range runs backwards, as a file may
// hold it) it gives the empty range at the start, never a range before it.
TEST_F(RecordWindow, TheSecondPanelsControlSetsTheRangeEndNeverBeforeItsStart)
{
    ADVertDispControlNS* control = ns->dispCntl(1);
    ASSERT_NE(control, nullptr);
    QWidget* sweep = ns->mainSweep();
    const QPointF down(control->width() / 2.0, 100);
    auto releaseAt = [&](double share) {
        const QPointF at = control->mapFrom(control->window(),
                                            sweep->mapTo(sweep->window(), QPointF(sweep->width() * share, 100)));
        send(control, QEvent::MouseButtonPress, down, Qt::LeftButton);
        send(control, QEvent::MouseButtonRelease, at, Qt::NoButton);
    };
    w->setTimeRange(0.1, 0.5);
    releaseAt(0.5);
    EXPECT_DOUBLE_EQ(w->shownFrom, 0.1);
    EXPECT_NEAR(w->shownTo, 0.3, 0.4 / sweep->width());

    w->shownFrom = 0.4;
    w->shownTo = 0.1;
    releaseAt(0.5);  // 0.25, before the start 0.4
    EXPECT_DOUBLE_EQ(w->shownFrom, 0.4);
    EXPECT_DOUBLE_EQ(w->shownTo, 0.4);
}

TEST_F(RecordWindow, ReadOutsShowOverTheSweepViewAndGoWhenThePointerLeavesIt)
{
    QWidget* sweep = ns->mainSweep();
    kv::host::View* content = w->contentView();
    kv::host::View* readTime = content->viewWithTag(3003);
    ASSERT_NE(readTime, nullptr);
    QCursor::setPos(sweep->mapToGlobal(QPoint(sweep->width() / 2, sweep->height() / 2)));
    QMouseEvent move(QEvent::MouseMove, QPointF(sweep->width() / 2, sweep->height() / 2),
                     sweep->mapToGlobal(QPointF(sweep->width() / 2, sweep->height() / 2)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(sweep, &move);
    EXPECT_FALSE(readTime->isHidden());
    EXPECT_EQ(kv::host::dialogHost()->stringValue(readTime), "0.250");
    // A quarter of the height above the bottom: a quarter of the panel's shown counts.
    const AdConv::Channel& ch = w->channels[w->dispChannel1];
    const auto [lo, hi] = AdConv::shownCounts(ch);
    const int y = sweep->height() - sweep->height() / 4;
    QCursor::setPos(sweep->mapToGlobal(QPoint(sweep->width() / 2, y)));
    QMouseEvent lower(QEvent::MouseMove, QPointF(sweep->width() / 2, y), sweep->mapToGlobal(QPointF(sweep->width() / 2, y)),
                      Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(sweep, &lower);
    const double want = (lo - ch.offset) * ch.scale + ch.scale * (hi - lo) * (sweep->height() - y) / sweep->height();
    EXPECT_NEAR(std::stod(kv::host::dialogHost()->stringValue(content->viewWithTag(3001))), want,
                std::fabs(want) * 1e-3 + ch.scale * (hi - lo) / sweep->height());
    // Below the view, onto a control: the window itself sees no move, the view its leaving.
    QCursor::setPos(sweep->mapToGlobal(QPoint(sweep->width() / 2, sweep->height() + 20)));
    ASSERT_FALSE(sweep->rect().contains(sweep->mapFromGlobal(QCursor::pos())));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(sweep, &leave);
    for (long tag : {3003L, 3001L, 3002L})
        EXPECT_TRUE(content->viewWithTag(tag)->isHidden()) << tag;
}

TEST_F(RecordWindow, ThePointerShapeFollowsTheViewUnderItTheKeysAndTheSecondaryButton)
{
    QWidget* top = ns->widget();
    ASSERT_TRUE(kv::qt::testing::showAndWait(top));
    kv::host::DialogHost* dh = kv::host::dialogHost();
    QWidget* elsewhere = top->findChild<QWidget*>(QStringLiteral("durationText"));
    ASSERT_NE(elsewhere, nullptr);
    enum Where { Sweep, Cntl1, Cntl2, Elsewhere };
    struct Case {
        Where where;
        Qt::Key key;  // held during the move (Qt::Key_unknown: none)
        bool secondary;
        bool ch0, ch1;  // shown flags of the record's first two channels
        long cursor;
    };
    const Case cases[] = {
        {Sweep, Qt::Key_unknown, false, true, true, 18006},   // the cross-hair
        {Sweep, Qt::Key_Shift, false, true, true, 9060},      // the scale cursor
        {Cntl1, Qt::Key_unknown, false, true, true, 27014},
        {Cntl1, Qt::Key_unknown, false, false, true, 27011},
        {Cntl2, Qt::Key_unknown, false, true, true, 27013},
        {Cntl2, Qt::Key_unknown, false, true, false, 27010},
        {Cntl1, Qt::Key_Shift, false, true, true, 8003},      // the open hand
        {Cntl2, Qt::Key_Control, false, true, false, 8003},
        {Cntl2, Qt::Key_Control, false, true, true, 8003},
        {Cntl1, Qt::Key_unknown, true, true, true, 8003},
        {Cntl2, Qt::Key_unknown, true, false, false, 8003},
        {Elsewhere, Qt::Key_unknown, false, true, true, 0},   // the arrow
        {Elsewhere, Qt::Key_Control, false, true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "where " << c.where << " key " << c.key << " secondary " << c.secondary
                                        << " channels " << c.ch0 << c.ch1);
        w->channels[0].enabled = c.ch0;
        w->channels[1].enabled = c.ch1;
        QWidget* over = c.where == Sweep ? static_cast<QWidget*>(ns->mainSweep())
                        : c.where == Cntl1 ? static_cast<QWidget*>(ns->dispCntl(0))
                        : c.where == Cntl2 ? static_cast<QWidget*>(ns->dispCntl(1))
                                           : top;
        // Elsewhere: the window's own background, beside its controls.
        const QPointF local = over == top ? QPointF(1, 1) : QPointF(over->width() / 2.0, over->height() / 2.0);
        ASSERT_TRUE(over != top || !top->childAt(local.toPoint()));
        // The pointer goes there before any key or button is held, and the
        // window system's move is handled at once: that move carries the keys
        // and buttons held when the pointer was set, and handled after their
        // release it would leave them held for the next case. Set again while
        // the window moves (its frame comes some time after it is shown).
        for (int tries = 0; QCursor::pos() != over->mapToGlobal(local.toPoint()); ++tries) {
            ASSERT_LT(tries, 100) << "the window keeps moving";
            QCursor::setPos(over->mapToGlobal(local.toPoint()));
            kv::qt::testing::pumpEvents();
        }
        // Another shape first, so that each case shows the one it sets.
        dh->setCursor(nullptr, 8000);
        top->setCursor(Qt::WaitCursor);
        if (c.key != Qt::Key_unknown)
            QTest::keyPress(top, c.key, c.key == Qt::Key_Shift ? Qt::ShiftModifier : Qt::ControlModifier);
        if (c.secondary)
            QTest::mousePress(elsewhere, Qt::RightButton);
        QMouseEvent move(QEvent::MouseMove, local, over->mapToGlobal(local), Qt::NoButton,
                         c.secondary ? Qt::RightButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(over, &move);
        EXPECT_EQ(dh->currentCursor(), c.cursor);
        const Qt::CursorShape shape = c.cursor == 18006 ? Qt::CrossCursor
                                      : c.cursor == 8003 ? Qt::OpenHandCursor
                                      : c.cursor == 0    ? Qt::ArrowCursor
                                                         : Qt::BitmapCursor;
        EXPECT_EQ(over->cursor().shape(), shape);
        if (c.secondary)
            QTest::mouseRelease(elsewhere, Qt::RightButton);
        if (c.key != Qt::Key_unknown)
            QTest::keyRelease(top, c.key, Qt::NoModifier);
        dh->setCursor(nullptr, 0);  // takes the program-wide wait cursor away again
        kv::qt::testing::pumpEvents();
    }
}

TEST_F(RecordWindow, LeavingTheSweepViewWithTheCrossHairRedrawsItOnce)
{
    QWidget* top = ns->widget();
    ASSERT_TRUE(kv::qt::testing::showAndWait(top));
    QWidget* sweep = ns->mainSweep();
    QWidget* label = top->findChild<QWidget*>(QStringLiteral("durationText"));
    ASSERT_NE(label, nullptr);
    PaintCounter counter;
    sweep->installEventFilter(&counter);
    auto moveOver = [](QWidget* over, QPointF local) {
        QCursor::setPos(over->mapToGlobal(local.toPoint()));
        QMouseEvent move(QEvent::MouseMove, local, over->mapToGlobal(local), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(over, &move);
        kv::qt::testing::pumpEvents();
    };
    moveOver(sweep, QPointF(sweep->width() / 2.0, sweep->height() / 2.0));
    ASSERT_EQ(kv::host::dialogHost()->currentCursor(), 18006);
    counter.paints = 0;
    // Off the view onto a label: the view sees its leaving.
    QCursor::setPos(label->mapToGlobal(label->rect().center()));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(sweep, &leave);
    kv::qt::testing::pumpEvents();
    EXPECT_GT(counter.paints, 0) << "the view is redrawn when the pointer leaves it with the cross-hair";
    EXPECT_EQ(kv::host::dialogHost()->currentCursor(), 0);
    counter.paints = 0;
    ASSERT_FALSE(top->childAt(1, 1));
    moveOver(top, QPointF(1, 1));
    EXPECT_EQ(counter.paints, 0) << "with the arrow shown, a move elsewhere leaves the view alone";
    sweep->removeEventFilter(&counter);
}

TEST_F(RecordWindow, APanelsBoxOfDisplayControlsShowsOnlyWhileItsChannelIsDrawn)
{
    QWidget* top = ns->widget();
    ASSERT_TRUE(kv::qt::testing::showAndWait(top));
    struct Case {
        int panel;
        int channel;  // the panel's channel; the channel count: none
        bool shown;
        bool boxVisible;
    };
    const Case cases[] = {
        {0, 0, true, true}, {0, 0, false, false}, {0, 3, true, false},
        {1, 1, true, true}, {1, 1, false, false}, {1, -1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "panel " << c.panel << " channel " << c.channel << " shown " << c.shown);
        (c.panel == 0 ? w->dispChannel1 : w->dispChannel2) = c.channel;
        if (c.channel >= 0 && c.channel < w->channelCount)
            w->channels[c.channel].enabled = c.shown;
        w->updateWindowControls(false);
        QWidget* box = ns->box(c.panel);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->isVisible(), c.boxVisible);
        // The box holds the panel's zoom slider; the unit text hides with it,
        // the channel pop-up stays.
        QWidget* zoom = nullptr;
        for (QWidget* x : top->findChildren<QWidget*>())
            if (x->property("tag").toLongLong() == (c.panel == 0 ? 21 : 23))
                zoom = x;
        ASSERT_NE(zoom, nullptr);
        EXPECT_TRUE(box->isAncestorOf(zoom));
        EXPECT_EQ(zoom->isVisible(), c.boxVisible);
        EXPECT_EQ(!w->contentView()->viewWithTag(14 + c.panel)->isHidden(), c.boxVisible);
        EXPECT_FALSE(w->contentView()->viewWithTag(57 + c.panel)->isHidden());
    }
}

TEST_F(RecordWindow, TheRecordsEventMarksAreDrawnWithADetection)
{
    QWidget* sweep = ns->mainSweep();
    auto draw = [&] {
        QImage image(sweep->width(), sweep->height(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        kv::QtImageCanvas canvas(image);
        w->drawSweepView(canvas, {0, 0, double(sweep->width()), double(sweep->height())});
        return image;
    };
    ElOp::EventMark mark;
    mark.time = 0.25;
    // Without a detection result the marks stay off the sweep view.
    const QImage none = draw();
    w->eventMarks.append(mark);
    EXPECT_EQ(draw(), none);
    w->eventDetector(true)->hasResult = true;
    const QImage detected = draw();
    w->eventMarks.deleteAll();
    EXPECT_NE(draw(), detected);
}

// With a detection the marks' arrows are there to hover and to grab: the
// label of the mark under the pointer, and a drag of its tip that lengthens
// every arrow (not a pan of the shown range).
TEST_F(RecordWindow, AnEventMarkShowsItsLabelOnTheSweepViewAndItsTipReshapesEveryArrow)
{
    struct OwnPreferences {
        OwnPreferences() { PrefStore::setCurrent(&store); }
        ~OwnPreferences() { PrefStore::setCurrent(nullptr); }
        PrefStore store;
    } preferences;
    QWidget* sweep = ns->mainSweep();
    const double W = sweep->width(), H = sweep->height();
    ASSERT_GT(W, 100);
    ASSERT_GT(H, 100);
    // Arrows 8 wide with barbs of 8, hanging from 10 % of the height over half of it.
    Pref("ElOp_EventMarks_w").setValue(kv::Value(8 / W));
    Pref("ElOp_EventMarks_h").setValue(kv::Value(0.5));
    Pref("ElOp_EventMarks_ah").setValue(kv::Value(0.3));
    Pref("ElOp_EventMarks_aw").setValue(kv::Value(1.0));
    Pref("ElOp_EventMarks_yb").setValue(kv::Value(0.1));
    const double t = w->shownFrom + 0.6 * (w->shownTo - w->shownFrom);
    w->eventMarks.append(ElOp::EventMark{t, 0, 1, false, -1});
    w->eventDetector(true)->hasResult = true;
    const double x = 0.6 * W, yb = 0.1 * H, top = yb + 0.5 * H;
    auto send = [&](QEvent::Type type, QPointF p, Qt::MouseButtons buttons) {
        QCursor::setPos(sweep->mapToGlobal(p.toPoint()));
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, p, sweep->mapToGlobal(p), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(sweep, &e);
    };
    auto draw = [&] {
        QImage image(sweep->width(), sweep->height(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        kv::QtImageCanvas canvas(image);
        w->drawSweepView(canvas, {0, 0, W, H});
        return image;
    };

    send(QEvent::MouseMove, {x, yb + 0.15 * H}, Qt::NoButton);
    EXPECT_EQ(w->markLabel, stringf("%.1fs/2/1 ", t));
    EXPECT_EQ(w->eventMarks.selectedIndex, 0);
    const QImage hovered = draw();
    const QColor placard(hovered.pixel(int(x - 30 + 2), int(top + 10 + 2)));
    EXPECT_GT(placard.red(), 200);
    EXPECT_LT(placard.blue(), 180);
    EXPECT_EQ(QColor(hovered.pixel(int(x), int(yb + 0.15 * H))), QColor(255, 0, 0));
    send(QEvent::MouseMove, {0.2 * W, yb + 0.15 * H}, Qt::NoButton);
    EXPECT_EQ(w->markLabel, "");
    EXPECT_EQ(w->eventMarks.selectedIndex, -1);

    const double from = w->shownFrom, to = w->shownTo;
    const double h = 0.5 * H, ah = 0.3 * h;
    send(QEvent::MouseButtonPress, {x, top}, Qt::LeftButton);
    send(QEvent::MouseMove, {x, top + 10}, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, {x, top + 10}, Qt::NoButton);
    EXPECT_EQ(w->shownFrom, from);
    EXPECT_EQ(w->shownTo, to);
    EXPECT_NEAR(Pref("ElOp_EventMarks_h").doubleForKey(0), (h + 10) / H, 1e-9);
    EXPECT_NEAR(Pref("ElOp_EventMarks_ah").doubleForKey(0), (ah + 10) / (h + 10), 1e-9);
    EXPECT_EQ(QColor(draw().pixel(int(x), int(top + 4))), QColor(255, 0, 0));
    w->eventMarks.deleteAll();
}

TEST_F(RecordWindow, CountFieldsSlideOverRecordsAndTheTimeFieldOverTheRecord)
{
    kv::host::View* content = w->contentView();
    for (long tag : {45L, 46L, 47L}) {
        SlideTextEdit* te = slideTextEditOf(content->viewWithTag(tag));
        ASSERT_NE(te, nullptr) << tag;
        EXPECT_TRUE(te->isInteger);
        EXPECT_TRUE(te->isLinear);
        EXPECT_EQ(te->step, 1.0f);
        EXPECT_EQ(te->lowerBound(), 1);
        EXPECT_EQ(te->upperBound(), 999);
    }
    // A span below 10 s slides between one sampling interval and the duration in ms.
    kv::host::View* perDiv = content->viewWithTag(65);
    SlideTextEdit* te = slideTextEditOf(perDiv);
    ASSERT_NE(te, nullptr);
    w->prepareSlideEdit(perDiv);
    EXPECT_FALSE(te->isInteger);
    EXPECT_FALSE(te->isLinear);
    EXPECT_EQ(te->autoStepKind, 10);
    EXPECT_EQ(te->format, "%.2f");
    EXPECT_DOUBLE_EQ(te->lowerBound(), 0.1);
    EXPECT_DOUBLE_EQ(te->upperBound(), 500);
    // Another field is left as it is.
    SlideTextEdit* mean = slideTextEditOf(content->viewWithTag(45));
    w->prepareSlideEdit(content->viewWithTag(45));
    EXPECT_EQ(mean->upperBound(), 999);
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

TEST_F(RecordWindow, BaselinePlacementPutsTheShownStartsLevelSixOrFourDivisionsUpItsPanel)
{
    kv::host::DialogHost* d = kv::host::dialogHost();
    kv::host::View* content = w->contentView();
    ASSERT_TRUE(d && content);
    d->setIntegerValue(content->viewWithTag(58), 3);  // panel 2 shows channel 2
    ASSERT_TRUE(w->doCommand(58));
    const int top = w->panelChannel(0), bottom = w->panelChannel(1);
    ASSERT_TRUE(top >= 0 && bottom >= 0 && top != bottom);
    w->setTimeRange(0.01, 0.2);
    // The level: the mean of the five samples from the sixth shown one on.
    auto level = [&](int c) {
        const std::int64_t from = w->shownStartIndex().first + 5;
        double sum = 0;
        for (std::int64_t i = from; i < from + 5; ++i)
            sum += w->channelSamples(c)[i];
        return sum / 5;
    };
    struct Case {
        long tag;
        int channel;
        double divisions;
    };
    for (const Case& c : {Case{56, top, 6}, Case{64, bottom, 4}}) {
        AdConv::Channel& ch = w->channels[c.channel];
        ch.displaySpan = 1000;
        ch.displayBottom = 12345;
        ASSERT_TRUE(w->doCommand(c.tag));
        EXPECT_NEAR(level(c.channel) - ch.displayBottom, c.divisions * 100, 1) << c.tag;
    }
    // Records of fewer than 11 points a channel keep their display.
    for (int points : {10, 11}) {
        kdtest::KeptValue keep(w->points);
        w->points = points;
        w->setTimeRange(0, 0.5);
        w->channels[top].displayBottom = 12345;
        ASSERT_TRUE(w->doCommand(56));
        EXPECT_EQ(w->channels[top].displayBottom != 12345, points == 11) << points;
    }
}

TEST_F(RecordWindow, ANarrowerTimePerDivisionOffersTheWholeRecordAndTheScroller)
{
    kv::host::DialogHost* d = kv::host::dialogHost();
    kv::host::View* content = w->contentView();
    ASSERT_TRUE(d && content);
    kv::host::View* whole = content->viewWithTag(50);
    kv::host::View* scroller = content->viewWithTag(31);
    kv::host::View* perDivision = content->viewWithTag(65);
    ASSERT_TRUE(whole && scroller && perDivision);
    ASSERT_EQ(w->shownTo, 0.5);
    EXPECT_FALSE(whole->isEnabled());
    EXPECT_TRUE(scroller->isHidden());
    // 10 ms per division: 0.1 s of the 0.5 s record.
    d->setStringValue(perDivision, "10");
    EXPECT_TRUE(w->doCommand(65));
    EXPECT_NEAR(w->shownTo, 0.1, 1e-12);
    EXPECT_TRUE(whole->isEnabled());
    EXPECT_FALSE(scroller->isHidden());
    EXPECT_EQ(d->stringValue(perDivision), "10.00");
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

TEST_F(RecordWindow, EachArrowOfTheZoomAndPositionSteppersTakesOneStep)
{
    // Panel 1's channel shows 20000 counts from -10000 (2000 per division).
    AdConv::Channel& ch = w->channels[std::size_t(w->panelChannel(0))];
    ASSERT_EQ(ch.displayBottom, -10000);
    ASSERT_EQ(int(ch.displaySpan), 20000);
    auto stepper = [&](long tag) -> QSpinBox* {
        for (QSpinBox* sp : ns->widget()->findChildren<QSpinBox*>())
            if (sp->property("tag").toLongLong() == tag)
                return sp;
        return nullptr;
    };
    struct Case {
        long tag;
        int arrow;  // +1 the up arrow, -1 the down arrow
        int span, bottom;
    };
    // Zoom: up one ladder step smaller (2 -> 1), down one larger (2 -> 5), the middle kept.
    // Position: up lowers the bottom by one division, down raises it by one.
    for (const Case& c : {Case{401, 1, 10000, -5000}, Case{401, -1, 50000, -25000}, Case{403, 1, 20000, -12000},
                          Case{403, -1, 20000, -8000}}) {
        ch.displaySpan = 20000;
        ch.displayBottom = -10000;
        QSpinBox* sp = stepper(c.tag);
        ASSERT_NE(sp, nullptr) << c.tag;
        sp->stepBy(c.arrow);
        kv::qt::testing::pumpEvents();
        // Leaving the stepper (its edit ends) is no step either.
        Q_EMIT sp->editingFinished();
        kv::qt::testing::pumpEvents();
        EXPECT_EQ(int(ch.displaySpan), c.span) << c.tag << " " << c.arrow;
        EXPECT_EQ(ch.displayBottom, c.bottom) << c.tag << " " << c.arrow;
        EXPECT_EQ(sp->value(), 0) << c.tag << " " << c.arrow;
    }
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

TEST_F(RecordWindow, ThePlayButtonGoesOffWhenNoSoundCanPlay)
{
    kv::host::DialogHost* d = kv::host::dialogHost();
    kv::host::View* play = w->contentView()->viewWithTag(350);
    ASSERT_NE(play, nullptr);
    const auto saved = AudioOut::factory();
    AudioOut::factory() = [] { return qtAudioOut(QAudioDevice()); };  // no output device
    w->setTimeRange(0, 0.05);
    d->setState(play, 1);
    EXPECT_TRUE(w->doCommand(350));
    AudioOut::factory() = saved;
    ASSERT_TRUE(w->soundPlayer);
    EXPECT_EQ(w->soundPlayer->lastStatus, 256);
    EXPECT_FALSE(w->soundPlayer->playing);
    EXPECT_EQ(d->state(play), 0);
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
    ASSERT_TRUE(w->peakDrag.active);
    EXPECT_TRUE(w->peakDrag.dragsPeak);
    // A tenth of the view to the right moves the window by 50 ms; down widens it.
    w->sweepMouseDragged(0.35 * W, H / 2, W, H);
    EXPECT_NEAR(p.measureWindow.start, 150, 0.1 + 500 / W);
    EXPECT_NEAR(p.measureWindow.width, 50, 1e-9);
    w->sweepMouseDragged(0.35 * W, H / 2 + 0.01 * W, W, H);
    EXPECT_NEAR(p.measureWindow.width, 55, 0.2);
    EXPECT_DOUBLE_EQ(w->shownFrom, 0);  // no panning meanwhile
    {
        // An automatic peak's window drag draws no guide lines.
        const QImage shot = ns->mainSweep()->grab().toImage();
        int guides = 0;
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, int(H / 2));
            guides += std::abs(c.red() - 144) <= 2 && std::abs(c.green() - 223) <= 2 && std::abs(c.blue() - 191) <= 2;
        }
        EXPECT_EQ(guides, 0);
    }
    w->sweepMouseUp();
    EXPECT_FALSE(w->peakDrag.active);
    // Outside both windows the drag pans as before.
    w->sweepMouseDown(0.8 * W, H / 2, 0);
    EXPECT_FALSE(w->peakDrag.active);
    w->sweepMouseUp();

    // A manual peak's level is grabbed within 3 points and follows the mouse.
    p.manual = true;
    const auto [low, high] = AdConv::shownCounts(w->channels[0]);
    p.peakLevel = std::int16_t((low + high) / 2);
    p.baseLevel = std::int16_t(low + (high - low) / 8);
    const double peakY = H - H * (p.peakLevel - low) / double(high - low);
    w->sweepMouseDown(0.5 * W, peakY + 2, 0);
    ASSERT_TRUE(w->peakDrag.active);
    EXPECT_TRUE(w->peakDrag.dragsPeak);
    w->sweepMouseDragged(0.5 * W, peakY + 2 - H / 4, W, H);
    EXPECT_NEAR(p.peakLevel, (low + high) / 2 + (high - low) / 4, 2 + (high - low) / H);
    // While the level is dragged the view shows the guide lines through the
    // mouse-down point; they go with the release.
    const int gx = int(0.5 * W), gy = int(peakY + 2);
    auto guidePixels = [&] {
        const QImage shot = ns->mainSweep()->grab().toImage();
        const QColor guide(144, 223, 191);
        int row = 0, column = 0;
        auto isGuide = [&](int x, int y) {
            const QColor c = shot.pixelColor(x, y);
            return std::abs(c.red() - guide.red()) <= 2 && std::abs(c.green() - guide.green()) <= 2 &&
                   std::abs(c.blue() - guide.blue()) <= 2;
        };
        for (int x = 0; x < shot.width(); ++x)
            row += isGuide(x, gy) ? 1 : 0;
        for (int y = 0; y < shot.height(); ++y)
            column += isGuide(gx, y) ? 1 : 0;
        return std::pair<int, int>(row, column);
    };
    const auto [rowWhile, columnWhile] = guidePixels();
    EXPECT_GT(rowWhile, 0.8 * W);
    EXPECT_GT(columnWhile, 0.8 * H);
    w->sweepMouseUp();
    const auto [rowAfter, columnAfter] = guidePixels();
    EXPECT_EQ(rowAfter + columnAfter, 0);
    w->sweepMouseDown(0.5 * W, 5, 0);  // far from both levels
    EXPECT_FALSE(w->peakDrag.active);
    w->sweepMouseUp();

    // The peak dialog's baseline row label drags the baseline level wherever
    // the mouse is over the sweep view.
    QWidget* sweep = ns->mainSweep();
    const std::int16_t base0 = p.baseLevel;
    QCursor::setPos(sweep->mapToGlobal(QPoint(int(0.3 * W), 20)));
    AdPeakControls& controls = w->peakControls();
    ASSERT_TRUE(controls.beginPeakDrag && controls.beginPeakDrag(1));
    EXPECT_FALSE(w->peakDrag.dragsPeak);
    EXPECT_NEAR(w->peakDrag.downY, 20, 1);
    QCursor::setPos(sweep->mapToGlobal(QPoint(int(0.3 * W), 20 - int(H / 4))));
    controls.dragPeak();
    EXPECT_NEAR(p.baseLevel, base0 + (high - low) / 4, 2 + (high - low) / H);
    controls.endPeakDrag();
    EXPECT_FALSE(w->peakDrag.active);
}

}  // namespace

namespace {

TEST_F(RecordWindow, FFTBeltsStandOverTheSweepViewWhileSwitchedOn)
{
    PrefStore store;
    PrefStore::setCurrent(&store);
    struct Unset {
        ~Unset() { PrefStore::setCurrent(nullptr); }
    } unset;
    kv::host::DialogHost* d = kv::host::dialogHost();
    kv::host::View* content = w->contentView();
    auto view = [&](long tag) {
        kv::host::View* v = content->viewWithTag(tag);
        EXPECT_NE(v, nullptr) << tag;
        return v;
    };
    // Opened with both switches off, the stored width and contrasts shown and
    // the belt fields hidden.
    EXPECT_EQ(d->state(view(501)), 0);
    EXPECT_EQ(d->state(view(511)), 0);
    EXPECT_EQ(d->stringValue(view(502)), "2");
    EXPECT_EQ(d->stringValue(view(513)), "6");
    EXPECT_DOUBLE_EQ(w->fft.span, 2);
    for (long tag : {502L, 503L, 504L, 505L, 512L, 513L, 514L, 515L})
        EXPECT_TRUE(view(tag)->isHidden()) << tag;

    QWidget* sweep = ns->mainSweep();
    const QRect before = sweep->geometry();
    const int bottom = before.top() + before.height();
    ASSERT_EQ(w->panelChannel(0), 0);
    d->setState(view(501), 1);
    EXPECT_TRUE(w->doCommand(501));
    QWidget* belt1 = ns->fftSpectraView(0);
    ASSERT_NE(belt1, nullptr);
    EXPECT_TRUE(belt1->isVisible());
    EXPECT_EQ(belt1->geometry().top(), before.top());
    EXPECT_EQ(belt1->height(), 50);
    EXPECT_EQ(belt1->geometry().right(), before.right());
    EXPECT_EQ(sweep->geometry().top(), before.top() + 50);
    EXPECT_EQ(sweep->geometry().top() + sweep->height(), bottom);
    EXPECT_EQ(ns->dispCntl(0)->geometry().top(), sweep->geometry().top());
    EXPECT_EQ(ns->dispCntl(1)->height(), sweep->height());
    EXPECT_FALSE(view(502)->isHidden());
    EXPECT_FALSE(view(505)->isHidden());
    EXPECT_TRUE(view(512)->isHidden());

    // The belt shows the spectrum in the colours of the spectrum table.
    kv::qt::testing::pumpEvents(20);
    const QImage shot = belt1->grab().toImage();
    std::set<QRgb> table;
    for (int i = 0; i < 256; ++i)
        table.insert(frequencyChartColour(i) | 0xFF000000u);
    int coloured = 0, area = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = ADFFTSpectraViewNS::tickMargin; x < shot.width(); ++x, ++area)
            coloured += table.count(shot.pixel(x, y) | 0xFF000000u) ? 1 : 0;
    EXPECT_GT(coloured, area / 2);
    EXPECT_FALSE(w->fft.chan[0].segments.empty());

    // Panel 2's belt stands 2 points below the first.
    d->setIntegerValue(view(58), 3);  // channel 2
    EXPECT_TRUE(w->doCommand(58));
    d->setState(view(511), 1);
    EXPECT_TRUE(w->doCommand(511));
    ASSERT_NE(ns->fftSpectraView(1), nullptr);
    EXPECT_EQ(ns->fftSpectraView(1)->geometry().top(), before.top() + 52);
    EXPECT_EQ(sweep->geometry().top(), before.top() + 102);
    EXPECT_EQ(sweep->geometry().top() + sweep->height(), bottom);

    // A new width is stored and empties the spectra kept; a width that is not
    // positive keeps the one in use.
    d->setStringValue(view(502), "0.1");
    EXPECT_TRUE(w->doCommand(502));
    EXPECT_DOUBLE_EQ(w->fft.span, 0.1);
    EXPECT_DOUBLE_EQ(Pref("AdFFTBeltWindowWidthSec").doubleForKey(0), 0.1);
    EXPECT_TRUE(w->fft.chan[0].segments.empty());
    d->setStringValue(view(512), "0");
    EXPECT_TRUE(w->doCommand(512));
    EXPECT_DOUBLE_EQ(w->fft.span, 0.1);
    d->setStringValue(view(513), "3");
    EXPECT_TRUE(w->doCommand(513));
    EXPECT_DOUBLE_EQ(Pref("AdFFTBeltWindowWidthSecContrastLog2").doubleForKey(0), 3);
    EXPECT_DOUBLE_EQ(w->fftBeltGain(1), 1000);

    // Both off: the sweep view has its height back.
    d->setState(view(501), 0);
    EXPECT_TRUE(w->doCommand(501));
    d->setState(view(511), 0);
    EXPECT_TRUE(w->doCommand(511));
    EXPECT_FALSE(ns->fftSpectraView(0)->isVisible());
    EXPECT_FALSE(ns->fftSpectraView(1)->isVisible());
    EXPECT_EQ(sweep->geometry(), before);
    EXPECT_TRUE(view(502)->isHidden());
}

}  // namespace

namespace {

// A window that answers the exposure inquiry with the exposures it holds.
class ExposingWindow : public windowT {
public:
    ExposingWindow() : windowT("TestDialog") {}
    std::vector<std::pair<double, double>> exposures;  // start, duration (s since 1904)
    int message(messageT* m) override
    {
        if (m->code == msgExpTimeInquiry) {
            for (const auto& [start, duration] : exposures) {
                ExpTimeInquiry e;
                e.setExpTimeSec(start);
                e.setDurationSec(duration);
                static_cast<std::vector<ExpTimeInquiry>*>(m->objectRef)->push_back(e);
            }
            return 0;
        }
        return windowT::message(m);
    }
};

bool near(QColor c, int r, int g, int b)
{
    return std::abs(c.red() - r) <= 2 && std::abs(c.green() - g) <= 2 && std::abs(c.blue() - b) <= 2;
}

// A snapshot of the window renders the record's print frame; the window's
// place and size, which the record keeps, are its own and come back on opening.
TEST_F(RecordWindow, ASnapshotIsThePrintFrameWhileTheRecordKeepsTheWindowsPlace)
{
    const rectT<double> print = w->printFrameRect();
    const windowRect snap = static_cast<windowT*>(w)->frameToSave();
    EXPECT_NEAR(snap.s.x, print.s.x, 1e-9);
    EXPECT_NEAR(snap.s.y, print.s.y, 1e-9);
    EXPECT_NEAR(snap.s.x, 403.2, 1e-3);

    const kv::host::Rect opened = w->contentView()->frame();
    w->setContentSize(opened.w + 80, opened.h + 30);
    w->moveTo(140, 160);
    kv::qt::testing::pumpEvents();
    const kv::host::Rect content = w->contentView()->frame();
    EXPECT_EQ(content.w, opened.w + 80);
    std::vector<std::uint8_t> h(AdConv::adHeaderSize, 0);
    w->paramsToRecord(h.data());
    const bool le = w->isIntel;
    EXPECT_EQ(std::int16_t(kv::load16(&h[460], le)), 140);
    EXPECT_EQ(std::int16_t(kv::load16(&h[462], le)), 160);
    EXPECT_EQ(std::int16_t(kv::load16(&h[466], le)), int(content.w));
    EXPECT_EQ(std::int16_t(kv::load16(&h[468], le)), int(content.h));
    w->setContentSize(opened.w, opened.h);
    w->moveTo(300, 200);
    ASSERT_EQ(w->paramsFromRecord(h.data()), 0);
    ASSERT_EQ(w->openWindow(), 0);
    kv::qt::testing::pumpEvents();
    const windowRect r = w->contentRectTopLeft();
    EXPECT_DOUBLE_EQ(r.o.x, 140);
    EXPECT_DOUBLE_EQ(r.o.y, 160);
    EXPECT_DOUBLE_EQ(r.s.x, content.w);
    EXPECT_DOUBLE_EQ(r.s.y, content.h);
}

}  // namespace

// The exposures other windows report are drawn as green bars along the top of
// the sweep view where they meet the shown time range.
TEST_F(RecordWindow, ExposuresOfOtherWindowsShowAsBarsOverTheShownRange)
{
    wincNS::setUiDirectory(KD_SOURCE_DIR "/foundation/tests/data");
    ExposingWindow other;
    const double start = double(w->exp_time) + w->exp_time_subsec / 65535.0;
    ASSERT_EQ(w->setTimeRange(0, 0.25), 0);
    QWidget* sweep = ns->mainSweep();
    const int W = sweep->width();
    auto greenColumns = [&] {
        w->markSweepDirty(true);
        const QImage shot = sweep->grab().toImage();
        std::vector<int> xs;
        for (int x = 0; x < shot.width(); ++x)
            if (near(shot.pixelColor(x, 5), 52, 199, 89))
                xs.push_back(x);
        return xs;
    };
    struct Case {
        std::vector<std::pair<double, double>> exposures;  // relative to the record's start
        double from, to;                                    // the bar's expected ends, as fractions of the width
    };
    const Case cases[] = {
        {{{0.1, 0.1}, {-0.3, 0.2}, {0.3, 0.1}}, 0.4, 0.8},  // one inside; one before, one after the view
        {{{-1, 2}}, 0, 1},                                   // over the whole view
        {{{-0.1, 0.2}}, 0, 0.4},                             // from before the view into it
        {{}, -1, -1},
    };
    for (const Case& c : cases) {
        other.exposures.clear();
        for (const auto& [s, d] : c.exposures)
            other.exposures.emplace_back(start + s, d);
        const std::vector<int> xs = greenColumns();
        if (c.from < 0) {
            EXPECT_TRUE(xs.empty());
            continue;
        }
        ASSERT_FALSE(xs.empty()) << c.from;
        EXPECT_NEAR(xs.front(), std::min(c.from * W, W - 1.0), 3) << c.from;
        EXPECT_NEAR(xs.back(), std::min(c.to * W, W - 1.0), 3) << c.from;
        EXPECT_EQ(int(xs.size()), xs.back() - xs.front() + 1) << c.from;
    }
}

// While the correlation corrects a channel for its fitted trend, the trend is
// drawn over the channel's trace in the channel's counts.
TEST_F(RecordWindow, TheCorrelationsTrendOfAChannelIsDrawnOverItsTrace)
{
    AdDialogCorrelation& corr = *w->correlation;
    corr.compute(1, w->channelCount, nullptr, 0, nullptr, w->samplingInterval() * 1000, 10, false);
    ASSERT_EQ(corr.ownChannelCount(), 3);
    const auto [lo, hi] = w->shownCounts(w->channels[1]);
    const auto [i0, i1] = std::pair{std::trunc(w->shownFrom / w->samplingInterval()),
                                    std::trunc(w->shownTo / w->samplingInterval())};
    kv::corr::BleachRecord& r = corr.ownPoints[0]->units[1]->bleachRecord;
    // From three quarters of the range down towards its middle.
    r = {true, (lo + hi) / 2.0, (hi - lo) / 4.0, -3 / (i1 - i0), 0, 0, 0, 0};
    QWidget* sweep = ns->mainSweep();
    const int W = sweep->width(), H = sweep->height();
    auto trendRows = [&](int x) {
        w->markSweepDirty(true);
        const QImage shot = sweep->grab().toImage();
        std::vector<int> ys;
        for (int y = 0; y < shot.height(); ++y)
            if (const QColor c = shot.pixelColor(x, y); c.red() >= 250 && c.blue() >= 250 && c.green() <= 235)
                ys.push_back(y);  // the trend's colour, antialiased over a row or two
        return ys;
    };
    EXPECT_TRUE(trendRows(W / 2).empty());  // the correction is off
    corr.bleachOn = true;
    for (int x : {2, W / 2, W - 3}) {
        const double n = std::trunc(x * (i1 - i0) / W) + i0;
        const double v = r.offset + r.amp1 * std::exp(r.rate1 * n);
        const double y = H - (v - lo) * H / double(hi - lo);
        const std::vector<int> ys = trendRows(x);
        ASSERT_FALSE(ys.empty()) << x;
        EXPECT_LE(std::abs(ys.front() - y), 1.5) << x;
        EXPECT_LE(ys.back() - ys.front(), 2) << x;
    }
    r.fitted = false;
    EXPECT_TRUE(trendRows(W / 2).empty());
}

// The fit button stands in the window while the current peak is a fitted one,
// and fits that peak's measure window.
TEST_F(RecordWindow, TheFitButtonFitsTheCurrentFittedPeak)
{
    kv::host::View* button = w->contentView()->viewWithTag(59);
    ASSERT_NE(button, nullptr);
    AdPeak::Peak& p = w->peak(1);
    p.channel = 0;
    p.type = AdPeak::fit;
    p.fitKind = 2;  // a straight line
    p.measureWindow = {w, 100, 50};
    w->currentPeak = 1;
    struct Case {
        bool peaks;
        std::int32_t type;
        bool shown;
    };
    for (const Case& c : {Case{false, AdPeak::fit, false}, Case{true, AdPeak::level, false},
                          Case{true, AdPeak::fit, true}}) {
        w->showPeaks = c.peaks;
        p.type = c.type;
        w->updateWindowControls(true);
        EXPECT_EQ(!button->isHidden(), c.shown) << c.peaks << " " << c.type;
    }
    // The line through samples 1000 .. 1499 of channel 0, in its units per ms.
    const std::int16_t* s = w->channelSamples(0);
    double sx = 0, sy = 0, sxy = 0, sxx = 0;
    const int n = 500;
    for (int i = 1000; i < 1000 + n; ++i) {
        const double x = i * 0.1, y = (s[i] - w->channels[0].offset) * w->channels[0].scale;
        sx += x, sy += y, sxy += x * y, sxx += x * x;
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    p.fitCoefficients[1] = 0;
    p.measuredOk = false;
    w->saveBackHeaderNeeded_ = false;
    EXPECT_TRUE(w->doCommand(59));
    EXPECT_TRUE(p.measuredOk);
    EXPECT_NEAR(p.fitCoefficients[1], slope, 1e-9 * (1 + std::fabs(slope)));
    EXPECT_TRUE(w->saveBackHeaderNeeded_);  // the fitted record is kept

    // A window that holds no samples fits nothing and changes nothing.
    p.measureWindow = {w, 900, 50};
    w->saveBackHeaderNeeded_ = false;
    EXPECT_TRUE(w->doCommand(59));
    EXPECT_FALSE(w->saveBackHeaderNeeded_);
}

// The window's Copy puts the record's print picture on the pasteboard: the
// print frame's first cell (3 x 6 cells of the page less its label, fitted to
// 1.65), not a picture of the window.
TEST_F(RecordWindow, CopyGivesThePrintFramesPicture)
{
    const rectT<double> frame = w->printFrameRect();
    EXPECT_NEAR(frame.s.x, 403.2, 1e-3);
    EXPECT_NEAR(frame.s.y, (1440 - 6 * 144 / 25.4) * 0.2, 1e-3);
    const kv::host::ImageRef img = w->makeImage(nullptr);
    ASSERT_TRUE(img);
    EXPECT_NEAR(img->pointWidth, 403.2, 1e-3);
    EXPECT_NEAR(img->pointHeight, 403.2 / 1.65, 1e-3);
    EXPECT_EQ(img->width, 807);  // two pixels a point
    const kv::host::PasteboardWriters writers = ns->pasteboardWriters();
    ASSERT_FALSE(writers.empty());
    ASSERT_TRUE(writers[0].image);
    EXPECT_NEAR(writers[0].image->pointWidth, 403.2, 1e-3);
}
