// The stage window on the simulated stage: typed and listed moves, the map's
// field of view, cells and locations, the mouse and the arrow keys, the step
// settings and the loop's start button.
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>

#include "acquisition/StageControllerNS.h"
#include "acquisition/StageWindow.h"
#include "acquisition/camera/BioImageDialog.h"
#include "analysis/tests/LogCapture.h"
#include "app/stageLoopFiles.h"
#include "devices/DeviceClock.h"
#include "image/document/BioImageNS.h"
#include "image/lut/ColorLut.h"
#include "image/tools/ResultImage.h"
#include "platform/dispatch.h"
#include "platform/testing/kdtest.h"
#include "foundation/Pref.h"
#include "foundation/messageT.h"
#include "foundation/tests/PrefTestSupport.h"
#include "foundation/wincNS.h"
#include "image/tests/KeptState.h"
#include "platform/panels.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/testing/qtTesting.h"

namespace qtt = kv::qt::testing;

namespace {

// The stage's place that the position read publishes in the user defaults,
// put back when the test ends: the next test's wait for a published place is
// not met by the place this one left.
struct KeptPublishedPosition {
    kv::Value x = UserDefault(kv::Value("StageController_X_mm")).value();
    kv::Value y = UserDefault(kv::Value("StageController_Y_mm")).value();
    ~KeptPublishedPosition()
    {
        UserDefault(kv::Value("StageController_X_mm")).setValue(x);
        UserDefault(kv::Value("StageController_Y_mm")).setValue(y);
    }
};

struct StageWindowTest : ::testing::Test {
    keptstate::KeptUserInterface keptUi;
    OwnPrefs prefs;
    KeptPublishedPosition publishedPosition;
    SimulatedStageDevice stage;
    std::unique_ptr<StageController> sc;
    void SetUp() override
    {
        qtt::host();
        kv::qt::installDialogHost();
        wincNS::installAsDefaultController();
        wincNS::setUiDirectory(KD_SOURCE_DIR "/resources/ui");
        makeCameraDialogs();
        stage.range = {-2000, -2000, 4000, 4000};  // 4 mm each way, in um
        sc = std::make_unique<StageController>(&stage);
    }
    void TearDown() override
    {
        sc.reset();
        deleteCameraDialogs();
    }
    QWidget* top() { return static_cast<wincNS*>(sc->controller())->widget(); }
    QWidget* control(long tag) { return wincNS::childWithTag(top(), tag); }
    std::string text(long tag)
    {
        if (auto* l = qobject_cast<QLabel*>(control(tag)))
            return l->text().toStdString();
        if (auto* b = qobject_cast<QAbstractButton*>(control(tag)))
            return b->text().toStdString();
        return qobject_cast<QLineEdit*>(control(tag))->text().toStdString();
    }
    void type(long tag, const char* t)
    {
        auto* e = qobject_cast<QLineEdit*>(control(tag));
        ASSERT_NE(e, nullptr);
        e->setText(t);
        Q_EMIT e->editingFinished();
    }
    void click(long tag) { qobject_cast<QAbstractButton*>(control(tag))->click(); }
    vec2<double> at()
    {
        stage.waitStopped();
        return stage.positionMM();
    }
    StageViewNS* map() { return static_cast<StageControllerNS*>(sc->controller())->stageView(); }
};

bool near(QRgb a, QColor b)
{
    return std::abs(qRed(a) - b.red()) < 40 && std::abs(qGreen(a) - b.green()) < 40 && std::abs(qBlue(a) - b.blue()) < 40;
}

// The colour laid at least a third over the white ground (a thin line between
// pixels is shared by two, each taking part of it).
bool blendedOverWhite(QRgb p, QColor c)
{
    const int got[3] = {qRed(p), qGreen(p), qBlue(p)}, want[3] = {c.red(), c.green(), c.blue()};
    for (int k = 0; k < 3; ++k) {
        if (255 - want[k] < 60) {
            if (got[k] < 200)
                return false;
        } else if (double(255 - got[k]) / double(255 - want[k]) < 0.35) {
            return false;
        }
    }
    return true;
}

// The colour within a pixel of (x, y) across (a line between pixels is shared by two).
bool drawnAt(const QImage& img, double x, double y, QColor c)
{
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const QRgb p = img.pixel(int(std::lround(x)) + dx, int(y) + dy);
            if (near(p, c) || blendedOverWhite(p, c))
                return true;
        }
    return false;
}

} // namespace

