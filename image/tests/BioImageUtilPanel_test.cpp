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

#include <gtest/gtest.h>

#include "foundation/Pref.h"
#include "foundation/wincNS.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageNS.h"
#include "image/document/BioImageToolPanel.h"
#include "image/document/BioImageUtilDlgFlimViewNS.h"
#include "image/document/BioImageUtilPanelNS.h"
#include "image/lut/ColorLut.h"
#include "image/tests/DialogTesting.h"
#include "platform/dispatch.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"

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
TEST(UtilPanelWindow, ControlsChangeTheImageInItsWindow)
{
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
    QImage before = shot();

    qobject_cast<QAbstractButton*>(panel->control(4))->click();  // next frame
    QImage now = shot();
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
    now = shot();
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
    now = shot();
    EXPECT_NE(now, before);

    // The display maximum dragged down in the range box.
    LutBoxViewNS* box = panel->lutView();
    const double top = box->box.lutBeltMax();
    before = shot();
    mouse(box, QEvent::MouseButtonPress, {5, top});
    mouse(box, QEvent::MouseMove, {5, top + 60});
    mouse(box, QEvent::MouseButtonRelease, {5, top + 60});
    now = shot();
    EXPECT_LT(im.displayRange->dispMax, 255);
    EXPECT_NE(now, before);
    im.close();
    settle();
}

// The shift knob of the window's tool panel drags the image by hand.
TEST(UtilPanelWindow, ShiftKnobDragsTheCorrectionAtTheZoom)
{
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

} // namespace
