// The utility panel's window, offscreen: a floating tool window whose boxes
// stack by what the subject image has, and whose buttons reach the image.
#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include "foundation/Pref.h"
#include "foundation/SlideTextEditNS.h"
#include "foundation/wincNS.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageNS.h"
#include "image/document/BioImageToolPanel.h"
#include "image/document/BioImageUtilDialogLutBoxView.h"
#include "image/document/BioImageUtilDlgFlimViewNS.h"
#include "image/document/BioImageUtilPanelNS.h"
#include "image/document/FlimImage.h"
#include "image/document/UtilPanelFlim.h"
#include "image/lut/ColorLut.h"
#include "image/tests/DialogTesting.h"
#include "platform/dispatch.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "image/tests/KeptState.h"
#include "foundation/tests/PrefTestSupport.h"

namespace {

void settle()
{
    for (int i = 0; i < 3; ++i) {
        kv::dispatch::drainMainQueue();
        QApplication::processEvents();
    }
}

TEST(UtilPanelWindow, FollowsTheSubjectStacksItsBoxesAndStepsFrames)
{
    kv::qt::testing::app();
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    BioImageUtilPanelNS* panel = BioImageUtilPanelNS::openWindow();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->widget()->windowFlags() & Qt::Tool);
    const auto& pos = panel->framePos();

    BioImage single{1};
    ASSERT_EQ(single.setupFormat({1, 1}, 1, 8, 8, 1, 1, 1), 0);
    BioImageUtilDlg::shared().setUtilPanelImage(&single, true);
    settle();
    EXPECT_TRUE(panel->panelVisible());
    EXPECT_FALSE(panel->box(boxFrame)->isVisible());
    EXPECT_FALSE(panel->box(boxZstack)->isVisible());
    EXPECT_EQ(panel->widget()->height(), int(pos[boxZstack].x - 1));

    {
        BioImage stack{1};
        ASSERT_EQ(stack.setupFormat({1, 1}, 1, 8, 8, 1, 3, 2), 0);
        BioImageUtilDlg::shared().setUtilPanelImage(&stack, false);
        settle();
        EXPECT_TRUE(panel->box(boxFrame)->isVisible());
        EXPECT_TRUE(panel->box(boxZstack)->isVisible());
        EXPECT_EQ(panel->box(boxFrame)->geometry().bottom() + 1, int(pos[0].y));  // frame box in slot 0
        EXPECT_EQ(panel->box(boxZstack)->geometry().bottom() + 1, int(pos[1].y));
        EXPECT_EQ(panel->widget()->height(), int(pos[boxZstack].x - 1));
        EXPECT_EQ(qobject_cast<QLabel*>(panel->control(3))->text(), "/ 3");

        qobject_cast<QAbstractButton*>(panel->control(10))->click();  // previous on frame 0 wraps
        settle();
        EXPECT_EQ(stack.currentFrame, 2);
        BioImageUtilDlg::shared().requestRefresh();
        settle();
        EXPECT_EQ(qobject_cast<QLineEdit*>(panel->control(1))->text(), "3");
    }
    // Whichever boxes an image shows, they lie below the option switches and
    // apart from each other, whatever their heights.
    const QRect options = panel->widget()->findChild<QWidget*>("optionSwitches")->geometry();
    struct Shape {
        int frames, slices;
    };
    for (const Shape s : {Shape{3, 1}, Shape{1, 3}, Shape{3, 2}}) {
        BioImage im{1};
        ASSERT_EQ(im.setupFormat({1, 1}, 1, 8, 8, 1, s.frames, s.slices), 0);
        BioImageUtilDlg::shared().setUtilPanelImage(&im, false);
        settle();
        std::vector<QRect> shown;
        for (UtilPanelBox k : {boxSegment, boxFrame, boxZstack})
            if (panel->box(k)->isVisible())
                shown.push_back(panel->box(k)->geometry());
        ASSERT_FALSE(shown.empty()) << s.frames << " frames, " << s.slices << " slices";
        for (std::size_t i = 0; i < shown.size(); ++i) {
            EXPECT_GT(shown[i].top(), options.bottom()) << s.frames << " frames, " << s.slices << " slices";
            for (std::size_t j = i + 1; j < shown.size(); ++j)
                EXPECT_FALSE(shown[i].intersects(shown[j])) << s.frames << " frames, " << s.slices << " slices";
        }
    }
    // The subject went away with its image: the panel hides.
    settle();
    EXPECT_EQ(BioImageUtilDlg::shared().subject(), nullptr);
    EXPECT_FALSE(panel->panelVisible());
}