TEST_F(StageWindowTest, OpensHiddenInTheWindowMenuAndMovesByTypedAndListedPositions)
{
    ASSERT_EQ(sc->openStageWindow(), 0);
    EXPECT_EQ(sc->window()->title(), "stage controller");
    EXPECT_FALSE(sc->avail()) << "hidden until chosen from the Window menu";
    messageT entry;
    entry.code = 30065;
    EXPECT_EQ(sc->message(&entry), 0);
    EXPECT_TRUE(entry.object.find("isBold")->boolValue());
    EXPECT_EQ(*entry.object.find("title")->asString(), "stage controller");
    const vec2<double> fov = StageTiling::fieldOfViewMM();
    char expected[96];
    std::snprintf(expected, sizeof expected, "field of view size %.2f x %.2f mm", fov.x, fov.y);
    EXPECT_EQ(text(StageController::tagFovSize), expected);
    EXPECT_EQ(text(StageController::tagSizeText), "4.0 x 4.0 [mm]");
    for (long tag = 101; tag <= 105; ++tag)
        EXPECT_TRUE(control(tag)->isHidden()) << "no key held: no step indicator " << tag;
    EXPECT_FALSE(control(StageController::tagStartStop)->isEnabled()) << "no location to visit";

    // Typing X moves along x only.
    stage.moveToMM({0.5, -0.25}, true);
    type(StageController::tagX, "1.5");
    EXPECT_DOUBLE_EQ(at().x, 1.5);
    EXPECT_DOUBLE_EQ(at().y, -0.25);
    type(StageController::tagY, "9");
    EXPECT_DOUBLE_EQ(at().y, 2) << "clamped into the travel range";

    // A saved location lists its title and takes the stage back to it.
    stage.moveToMM({1.5, -0.25}, true);
    click(StageController::tagAdd);
    auto* list = qobject_cast<QListWidget*>(control(StageController::tagLocations));
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text().toStdString(), "1.5, -0.2 mm");
    EXPECT_TRUE(control(StageController::tagStartStop)->isEnabled());
    stage.moveToMM({0, 0}, true);
    list->setCurrentRow(0);
    click(StageController::tagGoto);
    EXPECT_DOUBLE_EQ(at().x, 1.5);
    EXPECT_DOUBLE_EQ(at().y, -0.25);
    click(StageController::tagRemove);
    EXPECT_EQ(list->count(), 0);
    EXPECT_FALSE(control(StageController::tagStartStop)->isEnabled());
    // The Delete key in the list removes the selected location; other keys stay the list's.
    click(StageController::tagAdd);
    click(StageController::tagAdd);
    list->setCurrentRow(1);
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_EQ(list->count(), 2);
    QTest::keyClick(list, Qt::Key_Backspace);
    EXPECT_EQ(list->count(), 1);
    EXPECT_EQ(sc->locations.size(), 1u);

    // The position read publishes the stage's place.
    sc->setVisible(true);
    kv::qt::testing::pumpUntil([] { return !UserDefault(kv::Value("StageController_X_mm")).value().isNull(); }, 30000);
    EXPECT_DOUBLE_EQ(UserDefault(kv::Value("StageController_X_mm")).value().doubleValue(), 1.5);
    EXPECT_EQ(text(StageController::tagPosition), "1.500, -0.250 mm");
}

// The X and Y fields show where the stage is from the moment the window opens,
// and follow it as the position watch publishes new positions.
TEST_F(StageWindowTest, TheXAndYFieldsShowTheStagesPosition)
{
    stage.moveToMM({0.5, -0.25}, true);
    ASSERT_EQ(sc->openStageWindow(), 0);
    EXPECT_EQ(text(StageController::tagX), "0.50");
    EXPECT_EQ(text(StageController::tagY), "-0.25");
    stage.moveToMM({1.25, 0.75}, true);
    sc->positionWatch();
    EXPECT_TRUE(qtt::pumpUntil([&] { return text(StageController::tagY) == "0.75"; }, 5000));
    EXPECT_EQ(text(StageController::tagX), "1.25");
}

