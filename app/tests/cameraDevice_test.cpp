// The camera's small services that reach windows: the W-view option dialog,
// the picture handed to the stage map and the deferred show or hide of a window.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

#include "acquisition/StageWindow.h"
#include "acquisition/camera/BioImageDialog.h"
#include "acquisition/fullFrameHelpers.h"
#include "foundation/tests/PrefTestSupport.h"
#include "foundation/wincNS.h"
#include "image/tests/KeptState.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"

namespace qtt = kv::qt::testing;

namespace {

struct CameraDeviceTest : ::testing::Test {
    keptstate::KeptUserInterface keptUi;
    OwnPrefs prefs;
    void SetUp() override
    {
        qtt::host();
        kv::qt::installDialogHost();
        wincNS::installAsDefaultController();
        wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
    }
};

QWidget* shownDialog(const char* name)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == name)
            return w;
    return nullptr;
}

// Answers the W-view dialog: the fields it showed, then the user's values and a button.
struct WviewAnswer {
    std::string shownX, shownY;
    bool shownDivide = false;
    void answer(const char* x, const char* y, bool divide, long button)
    {
        QTimer::singleShot(0, [this, x, y, divide, button] {
            QWidget* d = shownDialog("DialogBioImageOnlineWviewOption");
            ASSERT_NE(d, nullptr);
            auto* fx = qobject_cast<QLineEdit*>(wincNS::childWithTag(d, 6));
            auto* fy = qobject_cast<QLineEdit*>(wincNS::childWithTag(d, 8));
            auto* cb = qobject_cast<QCheckBox*>(wincNS::childWithTag(d, 10));
            ASSERT_TRUE(fx && fy && cb);
            shownX = fx->text().toStdString();
            shownY = fy->text().toStdString();
            shownDivide = cb->isChecked();
            fx->setText(x);
            fy->setText(y);
            cb->setChecked(divide);
            qobject_cast<QAbstractButton*>(wincNS::childWithTag(d, button))->click();
        });
    }
};

} // namespace

TEST_F(CameraDeviceTest, TheWviewDialogStoresOnOKAndKeepsEverythingOnCancel)
{
    BioImageOnline::DeviceCommonParams p;
    p.secondViewX = 12;
    p.secondViewY = -3;
    p.secondViewRight = 1;
    WviewAnswer a;
    a.answer("40", "7", false, 2);
    EXPECT_EQ(CameraLiveImage::wviewOptionDialog(p), 257);
    EXPECT_EQ(a.shownX, "12");
    EXPECT_EQ(a.shownY, "-3");
    EXPECT_TRUE(a.shownDivide);
    EXPECT_EQ(p.secondViewX, 12) << "a cancelled dialog changes nothing";
    EXPECT_EQ(p.secondViewRight, 1);

    a.answer("40", "7", false, 1);
    EXPECT_EQ(CameraLiveImage::wviewOptionDialog(p), 0);
    EXPECT_EQ(p.secondViewX, 40);
    EXPECT_EQ(p.secondViewY, 7);
    EXPECT_EQ(p.secondViewRight, 0);
}

TEST_F(CameraDeviceTest, AFrameGoesOnTheStageMapAtTheStagePositionWithItsSizeInMM)
{
    makeCameraDialogs();
    SimulatedStageDevice stage;
    stage.range = {-2000, -2000, 4000, 4000};
    auto sc = std::make_unique<StageController>(&stage);
    BioImageDialog::FullImageT& cam = cameraDialog(0)->fullImage;
    ASSERT_EQ(cam.setupFormat({1, 1}, 2, 200, 100, 2, 1, 1), 0);
    ASSERT_EQ(cam.allocateFrameBuffer(), 0);
    cam.scaleBar.pixelSizeUm = 5;  // 1 x 0.5 mm
    cam.setLoaded(true);           // as after a take

    CameraLiveImage::stageMap = nullptr;
    EXPECT_EQ(cam.addToStageMap(), 256) << "no stage window";
    CameraLiveImage::stageMap = sc.get();
    ASSERT_EQ(sc->openStageWindow(), 0);
    EXPECT_EQ(cam.addToStageMap(), 256) << "the stage window is hidden";
    sc->setVisible(true);
    stage.moveToMM({1.0, -0.5}, true);
    const std::int32_t modeBefore = cam.displayMode();
    ASSERT_EQ(cam.addToStageMap(), 0);
    EXPECT_TRUE(sc->stageView.images.empty()) << "placed from the main queue";
    ASSERT_TRUE(qtt::pumpUntil([&] { return !sc->stageView.images.empty(); }, 5000));
    const StageView::Placed& placed = sc->stageView.images[0];
    EXPECT_DOUBLE_EQ(placed.locMM.o.x, 0.5);
    EXPECT_DOUBLE_EQ(placed.locMM.o.y, -0.75);
    EXPECT_DOUBLE_EQ(placed.locMM.s.x, 1.0);
    EXPECT_DOUBLE_EQ(placed.locMM.s.y, 0.5);
    ASSERT_TRUE(placed.image);
    EXPECT_NE(placed.image.get(), static_cast<BioImage*>(&cam)) << "a copy, not the live image";
    EXPECT_EQ(placed.image->pixelsPerFrame(), 200 * 100);
    EXPECT_EQ(placed.image->displayMode(), 5) << "two channels are shown overlaid";
    EXPECT_EQ(cam.displayMode(), modeBefore);

    // A stage window gone before the queue runs is left alone.
    ASSERT_EQ(cam.addToStageMap(), 0);
    CameraLiveImage::stageMap = nullptr;
    sc.reset();
    qtt::pumpEvents(10);
    deleteCameraDialogs();
}

TEST_F(CameraDeviceTest, AWindowIsShownAndHiddenFromTheMainQueue)
{
    auto w = std::make_unique<windowT>();
    ASSERT_EQ(w->loadNibWindow("DialogBioImageOnlineWviewOption"), 0);
    ASSERT_TRUE(w->window());
    setVisibleLater(*w, true);
    EXPECT_FALSE(w->window()->isVisible());
    EXPECT_TRUE(qtt::pumpUntil([&] { return w->window()->isVisible(); }, 5000));
    setVisibleLater(*w, false);
    EXPECT_TRUE(qtt::pumpUntil([&] { return !w->window()->isVisible(); }, 5000));
    setVisibleLater(*w, true);
    w->close();
    w.reset();
    qtt::pumpEvents(10);  // the window is gone: nothing happens
}