void mouse(QWidget* w, QEvent::Type type, QPointF p)
{
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, p, w->mapToGlobal(p), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// A user opens a two-channel stack and changes its frame, channels, table and
// display range from the panel; each change shows in the image window.
// The FLIM box, in whichever slot it stands, shows its view and controls
// whole: the lambda box, which stays where the window file puts it, is not
// drawn over them.
TEST(UtilPanelWindow, TheLambdaBoxIsNotDrawnOverTheFlimView)
{
    kv::qt::testing::app();
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    BioImageUtilPanelNS* panel = BioImageUtilPanelNS::openWindow();
    ASSERT_NE(panel, nullptr);
    for (const int frames : {1, 3}) {
        SCOPED_TRACE(testing::Message() << frames << " frames");
        BioImage im{1};
        ASSERT_EQ(im.setupFormat({1, 1}, 1, 8, 8, 1, frames, frames == 1 ? 1 : 2), 0);
        im.flimStore = std::make_shared<FlimImage>();
        im.flimStore->reset(im);
        BioImageUtilDlg::shared().setUtilPanelImage(&im, true);
        settle();
        QGroupBox* flim = panel->box(boxFlim);
        QGroupBox* lambda = panel->box(boxLambda);
        ASSERT_TRUE(flim->isVisible());
        const QRect box = flim->geometry();
        auto picture = [&] {
            settle();
            return panel->widget()->grab(box).toImage();
        };
        const QImage shown = picture();
        lambda->setVisible(false);
        const QImage without = picture();
        lambda->setVisible(true);
        EXPECT_TRUE(shown == without) << "the lambda box shows in the FLIM box";
        BioImageUtilDlg::shared().dropImage(&im);
        settle();
    }
}

TEST(UtilPanelWindow, ControlsChangeTheImageInItsWindow)
{
    keptstate::KeptUserInterface keptUi;
    kv::qt::testing::app();
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    ColorLut::reloadAppProper();
    ColorLut::setLutsUserPref({});
    Pref(kv::Value("BioImageInterpolatePixels")).setValue(kv::Value(false));
    kv::qt::installDialogHost();
    BioImageNS::install();
    BioImageUtilPanelNS::install();
    BioImage im(1);
    ASSERT_EQ(im.setupFormat({1, 1}, 1, 40, 20, 2, 3, 1), 0);
    for (int f = 0; f < 3; ++f)
        for (int c = 0; c < 2; ++c) {
            auto* p = static_cast<std::uint8_t*>(im.frameData(f, c, 0, 0));
            for (int i = 0; i < 800; ++i)
                p[i] = std::uint8_t((i % 40) < 10 * (f + 1) ? 60 + 80 * c : 10);
        }
    for (int c = 0; c < 2; ++c)
        im.displayRanges[c].setDisplayRange(0, 255);
    const std::string title = "stack";
    ASSERT_EQ(im.openImageWindow(true, &title, nullptr, false, -1, false), 0);
    settle();
    BioImageUtilPanelNS* panel = BioImageUtilPanelNS::instance();
    ASSERT_NE(panel, nullptr);  // the first image window opened the panel, with the image as its subject
    EXPECT_EQ(BioImageUtilDlg::shared().subject(), &im);
    EXPECT_EQ(BioImageUtilDlg::shared().helpAnchor, "imaging.html#imageBrowserDialog");
    EXPECT_TRUE(panel->widget()->findChild<QWidget*>("bnF1F2")->isVisible());  // two channel panels
    // The FLIM box holds the FLIM histogram view, which follows the panel's subject.
    BioImageUtilDlgFlimView* flimView = nullptr;  // a plain QWidget subclass: found by its C++ type
    for (QWidget* child : panel->box(boxFlim)->findChildren<QWidget*>())
        if (auto* v = dynamic_cast<BioImageUtilDlgFlimView*>(child))
            flimView = v;
    ASSERT_NE(flimView, nullptr);
    EXPECT_EQ(flimView->img(), &im);

    auto* controller = dynamic_cast<BioImageNS*>(im.controller());
    ASSERT_NE(controller, nullptr);
    QWidget* view = controller->imageView();
    view->resize(40, 40);
    auto shot = [&] {
        settle();
        kv::qt::testing::pumpEvents(20);
        return view->grab().toImage();
    };
    // The view after a change: the window draws it when its events come
    // round, so events are pumped until the picture differs from `from` (a
    // generous limit for a loaded machine; the caller checks the difference).
    auto changedShot = [&](const QImage& from) {
        settle();
        QImage now = view->grab().toImage();
        kv::qt::testing::pumpUntil(
            [&] {
                now = view->grab().toImage();
                return now != from;
            },
            30000);
        return now;
    };
    QImage before = shot();

    qobject_cast<QAbstractButton*>(panel->control(4))->click();  // next frame
    QImage now = changedShot(before);
    EXPECT_EQ(im.currentFrame, 1);
    EXPECT_NE(now, before);
    EXPECT_EQ(qobject_cast<QLineEdit*>(panel->control(1))->text(), "2");

    auto* mode = qobject_cast<QComboBox*>(panel->control(15));
    ASSERT_NE(mode, nullptr);
    const int merge = mode->findData(5);
    ASSERT_GE(merge, 0);
    mode->setCurrentIndex(merge);
    Q_EMIT mode->activated(merge);
    before = shot();
    EXPECT_EQ(im.displayMode(), 5);
    qobject_cast<QAbstractButton*>(panel->control(1012))->click();  // channel 2 becomes current
    qobject_cast<QAbstractButton*>(panel->control(1012))->click();  // and is hidden from the merge
    now = changedShot(before);
    EXPECT_EQ(im.channelSwitches[1], 0);
    EXPECT_NE(now, before);
    EXPECT_EQ(panel->control(1012)->property("switchState").toInt(), 0);

    // Another table from the LUT pop-up.
    QMenu* luts = panel->lutMenu();
    ASSERT_NE(luts, nullptr);
    panel->menuNeedsUpdate(luts);
    QAction* inverted = nullptr;
    for (QAction* a : luts->actions())
        if (a->text() == "Inverted Gray")
            inverted = a;
    ASSERT_NE(inverted, nullptr);
    before = shot();
    luts->triggered(inverted);
    now = changedShot(before);
    EXPECT_NE(now, before);

    // The display maximum dragged down in the range box.
    LutBoxViewNS* box = panel->lutView();
    const double top = box->box.lutBeltMax();
    before = shot();
    mouse(box, QEvent::MouseButtonPress, {5, top});
    mouse(box, QEvent::MouseMove, {5, top + 60});
    mouse(box, QEvent::MouseButtonRelease, {5, top + 60});
    now = changedShot(before);
    EXPECT_LT(im.displayRange->dispMax, 255);
    EXPECT_NE(now, before);
    im.close();
    settle();
}

// The range box holds the whole belt, one row per table entry, with the
// histogram beside it from its lowest bin to its highest.
TEST(UtilPanelWindow, TheRangeBoxShowsTheWholeBeltAndItsHistogram)
{
    kv::qt::testing::app();
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    BioImageUtilPanelNS* panel = BioImageUtilPanelNS::openWindow();
    ASSERT_NE(panel, nullptr);
    // Half the pixels at the range's minimum (bin 0), half near its maximum (bin 254).
    BioImage im{1};
    ASSERT_EQ(im.setupFormat({1, 1}, 1, 16, 16, 1, 1, 1), 0);
    auto* p = static_cast<std::uint8_t*>(im.frameData(0, 0, 0, 0));
    for (int i = 0; i < 256; ++i)
        p[i] = i < 128 ? 0 : 254;
    im.displayRanges[0].setDisplayRange(0, 255);
    im.displayRanges[0].rangeMin = 0;
    im.displayRanges[0].rangeMax = 255;
    im.setLoaded(true);
    ASSERT_EQ(im.renderFrame(0, nullptr), 0);
    BioImageUtilDlg::shared().setUtilPanelImage(&im, true);
    settle();
    LutBoxViewNS* box = panel->lutView();
    ASSERT_NE(box, nullptr);
    const QImage shot = box->grab().toImage();
    const rectT<double> belt = box->box.lutBeltFrame();
    EXPECT_EQ(belt.s.y, 256);
    // The LUT minimum's tick ends in a square one point below the belt.
    EXPECT_GE(shot.height(), int(belt.bottom()) + 2);
    // The histogram's colour in the rows of bin 0 and bin 254.
    auto histogramInRows = [&](int from, int to) {
        const int x = int(belt.right()) + 6;
        for (int y = std::max(0, from); y <= to && y < shot.height(); ++y) {
            const QColor c = shot.pixelColor(x, y);
            if (c.blue() > c.red() + 20)  // the histogram blue, half covering a row
                return true;
        }
        return false;
    };
    const int bottom = int(belt.bottom());
    EXPECT_TRUE(histogramInRows(bottom - 1, bottom + 1)) << "bin 0";
    EXPECT_TRUE(histogramInRows(bottom - 255, bottom - 253)) << "bin 254";
    EXPECT_FALSE(histogramInRows(bottom - 200, bottom - 60)) << "empty bins";
    BioImageUtilDlg::shared().setUtilPanelImage(nullptr, true);
    settle();
}

// Two image windows: the panel shows the one that became main, with its table
// pop-up titled, and its range buttons follow the window's Auto button.
TEST(UtilPanelWindow, FollowsTheMainImageWindowAndItsAutoButton)
{
    keptstate::KeptUserInterface keptUi;
    kv::qt::testing::app();
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    ColorLut::reloadAppProper();
    kv::qt::installDialogHost();
    BioImageNS::install();
    BioImageUtilPanelNS::install();
    BioImage a(1), b(1);
    for (BioImage* im : {&a, &b}) {
        ASSERT_EQ(im->setupFormat({1, 1}, 1, 40, 20, 1, 1, 1), 0);
        auto* p = static_cast<std::uint8_t*>(im->frameData(0, 0, 0, 0));
        for (int i = 0; i < 800; ++i)
            p[i] = std::uint8_t(20 + i % 100);  // 20 .. 119
        im->displayRanges[0].setDisplayRange(0, 255);
    }
    const std::string titleA = "first", titleB = "second";
    ASSERT_EQ(a.openImageWindow(true, &titleA, nullptr, false, -1, false), 0);
    ASSERT_EQ(b.openImageWindow(true, &titleB, nullptr, false, -1, false), 0);
    settle();
    BioImageUtilPanelNS* panel = BioImageUtilPanelNS::instance();
    ASSERT_NE(panel, nullptr);
    for (BioImage* im : {&b, &a, &b}) {
        QWidget* w = dynamic_cast<BioImageNS*>(im->controller())->widget();
        w->activateWindow();
        ASSERT_TRUE(kv::qt::testing::pumpUntil([&] { return QApplication::activeWindow() == w; }, 2000));
        settle();
        EXPECT_EQ(BioImageUtilDlg::shared().subject(), im) << im->title;
        EXPECT_EQ(panel->widget()->windowTitle().toStdString(), im->title);
    }
    // Closed by the user, the panel hides; its subject's window taking the
    // focus back leaves it hidden, another image window made main shows it.
    panel->widget()->close();
    EXPECT_TRUE(kv::qt::testing::pumpUntil([&] { return !panel->panelVisible(); }, 2000));
    b.activate(true);
    settle();
    EXPECT_FALSE(panel->panelVisible());
    QWidget* first = dynamic_cast<BioImageNS*>(a.controller())->widget();
    first->activateWindow();
    ASSERT_TRUE(kv::qt::testing::pumpUntil([&] { return QApplication::activeWindow() == first; }, 2000));
    settle();
    EXPECT_TRUE(panel->panelVisible());
    EXPECT_EQ(BioImageUtilDlg::shared().subject(), &a);
    QWidget* second = dynamic_cast<BioImageNS*>(b.controller())->widget();
    second->activateWindow();
    ASSERT_TRUE(kv::qt::testing::pumpUntil([&] { return QApplication::activeWindow() == second; }, 2000));
    settle();

    // The pull-down's first item is its title.
    auto* lut = panel->widget()->findChild<QPushButton*>("lutPopUp");
    ASSERT_NE(lut, nullptr);
    EXPECT_EQ(lut->text(), "LUT");
    panel->menuNeedsUpdate(panel->lutMenu());
    ASSERT_FALSE(panel->lutMenu()->actions().isEmpty());
    EXPECT_NE(panel->lutMenu()->actions().front()->text(), "LUT");

    auto rangeButton = [&](int tag) { return qobject_cast<QAbstractButton*>(panel->control(tag))->text().toStdString(); };
    BioImageUtilDlg::shared().requestRefresh();
    settle();
    const std::string maxBefore = rangeButton(12);
    EXPECT_TRUE(b.doToolPanelEvent(9));  // the window's Auto button
    settle();
    ASSERT_NE(b.displayRange, nullptr);
    EXPECT_LT(b.displayRange->dispMax, 255);
    EXPECT_NE(rangeButton(12), maxBefore);
    EXPECT_EQ(rangeButton(12), dispRangeTitle(b.displayRange->dispMax, b.displayRange->rangeMax, false));
    EXPECT_EQ(rangeButton(13), dispRangeTitle(b.displayRange->dispMin, b.displayRange->rangeMin, false));

    // An image without a stored title of its own (a camera's recording): the panel is
    // titled with its window's title, not left without one.
    BioImage untitled(1);
    ASSERT_EQ(untitled.setupFormat({1, 1}, 1, 40, 20, 1, 1, 1), 0);
    ASSERT_EQ(untitled.openImageWindow(true, nullptr, nullptr, false, -1, false), 0);
    QWidget* uw = dynamic_cast<BioImageNS*>(untitled.controller())->widget();
    uw->setWindowTitle(QStringLiteral("Image"));
    uw->activateWindow();
    ASSERT_TRUE(kv::qt::testing::pumpUntil([&] { return QApplication::activeWindow() == uw; }, 2000));
    settle();
    ASSERT_EQ(BioImageUtilDlg::shared().subject(), &untitled);
    EXPECT_TRUE(untitled.title.empty());
    EXPECT_EQ(panel->widget()->windowTitle().toStdString(), "Image");
    untitled.close();
    a.close();
    b.close();
    settle();
}

// The shift knob of the window's tool panel drags the image by hand.
TEST(UtilPanelWindow, ShiftKnobDragsTheCorrectionAtTheZoom)
{
    keptstate::KeptUserInterface keptUi;
    kv::qt::testing::app();
    kv::qt::installDialogHost();
    BioImageNS::install();
    BioImage im(1);
    ASSERT_EQ(im.setupFormat({1, 1}, 1, 40, 20, 1, 2, 1), 0);
    im.zoomPercent = 200;
    const std::string title = "shift";
    ASSERT_EQ(im.openImageWindow(true, &title, nullptr, false, -1, false), 0);
    settle();
    auto* controller = dynamic_cast<BioImageNS*>(im.controller());
    ASSERT_NE(controller, nullptr);
    QAbstractButton* knob = nullptr;
    for (QAbstractButton* b : controller->widget()->findChildren<QAbstractButton*>())
        if (b->property("tag").toInt() == 11)
            knob = b;
    ASSERT_NE(knob, nullptr);
    mouse(knob, QEvent::MouseButtonPress, {5, 5});
    mouse(knob, QEvent::MouseMove, {55, 5});  // 50 points to the right
    mouse(knob, QEvent::MouseButtonRelease, {55, 5});
    EXPECT_DOUBLE_EQ(currentCorrectionRecord(im)->x, -25);
    EXPECT_DOUBLE_EQ(currentCorrectionRecord(im)->y, 0);
    im.setCurrentFrame(1, false);  // released without modifiers: every frame takes it
    EXPECT_DOUBLE_EQ(currentCorrectionRecord(im)->x, -25);
    im.close();
    settle();
}

// The display minimum / maximum entry of a 16-bit image: the float default
// range is not offered, swapping exchanges the display fields, OK applies.
TEST(UtilPanelWindow, DisplayRangeDialogSwapsAndApplies)
{
    keptstate::KeptUserInterface keptUi;
    using namespace dialogtesting;
    kv::qt::testing::app();
    kv::qt::installDialogHost();
    wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
    wincNS::installAsDefaultController();
    BioImage im(2);
    ASSERT_EQ(im.setupFormat({1, 1}, 2, 8, 8, 1, 1, 1), 0);
    ASSERT_EQ(im.setDisplayRange(100, 4000), 0);
    BioImageUtilDlg::shared().setUtilPanelImage(&im, false);
    settle();
    constexpr const char* kDialog = "DialogInputDispMinMax";
    auto text = [&](const char* name) {
        auto* e = child<QLineEdit>(kDialog, name);
        return e ? e->text().toStdString() : std::string("?");
    };
    std::string afterFloat, afterSwap;
    soonSteps(kDialog, {
                           [&] { click(kDialog, "floatRange"); },
                           [&] {
                               afterFloat = text("dispMin") + " " + text("dispMax");
                               click(kDialog, "swap");
                           },
                           [&] {
                               afterSwap = text("dispMin") + " " + text("dispMax");
                               child<QLineEdit>(kDialog, "lutMax")->setText("50");
                               child<QLineEdit>(kDialog, "lutMin")->setText("60");
                               click(kDialog, "ok");
                           },
                       });
    EXPECT_TRUE(BioImageUtilDlg::shared().doCommand(12));
    EXPECT_EQ(afterFloat, "100 4000");
    EXPECT_EQ(afterSwap, "4000 100");
    // Entered reversed: stored in order with the inversion flipped; the LUT range holds it.
    EXPECT_EQ(im.displayRange->dispMin, 100);
    EXPECT_EQ(im.displayRange->dispMax, 4000);
    EXPECT_TRUE(im.displayRange->inverted);
    EXPECT_EQ(im.displayRange->rangeMin, 60);
    EXPECT_EQ(im.displayRange->rangeMax, 4000);
    BioImageUtilDlg::shared().dropImage(&im);
    settle();
}

// The panel's numeric fields are slide fields: the level and binning fields
// carry their stepping from the start, a drag steps and clamps the value and
// reports it once at the end, and typed text still reaches the image.
TEST(UtilPanelWindow, SlideFieldsStepClampAndTakeTyping)
{
    keptstate::KeptUserInterface keptUi;
    kv::qt::testing::app();
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    BioImageUtilPanelNS::install();
    ASSERT_EQ(BioImageUtilDlg::shared().openWindow(), 0);
    BioImageUtilPanelNS* panel = BioImageUtilPanelNS::instance();
    ASSERT_NE(panel, nullptr);
    auto field = [&](int tag) { return dynamic_cast<SlideTextEditNS*>(panel->control(tag)); };
    for (int tag : {8, 1, 26, 32, 19, 42, 46, 306, 307})
        EXPECT_NE(field(tag), nullptr) << tag;

    struct Fixed {
        int tag;
        bool isInteger;
        double minValue, maxValue;
        const char* format;
    };
    for (const Fixed& c : {Fixed{2003, false, -16777215, 16777215, "%.0f"}, Fixed{2004, true, 0, 1048575, ""},
                           Fixed{304, true, 1, 20, ""}}) {
        SlideTextEditNS* f = field(c.tag);
        ASSERT_NE(f, nullptr) << c.tag;
        const SlideTextEdit* te = f->slideTextEdit();
        EXPECT_EQ(te->isInteger, c.isInteger) << c.tag;
        EXPECT_TRUE(te->isLinear) << c.tag;
        EXPECT_EQ(te->step, 1) << c.tag;
        EXPECT_EQ(te->minValue, c.minValue) << c.tag;
        EXPECT_EQ(te->maxValue, c.maxValue) << c.tag;
        EXPECT_EQ(te->format, c.format) << c.tag;
    }

    BioImage im{1};
    ASSERT_EQ(im.setupFormat({1, 1}, 1, 8, 8, 1, 1, 1), 0);
    BioImageUtilDlg::shared().setUtilPanelImage(&im, true);
    settle();
    SlideTextEditNS* binning = field(304);
    kdtest::KeptValue<std::int32_t> keptBinning{UtilPanelFlim::binning};
    UtilPanelFlim::binning = 5;
    binning->setText("5");
    auto press = [&](QEvent::Type type, double y) { mouse(binning, type, {5, y}); };
    press(QEvent::MouseButtonPress, 5);
    press(QEvent::MouseMove, -30);  // 30 points above: 11 steps up
    EXPECT_EQ(binning->text(), "16");
    press(QEvent::MouseMove, -60);
    EXPECT_EQ(binning->text(), "20");
    EXPECT_EQ(UtilPanelFlim::binning, 5);  // reported at the end of the slide only
    press(QEvent::MouseMove, binning->height() + 100.0);
    EXPECT_EQ(binning->text(), "1");
    press(QEvent::MouseButtonRelease, binning->height() + 100.0);
    EXPECT_EQ(UtilPanelFlim::binning, 1);

    binning->setFocus();
    binning->selectAll();
    QTest::keyClicks(binning, "7");
    EXPECT_EQ(UtilPanelFlim::binning, 1);  // not while typing
    QTest::keyClick(binning, Qt::Key_Return);
    EXPECT_EQ(UtilPanelFlim::binning, 7);
    BioImageUtilDlg::shared().dropImage(&im);
    settle();
}

// The image window's own display range knobs and buttons and its frame and
// plane sliders: each reaches the image, and the sliders follow the image.
TEST(UtilPanelWindow, ToolPanelRangeControlsAndSliders)
{
    keptstate::KeptUserInterface keptUi;
    kv::qt::testing::app();
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    kv::qt::installDialogHost();
    BioImageNS::install();
    BioImageUtilPanelNS::install();
    auto fill = [](BioImage& image) {
        EXPECT_EQ(image.setupFormat({1, 1}, 1, 40, 20, 1, 30, 12), 0);
        for (int f = 0; f < 30; ++f)
            for (int z = 0; z < 12; ++z) {
                auto* p = static_cast<std::uint8_t*>(image.frameData(f, 0, 0, z));
                for (int i = 0; i < 800; ++i)
                    p[i] = std::uint8_t(20 + (i * 7 + f) % 150);
            }
        image.displayRanges[0].setDisplayRange(0, 255);
        image.displayRanges[0].fullMin = 20;  // the pixels' own range
        image.displayRanges[0].fullMax = 169;
    };
    BioImage twin(1);
    fill(twin);
    twin.autoDisplayRange(false);
    BioImage im(1);
    fill(im);
    const std::string title = "tool panel";
    ASSERT_EQ(im.openImageWindow(true, &title, nullptr, false, -1, false), 0);
    settle();
    auto control = [&](long tag) -> QWidget* {
        auto* v = dynamic_cast<kv::qt::QtView*>(im.contentView()->viewWithTag(tag));
        return v ? v->widget() : nullptr;
    };
    for (long tag : {7L, 8L, 9L, 15L})
        ASSERT_NE(qobject_cast<QAbstractButton*>(control(tag)), nullptr) << tag;

    ASSERT_EQ(twin.displayRange->dispMax, 169);
    qobject_cast<QAbstractButton*>(control(9))->click();
    EXPECT_EQ(im.displayRange->dispMin, twin.displayRange->dispMin);
    EXPECT_EQ(im.displayRange->dispMax, twin.displayRange->dispMax);

    // The maximum knob drags the display maximum through the panel's range box.
    im.displayRanges[0].setDisplayRange(0, 255);
    im.displayRanges[0].rangeMin = 0;
    im.displayRanges[0].rangeMax = 255;
    QWidget* knob = control(7);
    mouse(knob, QEvent::MouseButtonPress, {5, 5});
    mouse(knob, QEvent::MouseMove, {5, 15});
    mouse(knob, QEvent::MouseButtonRelease, {5, 15});
    EXPECT_EQ(BioImageUtilDlg::shared().subject(), &im);
    EXPECT_LT(im.displayRange->dispMax, 255);
    EXPECT_GT(im.displayRange->dispMax, 200);  // 10 points of the 256-point belt: no jump
    EXPECT_EQ(im.displayRange->dispMin, 0);

    // More than ten frames and planes: both sliders show.
    auto* frames = qobject_cast<QSlider*>(control(113));
    auto* planes = qobject_cast<QSlider*>(control(112));
    ASSERT_NE(frames, nullptr);
    ASSERT_NE(planes, nullptr);
    EXPECT_FALSE(frames->isHidden());
    EXPECT_FALSE(planes->isHidden());
    frames->setValue(frames->maximum());
    EXPECT_EQ(im.currentFrame, 29);
    frames->setValue(frames->minimum());
    EXPECT_EQ(im.currentFrame, 0);
    planes->setValue(planes->maximum());
    EXPECT_EQ(im.currentZ, 11);
    // The image moves, the sliders follow without acting back.
    const std::size_t history = im.paramHistory.count();
    im.setCurrentFrame(29, true);
    im.setCurrentZ(0, true);
    settle();
    EXPECT_EQ(frames->value(), frames->maximum());
    EXPECT_EQ(planes->value(), planes->minimum());
    EXPECT_EQ(im.paramHistory.count(), history);

    im.close();
    settle();
}

// The first image window of a session opens beside the panel, which shows
// only once that window is up, and the next ones follow it there.
TEST(UtilPanelWindow, ImageWindowsOpenBesideIt)
{
    keptstate::KeptUserInterface keptUi;
    kv::qt::testing::app();
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    kv::qt::installDialogHost();
    BioImageNS::install();
    BioImageUtilPanelNS::install();
    BioImageUtilPanelNS* panel = BioImageUtilPanelNS::openWindow();
    ASSERT_NE(panel, nullptr);
    panel->setPanelVisible(false);
    BioImage a(1), b(1);
    const std::string titles[2] = {"beside", "next"};
    int i = 0;
    for (BioImage* im : {&a, &b}) {
        ASSERT_EQ(im->setupFormat({1, 1}, 1, 40, 20, 1, 1, 1), 0);
        ASSERT_EQ(im->openImageWindow(true, &titles[i++], nullptr, false, -1, false), 0);
        settle();
        const kv::host::Rect p = BioImageUtilDlg::shared().window()->frame();
        const kv::host::Rect f = im->window()->frame();
        EXPECT_TRUE(panel->panelVisible());
        EXPECT_GE(f.minX(), p.maxX()) << im->title;
    }
    a.close();
    b.close();
    settle();
}

// The panel opens where the last one was: the top-left corner of the area the
// stored rectangle covers; without a stored place its own frame is stored.
TEST(UtilPanelWindow, OpensWhereTheLastPanelWas)
{
    kv::qt::testing::app();
    struct Case {
        rectT<double> stored;
        vec2<double> corner;
    };
    for (const Case& c : {Case{{100, 500, 50, 200}, {100, 700}}, Case{{100, 500, -50, -200}, {50, 500}}}) {
        const vec2<double> p = storedTopLeft(c.stored);
        EXPECT_EQ(p.x, c.corner.x);
        EXPECT_EQ(p.y, c.corner.y);
    }
    ASSERT_NE(BioImageUtilPanelNS::openWindow(), nullptr);
    BioImageUtilDlg& dlg = BioImageUtilDlg::shared();
    OwnPrefs prefs;
    const Pref location(kv::Value("BioImageUtilPanel_windowLocation"));
    location.setValue(kv::Value("{{140, 600}, {-20, -100}}"));
    dlg.placeAtStoredLocation();
    const kv::host::Rect f = dlg.window()->frame();
    EXPECT_EQ(f.x, 120);
    EXPECT_EQ(f.y + f.h, 600);
    location.setValue(kv::Value());
    dlg.placeAtStoredLocation();
    const kv::Value kept = location.value();
    const std::string* stored = kept.asString();
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(rectFromString(*stored).o.x, 120);
}

// The panel's stepping buttons show the arrows of the appearance (template
// images: drawn light on a dark desktop), and the contrast button the sort glyph
// of the appearance it opened in; each keeps its title as its tool tip.
TEST(UtilPanelWindow, TheButtonsShowTheirImages)
{
    kv::qt::testing::host();  // the appearance is the host's
    BioImageUtilPanelNS* panel = BioImageUtilPanelNS::openWindow();
    ASSERT_NE(panel, nullptr);
    const int arrows[] = {21, 4, 44, 203, 22, 10, 43, 204, 2100, 2101};
    std::vector<double> light;
    for (int tag : arrows) {
        auto* b = qobject_cast<QAbstractButton*>(panel->control(tag));
        ASSERT_NE(b, nullptr) << tag;
        EXPECT_FALSE(b->icon().isNull()) << tag;
        EXPECT_TRUE(b->text().isEmpty()) << tag;
        EXPECT_FALSE(b->toolTip().isEmpty()) << tag;
        light.push_back(kv::qt::testing::iconLuminance(b->icon()));
        EXPECT_LT(light.back(), 0.3) << tag;
    }
    auto* contrast = qobject_cast<QAbstractButton*>(panel->control(104));
    ASSERT_NE(contrast, nullptr);
    EXPECT_FALSE(contrast->icon().isNull());
    EXPECT_EQ(contrast->toolTip(), "optimize contrast");
    EXPECT_EQ(panelButtonIconName(7), "iconmonstr-sort-2-240 dark");
    kv::qt::testing::DarkAppearance dark;
    for (size_t i = 0; i < std::size(arrows); ++i)
        EXPECT_GT(kv::qt::testing::iconLuminance(qobject_cast<QAbstractButton*>(panel->control(arrows[i]))->icon()),
                  light[i] + 0.5)
            << arrows[i];
    // The other images of the panel and the image windows, in the dark appearance.
    EXPECT_EQ(panelButtonIconName(7), "iconmonstr-sort-2-240 bright");
    EXPECT_EQ(panelButtonIconName(10), "iconmonstr-x-mark-thin-240 dark");
    EXPECT_EQ(panelButtonIconName(12), "iconOpenHand dimm");
    EXPECT_EQ(panelButtonIconName(14), "");
}

} // namespace