TEST_F(StageWindowTest, TheMapDrawsTheFieldOfViewAndLocationsAndTheMouseMovesTheStage)
{
    ASSERT_EQ(sc->openStageWindow(), 0);
    sc->setVisible(true);
    StageViewNS* view = map();
    ASSERT_NE(view, nullptr);
    StageView& m = sc->stageView;
    stage.moveToMM({0, 0}, true);
    sc->locations.push_back(kv::Value::dictionary());
    sc->locations.back().set("x", kv::Value(-1.0));
    sc->locations.back().set("y", kv::Value(1.0));
    const QImage img = view->grab().toImage();
    m.updateMapMM();
    const rectT<double> box = m.fovBox();
    ASSERT_GT(box.s.x, 10) << "the field of view spans cells wide enough to grid";
    const double cx = box.o.x + box.s.x / 2, cy = box.o.y + box.s.y / 2;
    const QColor fovColour(160, 0, 160), locationColour(0, 107, 107);
    EXPECT_TRUE(drawnAt(img, box.o.x, cy, fovColour)) << "the field of view's left edge";
    EXPECT_FALSE(drawnAt(img, cx, cy, fovColour));
    const double lx = m.mapMM.x.toOther(-1.0) - box.s.x / 2, ly = m.mapMM.y.toOther(1.0);
    EXPECT_TRUE(drawnAt(img, lx, ly, locationColour)) << "the saved location's box";
    const QColor grid(51, 51, 51);
    EXPECT_FALSE(drawnAt(img, box.o.x + box.s.x * 0.5, box.o.y - box.s.y * 0.5, grid)) << "inside a cell";
    EXPECT_GT(m.mapMM.y.toOther(1.0), m.mapMM.y.toOther(0.0)) << "larger y lies further down";

    // Dragging the field of view moves the stage by the distance in mm.
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(int(cx), int(cy)));
    QMouseEvent move(QEvent::MouseMove, QPointF(cx + 20, cy + 10), view->mapToGlobal(QPointF(cx + 20, cy + 10)),
                     Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(view, &move);
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(int(cx + 20), int(cy + 10)));
    EXPECT_NEAR(at().x, m.mapMM.x.distanceToMM(20), 1e-6);
    EXPECT_NEAR(at().y, m.mapMM.y.distanceToMM(10), 1e-6);

    // A click outside the field of view in the deepest view goes to the centre
    // of the cell under it (the zoom frames here take in the whole travel range).
    for (StageView* v : {&sc->stageView, &sc->zoomView1})
        v->zoominViewFrame.setFrame(rectT<double>(1, 1, v->bounds.s.x - 2, v->bounds.s.y - 2));
    StageViewNS* deepest = static_cast<StageControllerNS*>(sc->controller())->mapView(2);
    StageView& dm = sc->zoomView2;
    stage.moveToMM({0, 0}, true);
    dm.updateMapMM();
    const rectT<double> b0 = dm.fovBox();
    const QPoint cell(int(b0.o.x + 2.5 * b0.s.x), int(b0.o.y + 0.5 * b0.s.y));
    QTest::mouseClick(deepest, Qt::LeftButton, {}, cell);
    EXPECT_NEAR(at().x, 2 * dm.mapMM.x.distanceToMM(b0.s.x), 1e-6) << "two cells to the right";
    EXPECT_NEAR(at().y, 0, 1e-6);

    // The arrow keys step by the held keys' level.
    stage.moveToMM({0, 0}, true);
    QTest::keyClick(view, Qt::Key_Right);
    EXPECT_NEAR(at().x, 0.001, 1e-9);
    QTest::keyClick(view, Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_NEAR(at().y, 0.0025, 1e-9);
}

namespace {

// The camera of the tiling and placing tests: flat 8 x 8 frames of 125 um
// pixels (a 1 mm field of view), on a stepped clock.
struct MapCamera {
    SteppedDeviceClock clock;
    MapCamera()
    {
        setDeviceClock(&clock);
        BioImageDialog::FullImageT& f = cameraDialog(0)->fullImage;
        f.quietAlerts = true;
        f.exposureMs[0] = 1;
        auto sensor = std::make_shared<SimulatedCameraSensor>();
        sensor->flat = true;
        f.sensor = sensor;
        f.setupFormat({1, 1}, 2, 8, 8, 1, 1, 1);
        f.scaleBar.pixelSizeUm = 125;
    }
    ~MapCamera() { setDeviceClock(nullptr); }
};

// A tiling run hands its image to the program's keeping; it goes with the test.
struct AdoptedImagesBack {
    std::size_t before = adoptedResultImages().size();
    ~AdoptedImagesBack() { adoptedResultImages().resize(before); }
};

} // namespace

