// The utility panel's window, offscreen: a floating tool window whose boxes
// stack by what the subject image has, and whose buttons reach the image.
#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

#include "image/document/BioImage.h"
#include "image/document/BioImageUtilPanelNS.h"
#include "image/lut/ColorLut.h"
#include "platform/dispatch.h"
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

} // namespace