// The chain of three views: each draws the zoom frame of the next in that
// view's colour; a picture placed on the map lies at its footprint the right
// way up in every view.
TEST_F(StageWindowTest, TheMapsViewsDrawTheirZoomFramesAndThePlacedPictures)
{
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    ASSERT_EQ(sc->openStageWindow(), 0);
    sc->setVisible(true);
    auto* ns = static_cast<StageControllerNS*>(sc->controller());
    ASSERT_NE(ns->mapView(2), nullptr);
    stage.moveToMM({0, 0}, true);
    EXPECT_EQ(text(StageController::tagSizeText), "4.0 x 4.0 [mm]");
    const rectT<double> shown = sc->zoomView1.frameMM();
    char mid[64];
    std::snprintf(mid, sizeof mid, "%.1f x %.1f", shown.s.x, shown.s.y);
    EXPECT_EQ(text(StageController::tagZoomSizeText1), mid) << "no unit below the zoomed views";
    const rectT<double> frame = sc->stageView.zoominViewFrame.rect();
    QImage top = ns->mapView(0)->grab().toImage();
    EXPECT_TRUE(drawnAt(top, frame.o.x, frame.o.y + frame.s.y / 2, QColor(153, 204, 255)))
        << "the top view's zoom frame in the colour of the next view";
    QImage middle = ns->mapView(1)->grab().toImage();
    const rectT<double> frame1 = sc->zoomView1.zoominViewFrame.rect();
    EXPECT_TRUE(drawnAt(middle, frame1.o.x, frame1.o.y + frame1.s.y / 2, QColor(0, 107, 107)));

    // A picture dark in its upper half, bright in its lower half, 2 mm square about the centre.
    auto picture = std::make_shared<BioImage>(1);
    ASSERT_EQ(picture->setupFormat({1, 1}, 1, 8, 8, 1, 1, 1), 0);
    for (int i = 0; i < 64; ++i)
        picture->pixelBase()[i] = i < 32 ? 0 : 255;
    picture->setDisplayRange(0, 255);
    picture->needsRender = 1;
    sc->addImage(picture, rectT<double>(-1, -1, 2, 2));
    ASSERT_EQ(sc->zoomView2.images.size(), 1u) << "placed on every view";
    QApplication::processEvents();
    top = ns->mapView(0)->grab().toImage();
    StageView& m = sc->stageView;
    m.updateMapMM();
    const double x = m.mapMM.x.toOther(-0.6), upper = m.mapMM.y.toOther(-0.5), lower = m.mapMM.y.toOther(0.5);
    EXPECT_LT(qGray(top.pixel(int(x), int(upper))), 60) << "the upper half dark";
    EXPECT_GT(qGray(top.pixel(int(x), int(lower))), 190) << "the lower half bright";
    EXPECT_EQ(qGray(top.pixel(int(m.mapMM.x.toOther(1.5)), int(lower))), 255) << "nothing outside the footprint";
    // The same picture placed again hides the first: each view keeps one.
    sc->addImage(picture, rectT<double>(-1, -1, 2, 2));
    EXPECT_EQ(sc->stageView.images.size(), 1u);
    EXPECT_EQ(sc->zoomView2.images.size(), 1u);
    click(StageController::tagClearImages);
    EXPECT_TRUE(sc->zoomView1.images.empty());
}

// The tiling tab: its fields set the grid drawn on the map, a click on a tile
// selects it, and the start button takes one snap per selected tile into a new
// "tiling" image whose window opens beside the camera's; each snap also goes on
// the map.
TEST_F(StageWindowTest, TheTilingTabSelectsTilesOnTheMapAndTakesThemIntoATilingImage)
{
    qtt::NewWindowsClosed windowsClosed;
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    BioImageNS::install();
    MapCamera camera;
    AdoptedImagesBack adoptedBack;
    struct MapShown {
        explicit MapShown(StageController* c) { CameraLiveImage::stageMap = c; }
        ~MapShown() { CameraLiveImage::stageMap = nullptr; }
    } mapShown(sc.get());
    ASSERT_EQ(sc->openStageWindow(), 0);
    sc->setVisible(true);
    auto* ns = static_cast<StageControllerNS*>(sc->controller());
    auto* tabs = top()->findChild<QTabWidget*>("tabview");
    ASSERT_NE(tabs, nullptr);
    EXPECT_FALSE(sc->isTilingMode());
    tabs->setCurrentIndex(1);
    EXPECT_TRUE(sc->isTilingMode());
    type(StageTiling::tagColumns, "2");
    type(StageTiling::tagRows, "1");
    type(StageTiling::tagLeftTopX, "-1");
    type(StageTiling::tagLeftTopY, "0");
    type(StageTiling::tagMargin, "0");
    EXPECT_EQ(sc->tiling.dim(), (vec2<long>{2, 1}));
    EXPECT_EQ(text(StageController::tagTotalTileSize), "2.0 x 1.0 mm");
    EXPECT_DOUBLE_EQ(Pref(kv::Value("StageController_tiling_leftTopTilePosMMx")).value().doubleValue(), -1.0);
    stage.moveToMM({1.5, 1.5}, true);  // the field of view away from the tiles
    StageView& m = sc->stageView;
    m.updateMapMM();
    const rectT<double> t0 = m.tileRect(0, 0), t1 = m.tileRect(1, 0);
    const QPoint in0(int(t0.o.x + t0.s.x / 4), int(t0.o.y + t0.s.y / 4));
    const QPoint in1(int(t1.o.x + t1.s.x * 3 / 4), int(t1.o.y + t1.s.y / 4));
    QTest::mouseClick(ns->mapView(0), Qt::LeftButton, {}, in0);
    EXPECT_TRUE(sc->tiling.tile(0, 0));
    EXPECT_FALSE(sc->tiling.tile(1, 0));
    const QImage img = ns->mapView(0)->grab().toImage();
    EXPECT_LT(qBlue(img.pixel(in0)), 240) << "the selected tile filled";
    EXPECT_EQ(img.pixel(in1), QColor(Qt::white).rgb()) << "the other one only outlined";

    EXPECT_TRUE(control(StageTiling::tagStart)->isEnabled());
    // The camera's view was scrolled: the mosaic's view still opens at its origin.
    cameraDialog(0)->fullImage.scrollOrigin[0] = 30;
    cameraDialog(0)->fullImage.scrollOrigin[1] = 20;
    click(StageTiling::tagStart);
    ASSERT_TRUE(qtt::pumpUntil([&] { return !sc->tiling.workerRunning; }, 20000));
    EXPECT_EQ(sc->tiling.tilesTaken.load(), 1);
    EXPECT_NEAR(at().x, -1.0, 1e-9) << "the stage went to the selected tile";
    BioImage* mosaic = sc->tiling.lastTilingImage;
    ASSERT_NE(mosaic, nullptr);
    ASSERT_NE(mosaic->window(), nullptr);
    EXPECT_EQ(mosaic->window()->title(), "tiling");
    EXPECT_EQ(mosaic->tilesX, 2);
    EXPECT_EQ(mosaic->tilesY, 1);
    EXPECT_EQ(mosaic->scrollOrigin[0], 0);
    EXPECT_EQ(mosaic->scrollOrigin[1], 0);
    ASSERT_NE(mosaic->mainView(), nullptr);
    EXPECT_EQ(mosaic->mainView()->frame().x, 0.0);
    EXPECT_EQ(mosaic->mainView()->frame().y, 0.0);
    EXPECT_TRUE(control(StageTiling::tagStart)->isEnabled());
    EXPECT_FALSE(control(StageTiling::tagAbort)->isEnabled());
    ASSERT_TRUE(qtt::pumpUntil([&] { return !sc->stageView.images.empty(); }, 5000)) << "the snap went on the map";
    EXPECT_NEAR(sc->stageView.images[0].locMM.o.x, -1.5, 1e-9);

    // Abort, pressed as the next run starts, ends it before its second tile;
    // that run's image stays open. The camera's window is open now: the new
    // mosaic opens 200 points right of and below its content.
    BioImageDialog::FullImageT& cam = cameraDialog(0)->fullImage;
    const rectT<double> camAt(60, 80, 320, 240);
    ASSERT_EQ(cam.openImageWindow(true, nullptr, &camAt, false, 0, false), 0);
    qtt::pumpEvents(20);
    const rectT<double> camPlace = cam.placementOfWindow();
    sc->tiling.setTile(1, 0, true);
    const int taken = sc->tiling.tilesTaken;
    click(StageTiling::tagStart);
    ASSERT_NE(sc->tiling.lastTilingImage, mosaic);
    const rectT<double> mosaicPlace = sc->tiling.lastTilingImage->placementOfWindow();
    EXPECT_NEAR(mosaicPlace.o.x, camPlace.o.x + 200, 1.0);
    EXPECT_NEAR(mosaicPlace.o.y, camPlace.o.y + 200, 1.0);
    EXPECT_TRUE(control(StageTiling::tagAbort)->isEnabled());
    EXPECT_FALSE(control(StageTiling::tagStart)->isEnabled());
    click(StageTiling::tagAbort);
    ASSERT_TRUE(qtt::pumpUntil([&] { return !sc->tiling.workerRunning; }, 20000));
    EXPECT_LE(sc->tiling.tilesTaken - taken, 1);
    EXPECT_NE(sc->tiling.lastTilingImage, mosaic) << "a new run opens a new image";
    ASSERT_NE(sc->tiling.lastTilingImage->window(), nullptr);
    EXPECT_TRUE(control(StageTiling::tagStart)->isEnabled());
}

// Start with no tile selected: the empty mosaic stays, and the log says that
// no tile was selected rather than leaving an empty picture unexplained.
TEST_F(StageWindowTest, TilingWithNoSelectedTileSaysSoInTheLog)
{
    qtt::NewWindowsClosed windowsClosed;
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    BioImageNS::install();
    MapCamera camera;
    AdoptedImagesBack adoptedBack;
    ASSERT_EQ(sc->openStageWindow(), 0);
    sc->setVisible(true);
    ASSERT_EQ(sc->tiling.setDim({2, 1}), 0);
    ASSERT_TRUE(sc->tiling.visitingOrder().empty());
    LogCapture log;
    click(StageTiling::tagStart);
    ASSERT_TRUE(qtt::pumpUntil([&] { return !sc->tiling.workerRunning; }, 20000));
    EXPECT_EQ(sc->tiling.tilesTaken.load(), 0);
    ASSERT_NE(sc->tiling.lastTilingImage, nullptr);
    EXPECT_NE(log.text.find("tiling: no tile is selected"), std::string::npos) << log.text;
}

TEST_F(StageWindowTest, StepSettingsTakeDefaultsAndStoreOnOK)
{
    ASSERT_EQ(sc->openStageWindow(), 0);
    Pref(kv::Value("StageControllerStepSettingUm")).setValue([] {
        kv::Value a = kv::Value::array();
        for (double v : {3.0, 4.0, 5.0, 6.0, 7.0, 8.0})
            a.append(kv::Value(v));
        return a;
    }());
    std::string first, afterDefaults;
    QTimer::singleShot(0, [&] {
        QWidget* d = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->objectName() == "stage step setting")
                d = w;
        ASSERT_NE(d, nullptr);
        auto* f0 = qobject_cast<QLineEdit*>(wincNS::childWithTag(d, 10));
        first = f0->text().toStdString();
        qobject_cast<QAbstractButton*>(wincNS::childWithTag(d, 3))->click();
        QTimer::singleShot(0, [&, d, f0] {
            afterDefaults = f0->text().toStdString();
            qobject_cast<QLineEdit*>(wincNS::childWithTag(d, 15))->setText("250");
            qobject_cast<QAbstractButton*>(wincNS::childWithTag(d, 1))->click();
        });
    });
    EXPECT_EQ(sc->stepSettingDialog(), 0);
    EXPECT_EQ(first, "3.0");
    EXPECT_EQ(afterDefaults, "1.0") << "the defaults button refills the fields";
    EXPECT_DOUBLE_EQ(StageController::keyNfactor(1), 0.0025);
    EXPECT_DOUBLE_EQ(StageController::keyNfactor(5), 0.25);
}

TEST_F(StageWindowTest, ALoopOfNoPassesStillResetsTheStartButton)
{
    ASSERT_EQ(sc->openStageWindow(), 0);
    Pref(kv::Value("StageController_loopN")).setValue(kv::Value(0));
    click(StageController::tagAdd);
    kv::ScriptedPanelHost panels;
    kv::PanelHost* kept = kv::PanelHost::setCurrent(&panels);
    panels.choose(std::string(KD_SOURCE_DIR) + "/cellA");
    click(StageController::tagStartStop);
    kv::PanelHost::setCurrent(kept);
    ASSERT_EQ(panels.seen().size(), 1u) << "the loop asks for its files' name first";
    EXPECT_EQ(panels.seen()[0].message, "file name for each location is set as \"filenamexxx-yyy\"?");
    EXPECT_EQ(text(StageController::tagFilename), "cellA");
    sc->waitLoopEnd();
    kv::qt::testing::pumpUntil([&] { return text(StageController::tagStartStop) == "start"; }, 30000);
    EXPECT_EQ(text(StageController::tagStartStop), "start");
    EXPECT_TRUE(control(StageController::tagStartStop)->isEnabled());
    EXPECT_EQ(sc->passesDone, 0);
    EXPECT_TRUE(sc->filesWritten.empty());
}

// The loop's file comes on screen in an image window at its newest image; the
// next pass reloads that window instead of opening another.
TEST_F(StageWindowTest, TheLoopsFileOpensOnceAndItsWindowFollowsTheNewestImage)
{
    qtt::NewWindowsClosed windowsClosed;
    ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
    BioImageNS::install();
    MapCamera camera;
    struct Restore {
        std::function<void(const std::string&, int)> hook = StageController::openLocationFile;
        ~Restore() { StageController::openLocationFile = hook; }
    } restore;
    kdtest::TempFolder temp;
    sc->urlBase = temp.path("cellA");
    stage.moveToMM({1.234, -1}, true);
    sc->addToList();
    Pref(kv::Value("StageController_loopN")).setValue(kv::Value(1));
    Pref(kv::Value("StageController_loopIntervalSec")).setValue(kv::Value(0));
    StageController::openLocationFile = openStageLoopFile;
    auto windowsShowing = [](const std::string& path) {
        std::vector<BioImage*> found;
        const listT<windowT*> all = windowT::allWindows();
        for (std::int64_t i = 0; i < all.count(); ++i)
            if (auto* im = dynamic_cast<BioImage*>(*all.at(i)); im && im->datafile.path() == path)
                found.push_back(im);
        return found;
    };
    const std::string path = temp.path("cellA1.23_-1.00.dtf");
    for (int pass = 1; pass <= 2; ++pass) {
        ASSERT_EQ(sc->startLoop(), 0);
        sc->waitLoopEnd();
        QApplication::processEvents();
        ASSERT_EQ(sc->filesWritten.size(), std::size_t(pass));
        const std::vector<BioImage*> shown = windowsShowing(path);
        ASSERT_EQ(shown.size(), 1u) << "pass " << pass;
        EXPECT_EQ(shown[0]->currentElementIndex(), pass - 1) << "the newest image of the file";
    }
}

// The Arduino board: its motion moves the stage by the step of the held
// buttons' level; motion that arrives while a move is being handed over waits
// and goes with the next event.
TEST_F(StageWindowTest, TheArduinoBoardMovesTheStageByItsButtonsLevel)
{
    ASSERT_EQ(sc->openStageWindow(), 0);
    stage.moveToMM({0, 0}, true);
    ArduinoMouseEvent move{};
    move.motion = {3, 2};
    sc->arduinoMouseEvent(&move);
    EXPECT_NEAR(at().x, 0.003, 1e-9);
    EXPECT_NEAR(at().y, -0.002, 1e-9) << "the board's y runs the other way";

    ArduinoMouseEvent button{};
    button.buttonsPressed = {1, 0, 0, 0};
    button.buttonsDownUp = {1, 0, 0, 0};
    sc->arduinoMouseEvent(&button);
    EXPECT_FALSE(control(101)->isHidden()) << "one button held: level 1";
    EXPECT_TRUE(control(102)->isHidden());
    EXPECT_NEAR(at().x, 0.003, 1e-9) << "a button alone does not move";

    stage.moveToMM({0, 0}, true);
    ArduinoMouseEvent step = button;
    step.buttonsDownUp = {0, 0, 0, 0};
    step.motion = {1, 0};
    // From the board's thread: the second event comes while the first waits for the main thread.
    std::thread board([&] {
        sc->arduinoMouseEvent(&step);
        sc->arduinoMouseEvent(&step);
    });
    board.join();
    QApplication::processEvents();
    EXPECT_NEAR(at().x, 0.0025, 1e-9) << "one step of level 1; the other waits";
    std::thread again([&] { sc->arduinoMouseEvent(&step); });
    again.join();
    QApplication::processEvents();
    EXPECT_NEAR(at().x, 0.0075, 1e-9) << "the waiting motion goes with the next event";
}
